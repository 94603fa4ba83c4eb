/*
 * Shows one image of a list by its index, and builds a level meter on top of that.
 * applyProperties() fills the list, update() turns a parameter value into an index, and
 * setActiveImage() shows that image or, for -1, hides the control. The meter replaces update(): it
 * first smooths the value into a level with rise, hold and fall, then picks the image, and may
 * drive another jukebox as its peak mark. Its hold times are counted in calls of update(), so they
 * rely on calls at an even pace.
 */
#include "JSImageJukebox.h"

#include "DSPParameter.h"
#include "DSPParameterVE.h"
#include "PluginEditorBase.h"

#include <cmath>

Registrar JSImageJukebox::registrar("image_jukebox", JSImageJukebox::create);
Registrar JSMeter::registrar("meter", JSMeter::create);

JSImageJukebox::JSImageJukebox(PluginEditorBase* editor, juce::DynamicObject* properties,
                               DSPParameter* parameter)
    : juce::ImageComponent(juce::String()), JSControlBase(editor, properties, parameter)
{
}

juce::Component* JSImageJukebox::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                        DSPParameter* parameter)
{
    auto* jukebox = new JSImageJukebox(editor, properties, parameter);
    jukebox->setup();
    return jukebox;
}

bool JSImageJukebox::propertiesSane()
{
    const auto& p = *scriptProperties;
    if (!hasPlacementProperties() ||
        !(static_cast<bool>(p.hasProperty("image_defines_control_size")) || hasDimensionProperties()))
        return false;
    if (const auto* names = p.getProperty("file_names").getArray(); names != nullptr && !names->isEmpty())
        return true;
    return p.hasProperty("images");
}

std::vector<EnhancedImage> JSImageJukebox::buildImageList()
{
    std::vector<EnhancedImage> list;
    const auto& p = *scriptProperties;
    // This key takes precedence: when it is present, "images" is not read. Names not found are
    // skipped and the later ones move up, so with the second of three names missing the valid
    // indexes are 0 and 1.
    if (p.hasProperty("file_names"))
    {
        if (const auto* names = p.getProperty("file_names").getArray())
            for (const auto& name : *names)
                if (auto* image = editor->lookupImage(name.toString()))
                    list.push_back(*image);
        return list;
    }
    if (!p.hasProperty("images"))
        return list;
    const auto images = p.getProperty("images");
    // Without a frame count the list stays empty.
    const int frames = images.getProperty("sprite_frames", 0);
    if (images.hasProperty("file_name_sprite"))
    {
        const auto* strip = editor->lookupImage(images.getProperty("file_name_sprite", {}).toString());
        if (strip == nullptr || !strip->isValid())
            return list;
        // Frames as high as the control, in the strip's own pixels.
        const int frameHeight = getHeight() * (strip->isDoubleResolution() ? 2 : 1);
        for (int k = 0; k < frames; ++k)
            list.emplace_back(
                strip->getImage().getClippedImage({0, k * frameHeight, strip->getWidth(), frameHeight}),
                false);
    }
    else if (images.hasProperty("file_name_initial") && images.hasProperty("file_extension"))
    {
        const auto initial = images.getProperty("file_name_initial", {}).toString();
        const auto extension = images.getProperty("file_extension", {}).toString();
        // The index is padded with zeros to at least this many digits: "led", 5 digits and "png"
        // give "led00007.png" for frame 7.
        const int digits = images.getProperty("number_of_index_digits", 5);
        for (int k = 0; k < frames; ++k)
            if (auto* image =
                    editor->lookupImage(initial + juce::String(k).paddedLeft('0', digits) + "." + extension))
                list.push_back(*image);
    }
    return list;
}

void JSImageJukebox::applyProperties()
{
    const auto& p = *scriptProperties;
    // A strip is cut into frames of the script's height.
    setBounds(p.getProperty("x"), p.getProperty("y"), p.getProperty("width"), p.getProperty("height"));
    imageList = buildImageList();
    // Needs the finished list, because setActiveImage() ignores an index outside it.
    if (p.hasProperty("active_image"))
        setActiveImage(p.getProperty("active_image"));

    // An empty list has no image to size the control: the script's size stands.
    int width = p.getProperty("width"), height = p.getProperty("height");
    if (static_cast<bool>(p.getProperty("image_defines_control_size")) && !imageList.empty())
    {
        width = imageList.front().getLogicalWidth();
        height = imageList.front().getLogicalHeight();
    }
    setBounds(p.getProperty("x"), p.getProperty("y"), width, height);
    editor->registerRetinaEnabledControl(this);
}

void JSImageJukebox::afterAddHook()
{
    // Until an image has been chosen there is nothing to show. setActiveImage() makes the control
    // visible again with its first valid index.
    if (activeIndex < 0)
        setVisible(false);
}

void JSImageJukebox::reLookupImages()
{
    imageList = buildImageList();
}

void JSImageJukebox::setActiveImage(int index)
{
    // Only -1 means "show nothing". Other indexes outside the list are ignored below and leave the
    // current image in place.
    if (index == -1)
    {
        activeIndex = -1;
        setVisible(false);
        return;
    }
    if (index < 0 || index >= static_cast<int>(imageList.size()))
        return;
    activeIndex = index;
    // No placement flags: scaled to fit, proportions kept, centred.
    setImage(imageList[static_cast<size_t>(index)], juce::RectanglePlacement(0));
    setVisible(true);
}

void JSImageJukebox::update(float value)
{
    // Without a parameter there is no range to place the value in.
    if (parameter == nullptr)
        return;
    const int n = static_cast<int>(imageList.size());
    const float p = parameter->calculateDSPValue(value);
    // Rounds to the nearest image. With five images, 0.7 gives 0.7 * 4 + 0.5 = 3.3, so index 3; an
    // inverted parameter counts from the other end and shows index 1.
    int k = static_cast<int>(p * static_cast<float>(n - 1) + 0.5f);
    if (parameter->isInverted())
        k = n - 1 - k;
    if (k != activeIndex)
        setActiveImage(k);
}

juce::Component* JSMeter::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                 DSPParameter* parameter)
{
    auto* meter = new JSMeter(editor, properties, parameter);
    meter->setup();
    return meter;
}

void JSMeter::applyProperties()
{
    // Has to run first: it builds the list that setActiveImage(0) at the end picks from.
    JSImageJukebox::applyProperties();
    const auto& p = *scriptProperties;
    // Overwrites a field only when the script has the key, so the defaults of the others stay.
    const auto number = [&p](const char* key, float& field)
    {
        if (p.hasProperty(key))
            field = static_cast<float>(p.getProperty(key));
    };
    number("ramp_up_factor", rampUpFactor);
    number("ramp_down_factor", rampDownFactor);
    number("hold", holdTime);
    number("peak_hold", peakHoldTime);
    number("max_ramp_up_speed", maximumRise);
    number("max_ramp_down_speed", maximumFall);
    if (p.hasProperty("channel"))
    {
        const auto value = p.getProperty("channel");
        // Text other than "left" or "right" leaves the channel as it was; a number is taken
        // directly as the element index.
        if (value.isString())
        {
            if (value.toString().equalsIgnoreCase("left"))
                channel = 0;
            else if (value.toString().equalsIgnoreCase("right"))
                channel = 1;
        }
        else
            channel = value;
    }
    if (p.hasProperty("convertDb"))
        convertToDecibels = p.getProperty("convertDb");
    if (p.hasProperty("auto_update"))
        editor->registerAllwaysUpdateUIControl(this);
    // Starts on the first image, so that a meter with images is not hidden by afterAddHook()
    // before its first value arrives.
    setActiveImage(0);
}

void JSMeter::afterAddHook()
{
    JSImageJukebox::afterAddHook();
    // The peak view is a separate control that may be created after this one, so it is looked up
    // only now. If the id is unknown or belongs to another kind of control, the pointer is null
    // and update() skips the peak part.
    if (scriptProperties->hasProperty("peak_view_id"))
        peakView = dynamic_cast<JSImageJukebox*>(
            editor->findChildWithIDRecursive(scriptProperties->getProperty("peak_view_id").toString()));
}

void JSMeter::timerCallback()
{
    // Only a parameter bound to the engine has meter values to read.
    if (auto* engineBound = dynamic_cast<DSPParameterVE*>(parameter))
        update(engineBound->getEngineParameter()->getValueElement(channel));
}

void JSMeter::update(float value)
{
    if (parameter == nullptr)
        return;
    float p = parameter->calculateDSPValue(value);
    if (parameter->isInverted())
        p = 1.0f - p;
    // Uses the natural logarithm, with 0.001 added to keep zero finite. An input of 1 gives about
    // 1, 0.1 gives about 0.62, and 0 gives about -0.15, so the level can go below zero.
    if (convertToDecibels)
        p = (std::log(p + 0.001f) + 6.0f) / 6.0f;
    // A value the scale has no place for (the logarithm of a missing element's value) changes
    // nothing, rather than leaving the level not a number for good.
    if (!std::isfinite(p))
        return;
    // The first value is taken over whole, so the meter does not ramp up from its initial level.
    if (firstUpdate)
        level = p;

    // An equal value counts as not falling and restarts the hold. While falling, the level stays
    // until the counted time reaches holdTime, then drops by the smaller of two steps: from 0.8
    // towards 0.2 with a factor of 0.5 and a maximum fall of 0.1 it goes to 0.7, not 0.5. The
    // counter is not reset by a drop, so the fall continues on each further call.
    const bool falling = p < level;
    if (!falling)
    {
        // Moves part of the way, but no more than maximumRise per call: from 0.2 towards 0.8 with
        // a factor of 0.5 gives 0.5, which a maximum of 0.1 cuts to 0.3. A limit that is not a
        // number is left out, as comparing with it would mean nothing.
        const float ramped = level + (p - level) * rampUpFactor;
        const float limited = level + maximumRise;
        level = std::isnan(limited) ? ramped : std::min(ramped, limited);
        holdCounter = 0;
    }
    else if (static_cast<float>(holdCounter * millisecondsPerUpdate) >= holdTime)
        level = std::max(level + (p - level) * rampDownFactor, level - maximumFall);
    else
        ++holdCounter;
    if (level > 1.0f)
        level = 1.0f;

    const int index =
        static_cast<int>(level * static_cast<float>(static_cast<int>(imageList.size()) - 1) + 0.5f);
    // A level below zero can round to a negative index. Passing on -1 would hide the meter, so
    // negative indexes leave the current image on show.
    if (index != activeIndex && index >= 0)
        setActiveImage(index);

    if (peakView != nullptr)
    {
        // Below the stored peak, or on the way down, the mark is shown at peakIndex until its own
        // hold time has been counted.
        if (index < peakIndex || falling)
        {
            if (static_cast<float>(peakCounter * millisecondsPerUpdate) >= peakHoldTime)
            {
                // Forgetting the peak as well lets the next rise set a new one, however low it is.
                peakView->setActiveImage(-1);
                peakIndex = -1;
            }
            else
            {
                // Sets the image only on a change, not on each call during the hold.
                if (peakView->getActiveIndex() != peakIndex)
                    peakView->setActiveImage(peakIndex);
                ++peakCounter;
            }
        }
        else
        {
            // A new peak while rising: marked once the level turns.
            peakIndex = index;
            peakView->setActiveImage(-1);
            peakCounter = 0;
        }
    }
    firstUpdate = false;
}
