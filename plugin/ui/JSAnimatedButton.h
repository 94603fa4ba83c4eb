#pragma once

#include "ControlFactory.h"
#include "EnhancedImage.h"
#include "JSControlBase.h"
#include "JSListeners.h"

#include <vector>

// "animated_button": an on/off button, bound like the toggle (a click sends 1 or 0), drawn as a
// sequence of frames that its own timer steps through. While on, the animation runs forward,
// looping from a chosen frame or holding the last; turned off it stops, jumps to a chosen frame,
// winds down one frame per tick to a chosen frame ("slowstop"), or runs backwards
// ("bi_directional"). The frames come from a list of image names, from a strip cut into frames
// of the control's height, or from numbered image names.
class JSAnimatedButton : public juce::ToggleButton, public JSControlBase, public juce::Timer
{
public:
    JSAnimatedButton(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    void mouseDown(const juce::MouseEvent& event) override;
    void paintButton(juce::Graphics& g, bool over, bool down) override;

    bool isTextual() override { return false; }
    // On or off from the value; turned off, the stop behaviour picks the frame.
    void update(float value) override;
    void reLookupImages() override;
    void timerCallback() override;
    void triggerUIStateChanges() override;
    bool propertiesSane() override;
    void applyProperties() override;

    int getCurrentFrame() const noexcept { return currentFrame; }
    const std::vector<EnhancedImage>& getFrames() const noexcept { return frames; }

protected:
    // The frames, by the first of the script's three ways of naming them.
    std::vector<EnhancedImage> buildFrames();

    std::vector<EnhancedImage> frames;
    juce::String stopBehaviour;
    int stopFrame = 0;
    int slowStopStart = 0;
    int slowStopEnd = 0;
    int currentFrame = 0;
    int repeatFrom = 0;
    int stepPeriodMs = 20;
    int stepCount = 0;
    juce::uint32 lastStepTime = 0;
    bool biDirectional = false;
    bool loop = true;

private:
    JSToggleListener listener;
    static Registrar registrar;
};
