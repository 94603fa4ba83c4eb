#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

// MIDI learn: which controller drives which parameter (by the parameter's key in the processor's
// map), both ways, with at most one controller per parameter and one parameter per controller.
// The editor arms learning for a parameter; the next learnable controller (0 or 2 to 119) that
// arrives binds itself to it.
//
// Threads: the audio thread looks controllers up and completes a pending learn; the message
// thread arms, clears, restores and reads bindings. The tables are atomics, so a lookup never
// waits. Changes of the tables go one at a time: a message-thread change waits (a few atomic
// steps at most) for a learn the audio thread is completing; a learn that finds a message-thread
// change under way does not wait but stays armed, for the next learnable controller. A restore
// writes the new bindings over the old ones in one pass, so a controller bound before and after
// it drives its parameter throughout.
// Whenever a parameter's binding changes, the learned callback (installed by the editor) is
// called with its key on the message thread: a change made there posts a message; a learn the
// audio thread completed waits in a fixed queue for deliverLearnedNotifications (the processor's
// reports timer), since posting allocates and locks. A message that arrives after the manager is
// gone does nothing.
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

    // Message thread: drops every binding and sizes the parameter table for n keys (0 .. n - 1).
    // The first call with n above 0 allocates; later calls reuse that table and never grow it
    // (keys beyond it cannot be bound). The armed learn target stays.
    void init(int parameterCount);

    // Message thread: armLearning arms learning for the key (nothing else changes).
    // noController: the key loses its controller. 0..127: binds the controller to the key,
    // taking it away from any key it drove before. Keys outside the table and other controller
    // numbers are ignored.
    void assign(int parameterKey, int controller);

    // Message thread: what init followed by assign of each (key, controller) in turn would leave
    // (a session's bindings), written over the old bindings in one pass: a lookup meanwhile finds
    // each controller's old key or its new one, never none for a controller bound in both. The
    // keys whose binding changed are reported.
    void restore(const std::vector<std::pair<int, int>>& bindings);

    // The key the controller drives, or -1. With complete true a pending learn first binds this
    // controller to its target and disarms (audio thread: a learnable controller arrived);
    // lock-free and allocation-free.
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
    // Message thread: calls the callback with the keys of the learns the audio thread completed,
    // in order. Nothing waiting costs one atomic read.
    void deliverLearnedNotifications();

private:
    // The change of assign, made while `writing` is held; writes the keys to tell of into
    // changed (two at most) and returns how many.
    int bind(int parameterKey, int controller, int changed[2]);
    void lockForWriting() noexcept;
    void unlockForWriting() noexcept { writing.store(false, std::memory_order_release); }
    void notify(int parameterKey);
    // Audio thread: queues a learned key for deliverLearnedNotifications (while a callback is
    // installed).
    void notifyLater(int parameterKey) noexcept;

    std::atomic<int> learnTarget{-1};
    std::array<std::atomic<int>, numControllers> controllerToParameter;
    std::unique_ptr<std::atomic<int>[]> parameterToController;
    int parameterCapacity = 0;
    std::atomic<int> parameterCount{0};

    // The callback is read on the message thread only; the flag lets any thread know whether a
    // notification is wanted at all.
    std::function<void(int)> learnedCallback;
    std::atomic<bool> hasLearnedCallback{false};
    // Held by whoever changes the tables.
    std::atomic<bool> writing{false};
    // The keys of learns the audio thread completed, for the message thread: a ring that the
    // audio thread fills (each learn needs the editor to arm it, so it never laps the reader)
    // and the message thread empties; a slot holds -1 once read.
    static constexpr int learnedSlots = 64;
    std::array<std::atomic<int>, learnedSlots> learned;
    std::atomic<unsigned> learnedWritten{0};
    unsigned learnedRead = 0; // message thread
    // Posted notifications hold a weak reference and reach the manager only while it lives.
    std::shared_ptr<MidiLearnManager*> self;
};
