/*
 * Builds the step buttons of a scripted editor, with one class serving both directions through a
 * flag the factory functions set. The constructor reads the parameter's range, resolution and
 * value and hands what a step needs to a click listener; the button itself just keeps the reported
 * value and draws. applyProperties() turns the script's properties into images, bounds and text,
 * and paintButton() picks a look from whichever image pointers are set.
 */
#include "JSNextPrevButton.h"

#include "DSPParameter.h"
#include "ImageDrawing.h"
#include "PluginEditorBase.h"

Registrar JSNextPrevButton::registrarBackward("previous_button", JSNextPrevButton::createBackward);
Registrar JSNextPrevButton::registrarForward("next_button", JSNextPrevButton::createForward);

JSNextPrevButton::JSNextPrevButton(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter, bool backward)
    : JSControlBase(editor, properties, parameter), backward(backward)
{
    // Without a parameter the range is empty and the resolution 0: a click steps nothing.
    if (parameter != nullptr)
    {
        // Read before the listener is built below, because its constructor takes these values.
        minimum = parameter->getMinValue();
        maximum = parameter->getMaxValue();
        resolution = parameter->getResolution();
        value = parameter->currentUIValue();
    }
    listener = std::make_unique<JSNextPrevButtonListener>(editor->getValueUpdateCallback(), resolution,
                                                          backward, minimum, maximum);
    addListener(listener.get());
}

juce::Component* JSNextPrevButton::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                          DSPParameter* parameter, bool backward)
{
    auto* button = new JSNextPrevButton(editor, properties, parameter, backward);
    // Runs on the finished object, so that any virtual call it makes reaches this class's
    // overrides. The raw pointer then goes to the caller; nothing here keeps or deletes it.
    button->setup();
    return button;
}

juce::Component* JSNextPrevButton::createBackward(PluginEditorBase* editor, juce::DynamicObject* properties,
                                                  DSPParameter* parameter)
{
    return create(editor, properties, parameter, true);
}

juce::Component* JSNextPrevButton::createForward(PluginEditorBase* editor, juce::DynamicObject* properties,
                                                 DSPParameter* parameter)
{
    return create(editor, properties, parameter, false);
}

bool JSNextPrevButton::propertiesSane()
{
    return hasPlacementProperties() &&
           (scriptProperties->hasProperty("image_defines_control_size") || hasDimensionProperties());
}

void JSNextPrevButton::applyProperties()
{
    const auto& p = *scriptProperties;
    if (p.hasProperty("file_name_image"))
        image = editor->lookupImage(p.getProperty("file_name_image").toString());
    // A property the script leaves out reads as a void var, which converts to 0.
    int width = p.getProperty("width"), height = p.getProperty("height");
    if (image != nullptr && static_cast<bool>(p.getProperty("image_defines_control_size")))
    {
        // The logical size keeps a double-resolution image from doubling the button. If the image
        // was not found, the script's size stands.
        width = image->getLogicalWidth();
        height = image->getLogicalHeight();
    }
    setBounds(p.getProperty("x"), p.getProperty("y"), width, height);
    if (p.hasProperty("file_name_image_pressed"))
        pressedImage = editor->lookupImage(p.getProperty("file_name_image_pressed").toString());
    // A button with nothing but a strip is not registered, in line with reLookupImages() leaving
    // the strip alone.
    if (p.hasProperty("file_name_image") || p.hasProperty("file_name_image_pressed"))
        editor->registerRetinaEnabledControl(this);
    if (p.hasProperty("images"))
    {
        const auto images = p.getProperty("images");
        sprite = images.hasProperty("file_name_sprite")
                     ? editor->lookupImage(images.getProperty("file_name_sprite", {}).toString())
                     : nullptr;
        spriteFrames = images.hasProperty("sprite_frames")
                           ? static_cast<int>(images.getProperty("sprite_frames", 1))
                           : 1;
    }
    // Set even when images are named: if their lookup fails, paintButton() falls back to the text
    // button and needs it.
    setButtonText(p.hasProperty("text") ? p.getProperty("text").toString()
                                        : juce::String(backward ? "<" : ">"));
}

void JSNextPrevButton::reLookupImages()
{
    // The strip keeps the image of its first lookup.
    const auto& p = *scriptProperties;
    // Just the pointers are renewed; bounds taken from the earlier image stay.
    if (p.hasProperty("file_name_image"))
        image = editor->lookupImage(p.getProperty("file_name_image").toString());
    if (p.hasProperty("file_name_image_pressed"))
        pressedImage = editor->lookupImage(p.getProperty("file_name_image_pressed").toString());
}

// The strip wins over the other images. Without a pressed image the plain one also serves while
// down; with just a pressed image, the text button shows at rest and the image while held.
void JSNextPrevButton::paintButton(juce::Graphics& g, bool over, bool down)
{
    if (sprite != nullptr)
        ImageDrawing::drawFrame(g, *sprite, spriteFrames,
                                ImageDrawing::pushButtonFrame(over, down, spriteFrames), getLocalBounds());
    else if (down && pressedImage != nullptr)
        ImageDrawing::drawCentred(g, *pressedImage, getWidth(), getHeight());
    else if (image != nullptr)
        ImageDrawing::drawCentred(g, *image, getWidth(), getHeight());
    else
        juce::TextButton::paintButton(g, over, down);
}
