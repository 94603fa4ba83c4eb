#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// A function run later on the message thread. Posting allocates the message, so the audio thread
// posts only where a rare user action (a completed MIDI learn) asks for it.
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
