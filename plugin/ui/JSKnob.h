#pragma once

#include "ControlFactory.h"
#include "EnhancedImage.h"
#include "JSControlBase.h"
#include "JSListeners.h"

#include <memory>
#include <vector>

// "knob": the rotary control, a vertically dragged slider without a text box bound to one
// parameter. It draws the frame of a strip (or of a numbered sequence of single images) that its
// value selects, and can ease the drawn position towards the value over successive ticks. A
// parameter whose range runs downwards is inverted: the frame and the drag are mirrored.
//
// Script keys: "images" {"file_name_sprite", "sprite_frames", "file_name_initial",
// "file_extension", "number_of_index_digits", "sprite_smoothdraw_factor"}, "sensitivity",
// "no_default_listener", "mouse_action_enabled", "mouse_wheel_enabled", "hit_radius", and the
// bounds (from the image when there is one).
class JSKnob : public juce::Slider, public JSControlBase, public ITimerCallback
{
public:
    JSKnob(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);
    ~JSKnob() override;

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    using JSControlBase::update;
    bool isTextual() override { return false; }
    // The tick's new value: shown without being sent back.
    void update(float value) override;
    void reLookupImages() override;
    bool propertiesSane() override;
    void applyProperties() override;
    // Registered only while easing: repaints until the drawn value reaches the value.
    void timerCallback() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    double proportionOfLengthToValue(double proportion) override;
    double valueToProportionOfLength(double value) override;

    // The value the frame is chosen by: the widget's value, mirrored within the range for an
    // inverted parameter.
    float getTargetValue() const;
    // What the last paint drew.
    float getShownValue() const noexcept { return shownValue; }
    int getFrameCount() const noexcept { return frameCount; }
    // The frame the last paint drew (-1 before the first paint, or without a strip or sequence).
    int getLastFrameIndex() const noexcept { return lastFrameIndex; }
    float getSmoothingFactor() const noexcept { return smoothingFactor; }
    bool isInvertedKnob() const noexcept { return inverted; }
    bool areMouseActionsEnabled() const noexcept { return mouseActionsEnabled; }
    const EnhancedImage* getSpriteImage() const noexcept { return spriteImage; }
    const std::vector<EnhancedImage>& getFrameImages() const noexcept { return frameImages; }

protected:
    // The knob's own drawing, which the variants fall back on.
    void paintKnob(juce::Graphics& g);

    bool inverted = false;
    float hitRadius = 0.0f;
    EnhancedImage* spriteImage = nullptr;
    std::vector<EnhancedImage> frameImages;
    int frameCount = 0;
    float smoothingFactor = 1.0f;
    float shownValue = 0.0f;
    bool jumpNextPaint = true;
    bool mouseActionsEnabled = true;

private:
    // The numbered single images of a sequence, looked up by their names.
    std::vector<EnhancedImage> lookUpSequence(const juce::var& images) const;
    void drawFrame(juce::Graphics& g, const EnhancedImage& image, int index);

    std::unique_ptr<JSSliderListener> listener;
    // A press that began a host gesture ends it on release, whatever keys are held by then.
    bool grabbed = false;
    int lastFrameIndex = -1;

    static Registrar registrar;
};

// "draggable_value_display": a knob that shows its value as text in place of a picture.
class JSDraggableValueDisplay final : public JSKnob
{
public:
    using JSKnob::JSKnob;
    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);
    void paint(juce::Graphics& g) override;

private:
    static Registrar registrar;
};

// "psbutton": a knob that springs back to 0 whenever the mouse lets go, drawn as a bar growing
// from the bottom when it has no strip.
class JSPSButton final : public JSKnob
{
public:
    JSPSButton(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);
    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);
    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& event) override;

    static constexpr juce::uint32 barColour = 0xFFFFCC00;

private:
    static Registrar registrar;
};
