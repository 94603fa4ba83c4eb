#include "JSKnob.h"

#include "DSPParameter.h"
#include "PluginEditorBase.h"
#include "SpriteFrames.h"

#include <cmath>
#include <limits>

Registrar JSKnob::registrar("knob", JSKnob::create);
Registrar JSDraggableValueDisplay::registrar("draggable_value_display", JSDraggableValueDisplay::create);
Registrar JSPSButton::registrar("psbutton", JSPSButton::create);

namespace
{
// The largest resolution that still counts as a stepped range; beyond it the steps are too fine
// to be told apart and the knob is continuous.
constexpr int maximumStepResolution = 199999;
} // namespace

JSKnob::JSKnob(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter)
    : JSControlBase(editor, properties, parameter)
{
    if (parameter != nullptr)
    {
        // A range that runs downwards (an inverted engine parameter) is handed over in ascending
        // order: the widget knows no other. The inversion is drawn and dragged by the knob.
        const double low = std::min(parameter->getMinValue(), parameter->getMaxValue());
        const double high = std::max(parameter->getMinValue(), parameter->getMaxValue());
        const int resolution = parameter->getResolution();
        // A resolution of 1 is a single value: it has no step (dividing by resolution - 1 would
        // make an infinite one). Parameters reserved for later are continuous whatever they say.
        const bool stepped = resolution >= 2 && resolution <= maximumStepResolution &&
                             !parameter->getName().toLowerCase().contains("reserved");
        if (high > low)
            setRange(low, high,
                     stepped ? static_cast<float>(high - low) / static_cast<float>(resolution - 1) : 0.0);
        setValue(parameter->currentUIValue(), juce::dontSendNotification);
        inverted = parameter->isInverted();
    }

    if (scriptProperties->hasProperty("sensitivity"))
        if (const int pixels = scriptProperties->getProperty("sensitivity"); pixels > 0)
            setMouseDragSensitivity(pixels);

    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);

    if (!(scriptProperties->hasProperty("no_default_listener") &&
          static_cast<bool>(scriptProperties->getProperty("no_default_listener"))))
    {
        listener = std::make_unique<JSSliderListener>(editor->getValueUpdateCallback());
        addListener(listener.get());
    }
    setScrollWheelEnabled(false);
}

JSKnob::~JSKnob()
{
    if (listener != nullptr)
        removeListener(listener.get());
}

juce::Component* JSKnob::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                DSPParameter* parameter)
{
    auto* knob = new JSKnob(editor, properties, parameter);
    knob->setup();
    return knob;
}

void JSKnob::update(float value)
{
    setValue(value, juce::dontSendNotification);
}

bool JSKnob::propertiesSane()
{
    if (!scriptProperties->hasProperty("images"))
        return JSControlBase::propertiesSane();
    const auto images = scriptProperties->getProperty("images");
    const bool named = images.hasProperty("file_name_sprite") ||
                       (images.hasProperty("file_name_initial") && images.hasProperty("file_extension"));
    // A continuous knob cannot tell how many frames its strip holds.
    if (named && !images.hasProperty("sprite_frames") && getInterval() == 0.0)
        return false;
    return hasPlacementProperties();
}

std::vector<EnhancedImage> JSKnob::lookUpSequence(const juce::var& images) const
{
    std::vector<EnhancedImage> found;
    const auto initial = images.getProperty("file_name_initial", {}).toString();
    const auto extension = images.getProperty("file_extension", {}).toString();
    const int digits = images.getProperty("number_of_index_digits", 5);
    for (int i = 0; i < frameCount; ++i)
        if (auto* image =
                editor->lookupImage(initial + juce::String(i).paddedLeft('0', digits) + "." + extension))
            found.push_back(*image);
    return found;
}

void JSKnob::applyProperties()
{
    const auto& p = *scriptProperties;
    if (p.hasProperty("images"))
    {
        const auto images = p.getProperty("images");
        frameCount = images.getProperty("sprite_frames", 0);
        // A stepped knob whose strip gives no frame count has one frame per step.
        if (frameCount <= 0)
            frameCount = SpriteFrames::framesOfSteps(getMinimum(), getMaximum(), getInterval());

        if (images.hasProperty("file_name_sprite"))
            spriteImage = editor->lookupImage(images.getProperty("file_name_sprite", {}).toString());
        else if (images.hasProperty("file_name_initial") && images.hasProperty("file_extension"))
            frameImages = lookUpSequence(images);

        if (images.hasProperty("sprite_smoothdraw_factor"))
        {
            smoothingFactor = static_cast<float>(images.getProperty("sprite_smoothdraw_factor", 1.0));
            if (smoothingFactor > 1.0f)
                smoothingFactor = 1.0f;
            else if (smoothingFactor < 1.0f)
            {
                editor->registerAllwaysUpdateUIControl(this);
                if (!(smoothingFactor > 0.0f))
                    smoothingFactor = 0.01f;
            }
        }

        // The size is the frame's: a strip's width and its height shared among its frames, or the
        // first image of a sequence. Without any image found, or with a strip whose frame count
        // is unknown, the script's size stands in where it gives one (a frame as high as the
        // strip is wide otherwise).
        int width = p.getProperty("width"), height = p.getProperty("height");
        const EnhancedImage* reference =
            spriteImage != nullptr ? spriteImage : (frameImages.empty() ? nullptr : &frameImages.front());
        if (reference != nullptr && reference->isValid())
        {
            width = reference->getLogicalWidth();
            if (reference != spriteImage)
                height = reference->getLogicalHeight();
            else if (frameCount > 0)
                height = reference->getLogicalHeight() / frameCount;
            else if (!p.hasProperty("height"))
                height = width;
        }
        setBounds(p.getProperty("x"), p.getProperty("y"), width, height);
        editor->registerRetinaEnabledControl(this);
    }
    else
        setBounds(p.getProperty("x"), p.getProperty("y"), p.getProperty("width"), p.getProperty("height"));

    if (p.hasProperty("mouse_action_enabled"))
        mouseActionsEnabled = p.getProperty("mouse_action_enabled");
    if (p.hasProperty("mouse_wheel_enabled") && mouseActionsEnabled)
        setScrollWheelEnabled(p.getProperty("mouse_wheel_enabled"));
    if (p.hasProperty("hit_radius"))
        hitRadius = static_cast<float>(p.getProperty("hit_radius"));
}

void JSKnob::reLookupImages()
{
    const auto images = scriptProperties->getProperty("images");
    if (images.hasProperty("file_name_sprite"))
        spriteImage = editor->lookupImage(images.getProperty("file_name_sprite", {}).toString());
    else if (images.hasProperty("file_name_initial") && images.hasProperty("file_extension"))
        frameImages = lookUpSequence(images);
    repaint();
}

float JSKnob::getTargetValue() const
{
    // Mirrored within the range: maximum - value for a range from 0, and a bipolar range keeps
    // its frames too.
    return inverted ? static_cast<float>(getMaximum() + getMinimum() - getValue())
                    : static_cast<float>(getValue());
}

void JSKnob::timerCallback()
{
    if (shownValue != getTargetValue())
        repaint();
}

void JSKnob::drawFrame(juce::Graphics& g, const EnhancedImage& image, int index)
{
    lastFrameIndex = index;
    const int w = getWidth(), h = getHeight();
    const int source = image.isDoubleResolution() ? 2 * h : h;
    g.drawImage(image, 0, 0, w, h, 0, index * source, image.getWidth(), source);
}

void JSKnob::paintKnob(juce::Graphics& g)
{
    const float target = getTargetValue();
    // Closer than one frame's share of a unit counts as arrived.
    const float near =
        frameCount > 0 ? 1.0f / static_cast<float>(frameCount) : std::numeric_limits<float>::infinity();
    float eased = target;
    if (!jumpNextPaint && std::abs(eased - shownValue) >= near)
        eased = shownValue + (eased - shownValue) * smoothingFactor;
    shownValue = eased;

    if (spriteImage != nullptr && spriteImage->isValid())
    {
        // A strip takes a second step with a push of a twentieth of the range, so that the last
        // part of the way does not creep; it never overshoots.
        float drawn = target;
        if (!jumpNextPaint && !(std::abs(target - shownValue) < near))
        {
            const float push = static_cast<float>(std::abs(getMaximum() - getMinimum()) * 0.05);
            const bool rising = target > shownValue;
            drawn = shownValue + (target - shownValue + (rising ? push : -push)) * smoothingFactor;
            if (rising ? drawn > target : drawn < target)
                drawn = target;
        }
        shownValue = drawn;
        drawFrame(g, *spriteImage, SpriteFrames::frameIndex(frameCount, drawn, getMinimum(), getMaximum()));
    }
    else if (frameImages.empty())
    {
        lastFrameIndex = -1;
        juce::Slider::paint(g);
    }
    else
    {
        const int index = std::min(SpriteFrames::frameIndex(frameCount, eased, getMinimum(), getMaximum()),
                                   static_cast<int>(frameImages.size()) - 1);
        const auto& image = frameImages[static_cast<size_t>(index)];
        lastFrameIndex = index;
        const int source = image.isDoubleResolution() ? 2 * getHeight() : getHeight();
        g.drawImage(image, 0, 0, getWidth(), getHeight(), 0, 0, image.getWidth(), source);
    }
    jumpNextPaint = false;
}

void JSKnob::paint(juce::Graphics& g)
{
    paintKnob(g);
}

double JSKnob::proportionOfLengthToValue(double proportion)
{
    return juce::Slider::proportionOfLengthToValue(inverted ? 1.0 - proportion : proportion);
}

double JSKnob::valueToProportionOfLength(double value)
{
    const double proportion = juce::Slider::valueToProportionOfLength(value);
    return inverted ? 1.0 - proportion : proportion;
}

bool JSKnob::hitTest(int x, int y)
{
    if (hitRadius == 0.0f)
        return juce::Slider::hitTest(x, y);
    const int r = getWidth() / 2;
    const float reach = static_cast<float>(r) - hitRadius;
    return (x - r) * (x - r) + (y - r) * (y - r) < static_cast<int>(reach * reach);
}

void JSKnob::mouseDown(const juce::MouseEvent& event)
{
    if (!mouseActionsEnabled)
        return;
    const bool menuShown = triggerContextMenu(event);
    const bool left = event.mods.isLeftButtonDown(), alt = event.mods.isAltDown();
    if (left && !alt)
    {
        if (!menuShown)
        {
            handleUserGrabsControl();
            grabbed = true;
            juce::Slider::mouseDown(event);
        }
    }
    else if (left && alt)
        resetToParamDefaultValue();
}

void JSKnob::mouseUp(const juce::MouseEvent& event)
{
    if (!mouseActionsEnabled)
        return;
    if (grabbed || (event.mods.isLeftButtonDown() && !event.mods.isAltDown()))
    {
        handleUserReleasesControl();
        grabbed = false;
    }
    juce::Slider::mouseUp(event);
}

juce::Component* JSDraggableValueDisplay::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                                 DSPParameter* parameter)
{
    auto* display = new JSDraggableValueDisplay(editor, properties, parameter);
    display->setup();
    return display;
}

void JSDraggableValueDisplay::paint(juce::Graphics& g)
{
    juce::Font font;
    font = font.boldened();
    font.setHeight(font.getHeight() - 1.0f);
    g.setFont(font);
    g.setColour(juce::Colour(84, 73, 73));
    g.drawText(juce::String(getValue()), getLocalBounds(), juce::Justification::centred, true);
    // Nothing eases: the text always shows the value.
    shownValue = getTargetValue();
    jumpNextPaint = false;
}

JSPSButton::JSPSButton(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter)
    : JSKnob(editor, properties, parameter)
{
    juce::Slider::setColour(juce::Slider::backgroundColourId, juce::Colour(barColour));
}

juce::Component* JSPSButton::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                    DSPParameter* parameter)
{
    auto* button = new JSPSButton(editor, properties, parameter);
    button->setup();
    return button;
}

void JSPSButton::paint(juce::Graphics& g)
{
    if (spriteImage != nullptr && spriteImage->isValid())
    {
        paintKnob(g);
        return;
    }
    const int w = getWidth(), h = getHeight();
    g.setColour(juce::Colour(barColour));
    g.drawRect(0, 0, w, h, 1);
    // The bar reads the value as a share of the maximum: its range starts at 0.
    const float percentage =
        getMaximum() > 0.0 ? static_cast<float>(getValue() * (100.0 / getMaximum())) : 0.0f;
    const int bar = static_cast<int>(static_cast<float>(h) / 100.0f * percentage);
    g.fillRect(0, h - bar, w, bar);
}

void JSPSButton::mouseUp(const juce::MouseEvent& event)
{
    // Springs back whatever the mouse-actions flag says, and tells the parameter at once: a tick
    // of the editor before a later notification would put the dragged value back.
    setValue(0.0, juce::sendNotificationSync);
    JSKnob::mouseUp(event);
}
