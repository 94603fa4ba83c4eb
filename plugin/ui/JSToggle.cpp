/*
 * Runs an on/off button whose state flows both ways: clicks reach the parameter through the
 * listener, and update() brings parameter changes back without notifying, so they are not sent
 * again. The images are raw pointers looked up in the editor's cache, fetched in applyProperties
 * and again in reLookupImages. Painting picks among them by toggle state and mouse press,
 * preferring separate on and off images to the sprite and the sprite to the framework's drawing.
 */
#include "JSToggle.h"

#include "DSPParameter.h"
#include "ImageDrawing.h"
#include "PluginEditorBase.h"

Registrar JSToggle::registrar("toggle", JSToggle::create);

JSToggle::JSToggle(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter)
    : JSControlBase(editor, properties, parameter), listener(editor->getValueUpdateCallback())
{
    if (scriptProperties->hasProperty("ui_state_trigger"))
        setupStateTriggers(scriptProperties->getProperty("ui_state_trigger"));
    addListener(&listener);
    // The listener is already attached here, so the starting state is set silently; a notification
    // would send the parameter its own value back. Exactly 0.5 counts as on.
    if (parameter != nullptr)
        setToggleState(parameter->getValue() >= 0.5f, juce::dontSendNotification);
}

juce::Component* JSToggle::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                  DSPParameter* parameter)
{
    auto* toggle = new JSToggle(editor, properties, parameter);
    toggle->setup();
    return toggle;
}

bool JSToggle::propertiesSane()
{
    // A size is needed from one of two sources: the images, or an explicit width and height.
    return hasPlacementProperties() &&
           (scriptProperties->hasProperty("image_defines_control_size") || hasDimensionProperties());
}

void JSToggle::lookUpImages()
{
    const auto images = scriptProperties->getProperty("images");
    // A key the script leaves out yields null, which the painting and sizing code test for.
    const auto find = [&](const char* key) -> EnhancedImage* {
        return images.hasProperty(key) ? editor->lookupImage(images.getProperty(key, {}).toString())
                                       : nullptr;
    };
    onImage = find("file_name_on");
    offImage = find("file_name_off");
    onPressedImage = find("file_name_on_pressed");
    offPressedImage = find("file_name_off_pressed");
    sprite = find("file_name_sprite");
}

void JSToggle::applyProperties()
{
    setTriggeredOnMouseDown(true);
    // Within one parent, the framework lets only one button of a radio group be on: switching one
    // on switches its siblings with the same id off.
    if (scriptProperties->hasProperty("radio_group"))
        setRadioGroupId(static_cast<int>(scriptProperties->getProperty("radio_group")));
    if (scriptProperties->getProperty("images").isObject())
    {
        lookUpImages();
        // Registered only when there are images, since only those have double-resolution twins to
        // change over to.
        editor->registerRetinaEnabledControl(this);
    }
    // This comes after the constructor's state and replaces it. Only a value of 1 means on; 0 or 2
    // means off.
    if (scriptProperties->hasProperty("initial_value"))
        setToggleState(static_cast<int>(scriptProperties->getProperty("initial_value")) == 1,
                       juce::dontSendNotification);

    int width = 0, height = 0;
    // Its presence is what counts, whatever its value.
    if (scriptProperties->hasProperty("image_defines_control_size"))
    {
        if (sprite != nullptr)
        {
            width = sprite->getLogicalWidth();
            // The sprite stacks its two frames, so a 40 by 60 sheet makes a 40 by 30 button.
            // Without any image the size stays 0 by 0.
            height = sprite->getLogicalHeight() / 2;
        }
        else if (auto* image = onImage != nullptr ? onImage : offImage)
        {
            width = image->getLogicalWidth();
            height = image->getLogicalHeight();
        }
    }
    else
    {
        width = scriptProperties->getProperty("width");
        height = scriptProperties->getProperty("height");
    }
    setBounds(scriptProperties->getProperty("x"), scriptProperties->getProperty("y"), width, height);
}

void JSToggle::reLookupImages()
{
    if (scriptProperties->hasProperty("images"))
        lookUpImages();
}

void JSToggle::paintButton(juce::Graphics& g, bool over, bool down)
{
    auto* on = onImage;
    auto* off = offImage;
    if (down)
    {
        // A missing pressed variant falls back to the normal image, so the button does not vanish
        // while held.
        on = onPressedImage != nullptr ? onPressedImage : onImage;
        off = offPressedImage != nullptr ? offPressedImage : offImage;
    }
    if (on != nullptr || off != nullptr)
    {
        // With only one of the two images present, the other state draws nothing; it does not fall
        // through to the sprite.
        if (auto* image = getToggleState() ? on : off)
            ImageDrawing::drawCentred(g, *image, getWidth(), getHeight());
        return;
    }
    if (sprite != nullptr)
    {
        ImageDrawing::drawFrame(g, *sprite, 2, getToggleState() ? 0 : 1, getLocalBounds());
        return;
    }
    juce::ToggleButton::paintButton(g, over, down);
}

void JSToggle::mouseDown(const juce::MouseEvent& event)
{
    // The context menu gets the event first, whichever button was pressed. When it opens, the
    // press must not toggle the button as well.
    const bool menuShown = triggerContextMenu(event);
    if (!event.mods.isLeftButtonDown())
        return;
    if (event.mods.isAltDown())
        // The parameter goes back to its default; the toggle follows it on the next update.
        resetToParamDefaultValue();
    else if (!menuShown)
        juce::ToggleButton::mouseDown(event);
}

void JSToggle::update(float value)
{
    setToggleState(value >= 0.5f, juce::dontSendNotification);
    // The silent state change above notifies nobody, so the state group is switched explicitly.
    triggerUIStateChanges();
}

void JSToggle::triggerUIStateChanges()
{
    if (!hasStateTriggers())
        return;
    const auto& states = getTriggerStates();
    // With states "a" and "b", on selects "b" and off selects "a"; with "a" alone, both select
    // "a".
    const auto& state = getToggleState() && states.size() > 1 ? states[1] : states[0];
    editor->getUIStateChangeCallback()(getTriggerGroup(), state, true);
}

void JSToggle::setPersistedValue(const juce::var& value)
{
    // getValueToPersist stores a bool, so a value of another type is ignored and the current state
    // kept.
    if (value.isBool())
        setToggleState(static_cast<bool>(value), juce::dontSendNotification);
}
