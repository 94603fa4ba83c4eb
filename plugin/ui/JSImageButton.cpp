/*
 * Draws a clickable picture that follows the mouse state. applyProperties() collects the image
 * names from the script and reLookupImages() turns them into pointers into the editor's cache,
 * once at setup and again whenever it is called later. paintButton() only picks among those
 * pointers, and a strip of frames takes precedence over single images.
 */
#include "JSImageButton.h"

#include "ImageDrawing.h"
#include "PluginEditorBase.h"

Registrar JSImageButton::registrar("image_button", JSImageButton::create);

JSImageButton::JSImageButton(PluginEditorBase* editor, juce::DynamicObject* properties)
    : JSControlBase(editor, properties), identifier(scriptProperties->getProperty("identifier").toString())
{
    setComponentID(identifier);
    addListener(&listener);
}

juce::Component* JSImageButton::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                       DSPParameter*)
{
    // Whatever parameter the script names, an image button changes none.
    auto* button = new JSImageButton(editor, properties);
    button->setup();
    return button;
}

bool JSImageButton::propertiesSane()
{
    return hasPlacementProperties() &&
           (scriptProperties->hasProperty("image_defines_control_size") || hasDimensionProperties()) &&
           (scriptProperties->hasProperty("file_name_image") || scriptProperties->hasProperty("images"));
}

void JSImageButton::applyProperties()
{
    const auto& p = *scriptProperties;
    setButtonText(p.getProperty("text").toString());
    // Missing sizes read as 0 here. This has to run before reLookupImages(), which may replace the
    // size with that of the image.
    setBounds(p.getProperty("x"), p.getProperty("y"), p.getProperty("width"), p.getProperty("height"));
    if (p.hasProperty("identifier"))
        setComponentID(identifier);
    if (p.hasProperty("file_name_image"))
    {
        imageName = p.getProperty("file_name_image").toString();
        editor->registerRetinaEnabledControl(this);
    }
    // A missing key gives an empty name, for which reLookupImages() uses the normal image.
    pressedImageName = p.getProperty("file_name_image_pressed").toString();
    hoveredImageName = p.getProperty("file_name_image_hovered").toString();
    const auto images = p.getProperty("images");
    if (images.hasProperty("file_name_sprite"))
    {
        spriteName = images.getProperty("file_name_sprite", {}).toString();
        spriteFrames = images.hasProperty("sprite_frames")
                           ? static_cast<int>(images.getProperty("sprite_frames", 1))
                           : 1;
        editor->registerRetinaEnabledControl(this);
    }
    // Last, because it needs all the names read above.
    reLookupImages();
}

void JSImageButton::reLookupImages()
{
    const auto find = [this](const juce::String& name)
    { return name.isEmpty() ? nullptr : editor->lookupImage(name); };
    image = find(imageName);
    // The fallback goes by name, not by result: a pressed name that is given but not found leaves
    // null here, and paintButton() then falls back to the hovered or normal image.
    pressedImage = find(pressedImageName.isNotEmpty() ? pressedImageName : imageName);
    hoveredImage = find(hoveredImageName.isNotEmpty() ? hoveredImageName : imageName);
    sprite = find(spriteName);
    // The place stays the script's; a double-resolution twin has the same size in points.
    if (image != nullptr && static_cast<bool>(scriptProperties->getProperty("image_defines_control_size")))
        setSize(image->getLogicalWidth(), image->getLogicalHeight());
}

void JSImageButton::paintButton(juce::Graphics& g, bool over, bool down)
{
    if (sprite != nullptr)
    {
        ImageDrawing::drawFrame(g, *sprite, spriteFrames,
                                ImageDrawing::pushButtonFrame(over, down, spriteFrames), getLocalBounds());
        return;
    }
    // Pressed is tested before hovered, as the mouse is usually over the button while it is held
    // down. With no image at all nothing is drawn.
    auto* shown = image;
    if (down && pressedImage != nullptr)
        shown = pressedImage;
    else if (over && hoveredImage != nullptr)
        shown = hoveredImage;
    if (shown != nullptr)
        ImageDrawing::drawCentred(g, *shown, getWidth(), getHeight());
}
