#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A button listener that switches one UI state group to one fixed state, remembering it.
class JSButtonStateTriggerListener : public juce::Button::Listener
{
public:
    // (group name, state name, persist)
    using UIStateCallback = std::function<void(const juce::String&, const juce::String&, bool)>;

    JSButtonStateTriggerListener(UIStateCallback callback, const juce::String& groupName,
                                 const juce::String& stateName)
        : callback(std::move(callback)), groupName(groupName), stateName(stateName)
    {
    }

    void buttonClicked(juce::Button*) override
    {
        if (callback)
            callback(groupName, stateName, true);
    }

protected:
    UIStateCallback callback;
    juce::String groupName;
    juce::String stateName;
};
