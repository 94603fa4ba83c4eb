#include "MidiLearnManager.h"

#include "UICallbackMessage.h"

MidiLearnManager::MidiLearnManager() : self(std::make_shared<MidiLearnManager*>(this))
{
    for (auto& entry : controllerToParameter)
        entry.store(-1, std::memory_order_relaxed);
}

MidiLearnManager::~MidiLearnManager() = default;

void MidiLearnManager::init(int count)
{
    if (count > 0 && parameterToController == nullptr)
    {
        parameterToController = std::make_unique<std::atomic<int>[]>(static_cast<size_t>(count));
        parameterCapacity = count;
    }
    count = std::max(0, std::min(count, parameterCapacity));
    parameterCount.store(count, std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
        parameterToController[static_cast<size_t>(i)].store(-1, std::memory_order_relaxed);
    for (auto& entry : controllerToParameter)
        entry.store(-1, std::memory_order_relaxed);
}

void MidiLearnManager::assign(int key, int controller)
{
    if (key < 0 || key >= parameterCount.load(std::memory_order_relaxed))
        return;
    if (controller == armLearning)
    {
        learnTarget.store(key, std::memory_order_relaxed);
        return;
    }
    if (controller < noController || controller >= numControllers)
        return;

    if (controller >= 0)
    {
        // The controller leaves the key it drove.
        const int previous = controllerToParameter[static_cast<size_t>(controller)].exchange(-1);
        if (previous >= 0 && previous != key)
        {
            if (previous < parameterCount.load(std::memory_order_relaxed))
                parameterToController[static_cast<size_t>(previous)].store(-1);
            notify(previous);
        }
    }
    const int old = parameterToController[static_cast<size_t>(key)].exchange(controller);
    if (old >= 0 && old != controller)
        controllerToParameter[static_cast<size_t>(old)].store(-1);
    if (controller >= 0)
        controllerToParameter[static_cast<size_t>(controller)].store(key);
    notify(key);
}

int MidiLearnManager::getAssignedParam(int controller, bool complete)
{
    if (controller < 0 || controller >= numControllers)
        return -1;
    if (complete)
    {
        // Exchanged, so that one controller completes a learn however many threads ask.
        const int target = learnTarget.exchange(-1);
        if (target >= 0)
            assign(target, controller);
    }
    return controllerToParameter[static_cast<size_t>(controller)].load(std::memory_order_relaxed);
}

int MidiLearnManager::getAssignedCC(int key) const noexcept
{
    if (key < 0 || key >= parameterCount.load(std::memory_order_relaxed))
        return -1;
    return parameterToController[static_cast<size_t>(key)].load(std::memory_order_relaxed);
}

std::unordered_map<int, int> MidiLearnManager::getAllAssignments() const
{
    std::unordered_map<int, int> assignments;
    for (int c = 0; c < numControllers; ++c)
    {
        const int key = controllerToParameter[static_cast<size_t>(c)].load(std::memory_order_relaxed);
        assignments.emplace(key, c); // keeps the first (lowest) controller of every key
    }
    return assignments;
}

void MidiLearnManager::setMidiLearnedCallback(std::function<void(int)> callback)
{
    learnedCallback = std::move(callback);
    hasLearnedCallback.store(static_cast<bool>(learnedCallback), std::memory_order_relaxed);
}

void MidiLearnManager::notify(int key)
{
    if (!hasLearnedCallback.load(std::memory_order_relaxed))
        return;
    std::weak_ptr<MidiLearnManager*> manager = self;
    UICallbackMessage::callOnMessageThread(
        [manager, key]
        {
            if (const auto alive = manager.lock())
                if ((*alive)->learnedCallback)
                    (*alive)->learnedCallback(key);
        });
}
