#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// A function run later on the message thread. Posting allocates the message and takes the message
// queue's lock, so the audio thread never posts: what it has to tell waits in a fixed slot or
// queue that a timer on the message thread reads.
class UICallbackMessage final : public juce::CallbackMessage
{
public:
    explicit UICallbackMessage(std::function<void()> callback) : callback(std::move(callback)) {}

    // Runs the function (nothing for an empty one).
    void messageCallback() override
    {
        if (callback)
            callback();
    }

    // Posts the function and returns at once; callable from any thread. Without a message loop
    // (the process is shutting down) the function is dropped.
    static void callOnMessageThread(std::function<void()> callback)
    {
        (new UICallbackMessage(std::move(callback)))->post();
    }

private:
    const std::function<void()> callback;
};
