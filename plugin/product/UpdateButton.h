#pragma once

#include "JSButtonStateTrigger.h"

// "update_button": the bell in the top bar. It is disabled while no update is known, lights up
// when one is, and a click opens the update notice (its UI state group's one state, "VISIBLE" in
// the product's script). It draws one frame of its strip ("images" -> "file_name_sprite",
// "sprite_frames") per state: frame 0 while nothing is known, 1 while the notice is open, 2 while
// an update waits; without a strip, "file_name_active", "file_name_active_pressed" or
// "file_name_disable".
class JSCheckUpdateButton final : public JSButtonStateTrigger
{
public:
    enum State
    {
        noticeOpen = 0,
        updateWaiting = 1,
        nothingKnown = 2
    };

    JSCheckUpdateButton(PluginEditorBase* editor, juce::DynamicObject* properties);

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter*);

    void paintButton(juce::Graphics& g, bool over, bool down) override;
    void reLookupImages() override;
    void applyProperties() override;
    bool propertiesSane() override { return true; }

    // Enabled in the states that have an update to show, disabled otherwise.
    void setUpdateButtonState(int state);
    int getUpdateButtonState() const noexcept { return buttonState; }
    // The frame of the strip the state shows.
    static int frameForState(int state) noexcept;

private:
    int buttonState = nothingKnown;
    EnhancedImage* activeImage = nullptr;
    EnhancedImage* activePressedImage = nullptr;
    EnhancedImage* disabledImage = nullptr;
    static Registrar registrar;
};
