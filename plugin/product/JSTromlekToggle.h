#pragma once

#include "JSToggle.h"

// "4StateToggle": the product's mute, solo and latch buttons. A toggle in every respect but its
// look: its sprite holds four frames stacked vertically (off, on held down, on, off held down),
// whatever frame count the script gives, one of them stretched over the whole button.
class JSTromlekToggle final : public JSToggle
{
public:
    JSTromlekToggle(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);
    ~JSTromlekToggle() override;

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    // The frame shown: 0 off, 3 off and held down, 2 on, 1 on and held down.
    static int frameFor(bool on, bool down) noexcept { return on ? (down ? 1 : 2) : (down ? 3 : 0); }

private:
    static Registrar registrar;
};
