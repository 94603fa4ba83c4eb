#include "JSSlider.h"

#include "DSPParameter.h"
#include "PluginEditorBase.h"
#include "PluginProcessorBase.h"
#include "SpriteFrames.h"

Registrar JSSlider::registrar("slider", JSSlider::create);

namespace
{
constexpr int maximumStepResolution = 199999;
} // namespace

JSSlider::JSSlider(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter)
    : JSControlBase(editor, properties, parameter)
{
    setLookAndFeel(this);
    const auto& p = *scriptProperties;

    // Without a parameter the widget keeps its own range and value: there is nothing to read.
    if (parameter != nullptr)
    {
        const double low = std::min(parameter->getMinValue(), parameter->getMaxValue());
        const double high = std::max(parameter->getMinValue(), parameter->getMaxValue());
        const int resolution = parameter->getResolution();
        // A resolution of 1 is a single value and has no step.
        const bool stepped = resolution >= 2 && resolution <= maximumStepResolution;
        if (high > low)
            setRange(low, high,
                     stepped ? static_cast<float>(high - low) / static_cast<float>(resolution - 1) : 0.0);
        setValue(parameter->currentUIValue(), juce::dontSendNotification);
    }
    setScrollWheelEnabled(false);

    const auto direction = p.getProperty("direction").toString();
    if (direction == "horizontal")
        horizontal = 1;
    else if (direction == "vertical")
        horizontal = 0;

    const auto track = juce::LookAndFeel_V2::getSliderLayout(*this).sliderBounds;
    trackSize = horizontal != 0 ? track.getWidth() : track.getHeight();
    trackOffset = horizontal != 0 ? track.getX() : track.getY();
    if (p.hasProperty("slider_size"))
    {
        trackSize = p.getProperty("slider_size");
        customTrackSize = true;
    }
    if (p.hasProperty("slider_offset"))
    {
        trackOffset = p.getProperty("slider_offset");
        customTrackOffset = true;
    }
    if (p.hasProperty("alt_click_enabled"))
        altClickEnabled = p.getProperty("alt_click_enabled");
    if (p.hasProperty("val_snap_on_mouseUp"))
    {
        snapValue = juce::jlimit(getMinimum(), getMaximum(),
                                 static_cast<double>(p.getProperty("val_snap_on_mouseUp")));
        snapOnRelease = true;
    }

    setSliderStyle(horizontal != 0 ? juce::Slider::LinearHorizontal : juce::Slider::LinearVertical);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    // Absolute drags only: no key swaps them for velocity drags, so an alt-drag (where alt-click
    // does not reset) follows the pointer like a plain one.
    setVelocityBasedMode(false);
    setVelocityModeParameters(1.0, 1, 0.0, false);

    listener = std::make_unique<JSSliderListener>(editor->getValueUpdateCallback());
    addListener(listener.get());

    if (p.hasProperty("inverted"))
        inverted = p.getProperty("inverted");
    else if (parameter != nullptr)
        inverted = parameter->isInverted();
}

JSSlider::~JSSlider()
{
    removeListener(listener.get());
    setLookAndFeel(nullptr);
}

juce::Component* JSSlider::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                  DSPParameter* parameter)
{
    auto* slider = new JSSlider(editor, properties, parameter);
    slider->setup();
    return slider;
}

void JSSlider::update(float value)
{
    setValue(value, juce::dontSendNotification);
}

bool JSSlider::propertiesSane()
{
    return scriptProperties->hasProperty("param_identifier") && hasPlacementProperties() &&
           (hasDimensionProperties() || scriptProperties->hasProperty("images"));
}

void JSSlider::applyProperties()
{
    const auto& p = *scriptProperties;
    setBounds(p.getProperty("x"), p.getProperty("y"), p.getProperty("width"), p.getProperty("height"));
    if (p.hasProperty("images"))
    {
        const auto images = p.getProperty("images");
        if (images.hasProperty("file_name_handle"))
        {
            handleImage = editor->lookupImage(images.getProperty("file_name_handle", {}).toString());
            handleOffset = images.getProperty("handle_y_offset", 0);
        }
        else if (images.hasProperty("file_name_sprite"))
        {
            spriteImage = editor->lookupImage(images.getProperty("file_name_sprite", {}).toString());
            frameCount = images.getProperty("sprite_frames", 0);
            // A stepped slider whose strip gives no frame count has one frame per step.
            if (frameCount <= 0)
                frameCount = SpriteFrames::framesOfSteps(getMinimum(), getMaximum(), getInterval());
            // The frame's size; a strip not found, or one whose frame count is unknown, leaves the
            // script's size.
            if (spriteImage != nullptr && spriteImage->isValid() && frameCount > 0)
                setBounds(getX(), getY(), spriteImage->getLogicalWidth(),
                          spriteImage->getLogicalHeight() / frameCount);
        }
        editor->registerRetinaEnabledControl(this);
    }

    if (p.hasProperty("snaps_to_mouse_position"))
    {
        const bool snaps = p.getProperty("snaps_to_mouse_position");
        setSliderSnapsToMousePosition(snaps);
        // A drag of the slider's height sweeps the range (horizontally too).
        if (!snaps && getHeight() > 0)
            setMouseDragSensitivity(getHeight());
    }
    if (p.hasProperty("mouse_wheel_enabled"))
        setScrollWheelEnabled(p.getProperty("mouse_wheel_enabled"));
}

void JSSlider::reLookupImages()
{
    const auto images = scriptProperties->getProperty("images");
    if (images.hasProperty("file_name_handle"))
        handleImage = editor->lookupImage(images.getProperty("file_name_handle", {}).toString());
    else if (images.hasProperty("file_name_sprite"))
        spriteImage = editor->lookupImage(images.getProperty("file_name_sprite", {}).toString());
    repaint();
}

juce::Slider::SliderLayout JSSlider::getSliderLayout(juce::Slider& slider)
{
    auto layout = juce::LookAndFeel_V2::getSliderLayout(slider);
    auto& area = layout.sliderBounds;
    if (horizontal != 0)
    {
        if (customTrackSize)
            area.setWidth(trackSize);
        if (customTrackOffset)
            area.setX(trackOffset);
    }
    else
    {
        if (customTrackSize)
            area.setHeight(trackSize);
        if (customTrackOffset)
            area.setY(trackOffset);
    }
    return layout;
}

double JSSlider::proportionOfLengthToValue(double proportion)
{
    double p = inverted ? 1.0 - proportion : proportion;
    if (handleImage != nullptr && getHeight() > 0)
    {
        // The handle's centre travels within the component: the ends of the track lie half a
        // handle (and its offset) inside.
        const double height = getHeight(), handle = handleImage->getHeight(), offset = handleOffset;
        p = juce::jlimit(0.0, 1.0,
                         p * (height + handle - 1.0) / height - (handle + 2.0 * offset) / (2.0 * height));
    }
    return juce::Slider::proportionOfLengthToValue(p);
}

double JSSlider::valueToProportionOfLength(double value)
{
    double q = juce::Slider::valueToProportionOfLength(value);
    if (handleImage != nullptr && getHeight() > 0)
    {
        const double height = getHeight(), handle = handleImage->getHeight(), offset = handleOffset;
        q = height * (q + (2.0 * offset + handle) / (2.0 * height)) / (height + handle - 1.0);
    }
    return inverted ? 1.0 - q : q;
}

void JSSlider::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (spriteImage != nullptr && spriteImage->isValid())
    {
        // Mirrored within the range (maximum - value for a range from 0).
        const double shown = inverted ? getMaximum() + getMinimum() - getValue() : getValue();
        lastFrameIndex = SpriteFrames::frameIndex(frameCount, shown, getMinimum(), getMaximum());
        const int source = spriteImage->isDoubleResolution() ? 2 * h : h;
        g.drawImage(*spriteImage, 0, 0, w, h, 0, lastFrameIndex * source, spriteImage->getWidth(), source);
    }
    else if (handleImage != nullptr && handleImage->isValid())
    {
        const int handleWidth = handleImage->getLogicalWidth(),
                  handleHeight = handleImage->getLogicalHeight();
        const int travel = h - handleHeight;
        // The handle follows the host parameter its component ID names by number.
        const auto& parameters = editor->getProcessor().getParameters();
        const int index = getComponentID().getIntValue();
        float v = index >= 0 && index < parameters.size() ? parameters[index]->getValue() : 0.0f;
        if (inverted)
            v = 1.0f - v;
        const int y = travel - static_cast<int>(static_cast<float>(travel) * v);
        const int x = w / 2 - handleWidth / 2;
        lastHandleBounds = {x, y, handleWidth, handleHeight};
        g.drawImageWithin(*handleImage, x, y, handleWidth, handleHeight, juce::RectanglePlacement::centred);
    }
    else
        juce::Slider::paint(g);
}

void JSSlider::grab(const juce::MouseEvent& event)
{
    handleUserGrabsControl();
    grabbed = true;
    juce::Slider::mouseDown(event);
}

void JSSlider::mouseDown(const juce::MouseEvent& event)
{
    const bool menuShown = triggerContextMenu(event);
    const bool left = event.mods.isLeftButtonDown(), alt = event.mods.isAltDown();
    if (left && !alt && !menuShown)
        grab(event);
    else if (altClickEnabled)
    {
        if (left && alt)
            resetToParamDefaultValue();
    }
    // Where alt-click does not reset, an alt-press drags like a plain one. (The menu was asked
    // for once already: a second request would show it again.)
    else if (left && !menuShown)
        grab(event);
}

void JSSlider::mouseUp(const juce::MouseEvent& event)
{
    if (grabbed || (event.mods.isLeftButtonDown() && !event.mods.isAltDown()))
    {
        handleUserReleasesControl();
        grabbed = false;
    }
    // At once, not from the message loop: a tick of the editor in between would put the dragged
    // value back on the slider, and the late notification would send that instead.
    if (snapOnRelease)
        setValue(snapValue, juce::sendNotificationSync);
    juce::Slider::mouseUp(event);
}
