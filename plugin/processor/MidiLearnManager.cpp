/*
 * Maps MIDI controllers to parameters in two atomic tables, one for each direction, so that
 * lookups take no lock. Writers change both under the flag "writing": init, assign and restore
 * wait for it, while a learn completed in getAssignedParam tries it once. Changes from assign and
 * restore are posted to the message thread; those from a learn pass through a ring that
 * deliverLearnedNotifications empties. init comes first, since it allocates the table by key and
 * sets the count that keys are checked against.
 */
#include "MidiLearnManager.h"

#include "UICallbackMessage.h"

#include <algorithm>
#include <thread>

MidiLearnManager::MidiLearnManager() : self(std::make_shared<MidiLearnManager*>(this))
{
    for (auto& entry : controllerToParameter)
        entry.store(-1, std::memory_order_relaxed);
    for (auto& slot : learned)
        slot.store(-1, std::memory_order_relaxed);
}

MidiLearnManager::~MidiLearnManager() = default;

void MidiLearnManager::lockForWriting() noexcept
{
    // The audio thread holds it for the few atomic steps of one learn, and never waits for it.
    while (writing.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
}

void MidiLearnManager::init(int count)
{
    // Allocated once, at the first positive count, and never resized, so readers keep a valid
    // table. A later count is cut to that capacity: after 100, a call with 150 still gives keys
    // 0..99.
    if (count > 0 && parameterToController == nullptr)
    {
        parameterToController = std::make_unique<std::atomic<int>[]>(static_cast<size_t>(count));
        parameterCapacity = count;
    }
    count = std::max(0, std::min(count, parameterCapacity));
    lockForWriting();
    parameterCount.store(count, std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
        parameterToController[static_cast<size_t>(i)].store(-1, std::memory_order_relaxed);
    for (auto& entry : controllerToParameter)
        entry.store(-1, std::memory_order_relaxed);
    unlockForWriting();
}

// Needs the write flag held and a valid key; a negative controller unbinds the key. The keys to
// notify go into "changed", at most two, this key last and listed even if nothing moved. If
// controller 7 drives key 3 and key 5 has controller 10, bind(5, 7) unbinds key 3, frees
// controller 10 and reports 3, then 5.
int MidiLearnManager::bind(int key, int controller, int changed[2])
{
    int n = 0;
    if (controller >= 0)
    {
        // The controller goes from the key it drove straight to this one: a lookup meanwhile
        // finds the one or the other, never none.
        const int previous = controllerToParameter[static_cast<size_t>(controller)].exchange(key);
        if (previous >= 0 && previous != key)
        {
            if (previous < parameterCount.load(std::memory_order_relaxed))
                parameterToController[static_cast<size_t>(previous)].store(-1);
            changed[n++] = previous;
        }
    }
    const int old = parameterToController[static_cast<size_t>(key)].exchange(controller);
    // Binding the same pair again must skip this, or it would clear the entry just written above.
    if (old >= 0 && old != controller)
        controllerToParameter[static_cast<size_t>(old)].store(-1);
    changed[n++] = key;
    return n;
}

void MidiLearnManager::assign(int key, int controller)
{
    if (key < 0 || key >= parameterCount.load(std::memory_order_relaxed))
        return;
    if (controller == armLearning)
    {
        // Arming changes no table: the binding is made when getAssignedParam next gets a
        // controller with "complete" set. Arming again replaces the earlier target.
        learnTarget.store(key, std::memory_order_relaxed);
        return;
    }
    if (controller < noController || controller >= numControllers)
        return;
    int changed[2];
    lockForWriting();
    const int n = bind(key, controller, changed);
    unlockForWriting();
    for (int i = 0; i < n; ++i)
        notify(changed[i]);
}

void MidiLearnManager::restore(const std::vector<std::pair<int, int>>& bindings)
{
    // The new tables are worked out first, as init and the assigns would leave them.
    const int count = parameterCount.load(std::memory_order_relaxed);
    // Duplicates are settled in these local tables, where the later pair wins: (3, 7) followed by
    // (5, 7) leaves key 3 unbound and key 5 on controller 7.
    std::array<int, numControllers> toParameter;
    toParameter.fill(-1);
    std::vector<int> toController(static_cast<size_t>(count), -1);
    for (const auto& [key, controller] : bindings)
    {
        if (key < 0 || key >= count || controller < noController || controller >= numControllers)
            continue;
        if (controller >= 0)
        {
            const int previous = toParameter[static_cast<size_t>(controller)];
            if (previous >= 0 && previous != key)
                toController[static_cast<size_t>(previous)] = -1;
        }
        const int old = toController[static_cast<size_t>(key)];
        if (old >= 0 && old != controller)
            toParameter[static_cast<size_t>(old)] = -1;
        toController[static_cast<size_t>(key)] = controller;
        if (controller >= 0)
            toParameter[static_cast<size_t>(controller)] = key;
    }

    std::vector<int> changed;
    // Reserved before the flag is taken, so that push_back allocates nothing while a learn may
    // find the tables busy.
    changed.reserve(static_cast<size_t>(count));
    lockForWriting();
    // Each entry goes straight from its old value to its new one; clearing first would let a
    // lookup miss a binding that the restore keeps.
    for (int c = 0; c < numControllers; ++c)
        controllerToParameter[static_cast<size_t>(c)].store(toParameter[static_cast<size_t>(c)]);
    for (int key = 0; key < count; ++key)
    {
        const int controller = toController[static_cast<size_t>(key)];
        if (parameterToController[static_cast<size_t>(key)].exchange(controller) != controller)
            changed.push_back(key);
    }
    unlockForWriting();
    for (const int key : changed)
        notify(key);
}

// A learn completed here is bound before the lookup at the end, so the same call already returns
// the newly learned key.
int MidiLearnManager::getAssignedParam(int controller, bool complete)
{
    if (controller < 0 || controller >= numControllers)
        return -1;
    if (complete && learnTarget.load(std::memory_order_relaxed) >= 0)
    {
        // Exchanged, so that one controller completes a learn however many threads ask.
        const int target = learnTarget.exchange(-1);
        if (target >= 0 && writing.exchange(true, std::memory_order_acquire))
        {
            // The message thread is changing the tables: the learn stays armed for the next
            // controller, unless the editor armed another meanwhile.
            int none = -1;
            // Succeeds only while the target is still the -1 left by the exchange above, so a
            // newer arming is not overwritten.
            learnTarget.compare_exchange_strong(none, target);
        }
        else if (target >= 0)
        {
            int changed[2];
            // A target beyond the present count, as after an init with fewer parameters, ends the
            // learn without binding.
            const int n = target < parameterCount.load(std::memory_order_relaxed)
                              ? bind(target, controller, changed)
                              : 0;
            unlockForWriting();
            for (int i = 0; i < n; ++i)
                notifyLater(changed[i]);
        }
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
    // Lets the notifying threads test for a callback without touching the std::function itself.
    hasLearnedCallback.store(static_cast<bool>(learnedCallback), std::memory_order_relaxed);
}

void MidiLearnManager::notify(int key)
{
    if (!hasLearnedCallback.load(std::memory_order_relaxed))
        return;
    // The posted message holds a weak reference, so one that runs after the manager is destroyed
    // finds nothing to call.
    std::weak_ptr<MidiLearnManager*> manager = self;
    UICallbackMessage::callOnMessageThread(
        [manager, key]
        {
            if (const auto alive = manager.lock())
                if ((*alive)->learnedCallback)
                    (*alive)->learnedCallback(key);
        });
}

void MidiLearnManager::notifyLater(int key) noexcept
{
    if (!hasLearnedCallback.load(std::memory_order_relaxed))
        return;
    // The counter hands each caller its own slot before the key is stored, so the reader can
    // briefly see a counted slot that is still empty.
    const unsigned at = learnedWritten.fetch_add(1, std::memory_order_relaxed);
    learned[at % learnedSlots].store(key, std::memory_order_release);
}

void MidiLearnManager::deliverLearnedNotifications()
{
    while (learnedRead != learnedWritten.load(std::memory_order_acquire))
    {
        // A slot counted but not yet filled is read at the next call.
        const int key = learned[learnedRead % learnedSlots].exchange(-1, std::memory_order_acquire);
        // Putting -1 back marks the slot empty for its next use. With two learns counted and only
        // the first stored, the first is delivered and learnedRead stays at the second.
        if (key < 0)
            return;
        ++learnedRead;
        if (learnedCallback)
            learnedCallback(key);
    }
}
