#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>

// MIDI learn: which controller drives which parameter (by the parameter's key in the processor's
// map), both ways, with at most one controller per parameter and one parameter per controller.
// The editor arms learning for a parameter; the next learnable controller (0 or 2 to 119) that
// arrives binds itself to it.
//
// Threads: the audio thread looks controllers up and completes a pending learn; the message
// thread arms, clears, restores and reads bindings. The tables are atomics, so no side waits.
// Whenever a parameter's binding changes, the learned callback (installed by the editor) is
// called with its key on the message thread, through a posted message; a message that arrives
// after the manager is gone does nothing.
class MidiLearnManager
{
public:
    static constexpr int numControllers = 128;
    // Controller values of assign() that are no controller.
    static constexpr int armLearning = -2;
    static constexpr int noController = -1;

    MidiLearnManager();
    ~MidiLearnManager();
    MidiLearnManager(const MidiLearnManager&) = delete;
    MidiLearnManager& operator=(const MidiLearnManager&) = delete;

    // Controllers a learn completes on and whose messages drive a bound parameter: 0 and 2 to
    // 119 (1 is the modulation wheel, 120 and up are channel-mode messages).
    static bool isLearnable(int controller) noexcept
    {
        return controller == 0 || (controller >= 2 && controller <= 119);
    }

    // Drops every binding and sizes the parameter table for n keys (0 .. n - 1). The first call
    // with n above 0 allocates; later calls reuse that table and never grow it (keys beyond it
    // cannot be bound). The armed learn target stays.
    void init(int parameterCount);

    // armLearning: arms learning for the key (nothing else changes). noController: the key
    // loses its controller. 0..127: binds the controller to the key, taking it away from any
    // key it drove before. Keys outside the table and other controller numbers are ignored.
    void assign(int parameterKey, int controller);

    // The key the controller drives, or -1. With complete true a pending learn first binds this
    // controller to its target and disarms (audio thread: a learnable controller arrived).
    int getAssignedParam(int controller, bool complete);
    // The controller bound to the key, or -1.
    int getAssignedCC(int parameterKey) const noexcept;
    // The armed key, or -1.
    int getLearnTarget() const noexcept { return learnTarget.load(std::memory_order_relaxed); }

    // Key to controller, for the session state: every bound key with its lowest controller, and
    // one entry under key -1 holding the lowest unbound controller when there is one.
    std::unordered_map<int, int> getAllAssignments() const;

    // Installs the callback run (on the message thread) with a key whose binding changed; an
    // empty function uninstalls it. Message thread only.
    void setMidiLearnedCallback(std::function<void(int)> callback);

private:
    void notify(int parameterKey);

    std::atomic<int> learnTarget{-1};
    std::array<std::atomic<int>, numControllers> controllerToParameter;
    std::unique_ptr<std::atomic<int>[]> parameterToController;
    int parameterCapacity = 0;
    std::atomic<int> parameterCount{0};

    // The callback is read on the message thread only; the flag lets any thread know whether a
    // notification is wanted at all.
    std::function<void(int)> learnedCallback;
    std::atomic<bool> hasLearnedCallback{false};
    // Posted notifications hold a weak reference and reach the manager only while it lives.
    std::shared_ptr<MidiLearnManager*> self;
};
