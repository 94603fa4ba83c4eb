#pragma once

#include "ControlFactory.h"
#include "EnhancedImage.h"
#include "JSControlBase.h"
#include "JSListeners.h"

#include <memory>

// "slider": the linear control, horizontal or vertical, bound to one parameter. It draws the frame
// of a strip that its value selects, or a handle image that travels up and down, or the widget's
// own drawing. It is its own look so that it can move and resize the track along which presses
// and drags are measured; presses jump to the pointer and drags are absolute. With
// "val_snap_on_mouseUp" it springs back to that value whenever the mouse lets go (the pitch
// wheel).
//
// Script keys: "images" {"file_name_sprite", "sprite_frames", "file_name_handle",
// "handle_y_offset"}, "direction", "slider_size", "slider_offset", "alt_click_enabled",
// "val_snap_on_mouseUp", "inverted", "snaps_to_mouse_position", "mouse_wheel_enabled", and the
// bounds (from the strip when there is one).
class JSSlider final : public juce::Slider, public JSControlBase, public juce::LookAndFeel_V2
{
public:
    JSSlider(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);
    ~JSSlider() override;

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    using JSControlBase::update;
    bool isTextual() override { return false; }
    void update(float value) override;
    void reLookupImages() override;
    bool propertiesSane() override;
    void applyProperties() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    double proportionOfLengthToValue(double proportion) override;
    double valueToProportionOfLength(double value) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider& slider) override;

    bool isHorizontalSlider() const noexcept { return horizontal != 0; }
    bool isInvertedSlider() const noexcept { return inverted; }
    bool snapsOnRelease() const noexcept { return snapOnRelease; }
    double getSnapValue() const noexcept { return snapValue; }
    bool isAltClickEnabled() const noexcept { return altClickEnabled; }
    int getFrameCount() const noexcept { return frameCount; }
    // The frame the last paint drew (-1 before the first paint, or without a strip).
    int getLastFrameIndex() const noexcept { return lastFrameIndex; }
    // Where the last paint put the handle image (empty without one).
    juce::Rectangle<int> getLastHandleBounds() const noexcept { return lastHandleBounds; }

private:
    void grab(const juce::MouseEvent& event);

    bool customTrackSize = false;
    bool customTrackOffset = false;
    int trackSize = 0;
    int trackOffset = 0;
    double snapValue = -1.0;
    bool inverted = false;
    EnhancedImage* handleImage = nullptr;
    int handleOffset = 0;
    EnhancedImage* spriteImage = nullptr;
    int frameCount = 0;
    bool altClickEnabled = true;
    bool snapOnRelease = false;
    int horizontal = 0;

    std::unique_ptr<JSSliderListener> listener;
    // A press that began a host gesture ends it on release, whatever keys are held by then.
    bool grabbed = false;
    int lastFrameIndex = -1;
    juce::Rectangle<int> lastHandleBounds;

    static Registrar registrar;
};
