#pragma once

#include "ControlFactory.h"
#include "EnhancedImage.h"
#include "JSControlBase.h"

#include <limits>
#include <vector>

// "image_jukebox": shows the one image of a list that its parameter's value selects; shows
// nothing (hides) at index -1. The list comes from named images ("file_names"), from the frames
// of a strip ("images" {"file_name_sprite", "sprite_frames"}) or from a numbered sequence
// ("images" {"file_name_initial", "file_extension", "number_of_index_digits"}). Display only.
//
// Script keys: those above, "active_image", "image_defines_control_size", and the bounds.
class JSImageJukebox : public juce::ImageComponent, public JSControlBase
{
public:
    JSImageJukebox(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    using JSControlBase::update;
    bool isTextual() override { return false; }
    void update(float value) override;
    // Rebuilds the list; the image on show stays until the index next changes.
    void reLookupImages() override;
    bool propertiesSane() override;
    void applyProperties() override;
    // The editor shows every control it adds: one with no image set hides again.
    void afterAddHook() override;

    // -1 hides the control; an index of the list shows its image fitted into the bounds.
    void setActiveImage(int index);
    int getActiveIndex() const noexcept { return activeIndex; }
    const std::vector<EnhancedImage>& getImageList() const noexcept { return imageList; }

protected:
    std::vector<EnhancedImage> imageList;
    int activeIndex = -1;

private:
    std::vector<EnhancedImage> buildImageList();

    static Registrar registrar;
};

// "meter": a jukebox that shows a level, eased up and down by ramp factors within speed limits,
// held for a time before it falls, optionally on a decibel-like scale, with a second jukebox as
// its peak marker. With "auto_update" it reads an engine meter value on every tick.
//
// Script keys: the jukebox's, "ramp_up_factor", "ramp_down_factor", "max_ramp_up_speed",
// "max_ramp_down_speed", "hold" and "peak_hold" (milliseconds), "channel" ("left", "right" or a
// number), "convertDb", "peak_view_id", "auto_update".
class JSMeter final : public JSImageJukebox, public ITimerCallback
{
public:
    using JSImageJukebox::JSImageJukebox;

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    void update(float value) override;
    void applyProperties() override;
    void afterAddHook() override;
    void timerCallback() override;

    float getLevel() const noexcept { return level; }
    int getPeakIndex() const noexcept { return peakIndex; }
    int getChannel() const noexcept { return channel; }
    JSImageJukebox* getPeakView() const noexcept { return peakView; }

private:
    // Each update counts as one tick of this many milliseconds of hold.
    static constexpr int millisecondsPerUpdate = 20;

    float rampUpFactor = 1.0f;
    float rampDownFactor = 1.0f;
    float maximumRise = std::numeric_limits<float>::infinity();
    float maximumFall = std::numeric_limits<float>::infinity();
    float level = 0.0f;
    float holdTime = 0.0f;
    int holdCounter = 0;
    float peakHoldTime = 0.0f;
    int peakCounter = 0;
    int peakIndex = -1;
    int channel = 0;
    bool convertToDecibels = false;
    bool firstUpdate = true;
    JSImageJukebox* peakView = nullptr;

    static Registrar registrar;
};
