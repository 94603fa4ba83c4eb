/*
 * Shows one selected part out of several equal ones and turns a pointer position into that
 * selection. The methods share currentState: update() sets it from the parameter's value,
 * mouseUp() from the pointer, and paintButton() draws it. mouseUp() stores it before the base
 * class handles the release, because the click sends whatever is selected by then. When inverted,
 * mouseUp() and paintButton() mirror the index by the same formula and must be changed together.
 */
#include "JSSegmentedButton.h"

#include "DSPParameter.h"
#include "PluginEditorBase.h"

Registrar JSSegmentedButton::registrar("segmented_button", JSSegmentedButton::create);

JSSegmentedButton::JSSegmentedButton(PluginEditorBase* editor, juce::DynamicObject* properties,
                                     DSPParameter* parameter)
    : JSControlBase(editor, properties, parameter), listener(editor->getValueUpdateCallback())
{
    addListener(&listener);
    // This class's own update, also while a derived selector is being built.
    if (parameter != nullptr)
        JSSegmentedButton::update(parameter->currentUIValue());
    editor->registerRetinaEnabledControl(this);
}

juce::Component* JSSegmentedButton::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                           DSPParameter* parameter)
{
    auto* button = new JSSegmentedButton(editor, properties, parameter);
    button->setup();
    return button;
}

void JSSegmentedButton::applyProperties()
{
    // Has to come first, because the off image may define the size below.
    reLookupImages();
    int width = 0, height = 0;
    if (static_cast<bool>(scriptProperties->getProperty("image_defines_control_size")))
    {
        width = offImage.getLogicalWidth();
        height = offImage.getLogicalHeight();
    }
    else
    {
        width = scriptProperties->getProperty("width");
        height = scriptProperties->getProperty("height");
    }
    // Without a parameter and without "segments" there is no part to select.
    if (scriptProperties->hasProperty("segments"))
        segments = static_cast<int>(scriptProperties->getProperty("segments"));
    else
        segments = parameter != nullptr ? parameter->getNumSteps() : 0;
    horizontal = scriptProperties->hasProperty("horizontal")
                     ? static_cast<bool>(scriptProperties->getProperty("horizontal"))
                     : true;
    inverted = scriptProperties->hasProperty("inverted")
                   ? static_cast<bool>(scriptProperties->getProperty("inverted"))
                   : false;
    setBounds(scriptProperties->getProperty("x"), scriptProperties->getProperty("y"), width, height);
}

void JSSegmentedButton::reLookupImages()
{
    if (!scriptProperties->hasProperty("images"))
        return;
    const auto images = scriptProperties->getProperty("images");
    const auto copyOf = [&](const char* key)
    {
        auto* found =
            images.hasProperty(key) ? editor->lookupImage(images.getProperty(key, {}).toString()) : nullptr;
        return found != nullptr ? *found : EnhancedImage();
    };
    // Assigned even when the lookup fails, so a missing image replaces the earlier one with an
    // empty one.
    onImage = copyOf("on");
    offImage = copyOf("off");
}

void JSSegmentedButton::update(float value)
{
    // Adding a half before cutting off the fraction rounds values from 0 up: 1.4 gives 1 and 1.6
    // gives 2. The upper end is not checked here; paintButton() tests it.
    currentState = static_cast<int>(value + 0.5f);
    repaint();
}

void JSSegmentedButton::mouseDown(const juce::MouseEvent& event)
{
    // Once the menu is shown, the base class must not see the press, or the button would go down
    // as well.
    if (triggerContextMenu(event))
        return;
    juce::TextButton::mouseDown(event);
}

void JSSegmentedButton::mouseUp(const juce::MouseEvent& event)
{
    // A right button never selects, and never clicks.
    if (event.mods.isRightButtonDown())
        return;
    const auto at = event.getEventRelativeTo(this).getPosition();
    // Being inside keeps the index below the number of segments and rules out a division by zero.
    // With 3 segments on a width of 300, x = 99 gives 0, x = 100 gives 1 and x = 299 gives 2.
    if (at.x >= 0 && at.x < getWidth() && at.y >= 0 && at.y < getHeight())
    {
        // In 64 bits: a continuous parameter counts its steps as the largest int.
        const auto index = static_cast<int>(horizontal ? juce::int64(at.x) * segments / getWidth()
                                                       : juce::int64(at.y) * segments / getHeight());
        currentState = inverted ? segments - 1 - index : index;
        repaint();
    }
    // Also called for a release outside, so the button can leave its pressed state; the selection
    // is then unchanged.
    juce::TextButton::mouseUp(event);
}

void JSSegmentedButton::paintButton(juce::Graphics& g, bool, bool)
{
    // Nothing is drawn for a state past the last part, and the division below never sees zero
    // segments.
    if (currentState >= segments || segments <= 0)
        return;
    const int part = (horizontal ? getWidth() : getHeight()) / segments;
    // Scale and size are taken from the on image and used for both, so the off image has to match
    // it in size and resolution.
    const int scale = onImage.isDoubleResolution() ? 2 : 1;
    const int w = onImage.getLogicalWidth(), h = onImage.getLogicalHeight();
    // With 3 parts of 100 and state 0, the selected stretch starts at 0, or at 200 when inverted.
    const int offset = part * (inverted ? segments - currentState - 1 : currentState);
    const int length = horizontal ? w : h;
    // The three stretches along the button: off before the selected part, on, off after it.
    const struct
    {
        const EnhancedImage& image;
        int from, to;
    } stretches[] = {
        {offImage, 0, offset}, {onImage, offset, offset + part}, {offImage, offset + part, length}};
    for (const auto& s : stretches)
    {
        // A stretch is empty when the selected part touches that end, as the first one is at
        // offset 0.
        if (s.to <= s.from || !s.image.isValid())
            continue;
        // The source is the same stretch times the scale: 100 to 200 on the button reads pixels
        // 200 to 400 of a double-resolution image.
        const int size = s.to - s.from;
        if (horizontal)
            g.drawImage(s.image, s.from, 0, size, h, s.from * scale, 0, size * scale, h * scale);
        else
            g.drawImage(s.image, 0, s.from, w, size, 0, s.from * scale, w * scale, size * scale);
    }
}
