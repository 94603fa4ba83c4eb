/*
 * Keeps one state number for the bell and derives its clickability and picture from it.
 * applyProperties() places the button and looks up its images; setUpdateButtonState() stores a new
 * state, sets the enabled flag and asks for a repaint, in which paintButton() picks a strip frame
 * or, without a strip, a single image.
 */
#include "UpdateButton.h"

#include "EnhancedImage.h"
#include "ImageDrawing.h"
#include "PluginEditorBase.h"

Registrar JSCheckUpdateButton::registrar("update_button", JSCheckUpdateButton::create);

JSCheckUpdateButton::JSCheckUpdateButton(PluginEditorBase* editor, juce::DynamicObject* properties)
    : JSButtonStateTrigger(editor, properties)
{
    // The base's trigger already opens the notice's group on a click.
    setEnabled(false);
}

juce::Component* JSCheckUpdateButton::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                             DSPParameter*)
{
    auto* button = new JSCheckUpdateButton(editor, properties);
    button->setup();
    return button;
}

void JSCheckUpdateButton::applyProperties()
{
    reLookupImages();
    editor->registerRetinaEnabledControl(this);
    const auto& p = *scriptProperties;
    setBounds(p.getProperty("x"), p.getProperty("y"), p.getProperty("width"), p.getProperty("height"));
}

void JSCheckUpdateButton::reLookupImages()
{
    const auto images = scriptProperties->getProperty("images");
    const auto find = [&](const char* key) -> EnhancedImage* {
        return images.hasProperty(key) ? editor->lookupImage(images.getProperty(key, {}).toString())
                                       : nullptr;
    };
    activeImage = find("file_name_active");
    activePressedImage = find("file_name_active_pressed");
    disabledImage = find("file_name_disable");
    sprite = find("file_name_sprite");
    spriteFrames =
        images.hasProperty("sprite_frames") ? static_cast<int>(images.getProperty("sprite_frames", 1)) : 1;
}

void JSCheckUpdateButton::setUpdateButtonState(int state)
{
    // A first call with nothingKnown, the initial value, stops here, so the constructor has to
    // disable the button itself.
    if (state == buttonState)
        return;
    buttonState = state;
    setEnabled(state == noticeOpen || state == updateWaiting);
    repaint();
}

int JSCheckUpdateButton::frameForState(int state) noexcept
{
    // State numbers are not frame numbers: 0 gives frame 1, 1 gives frame 2, and 2 or an unknown
    // number gives frame 0.
    switch (state)
    {
    case noticeOpen:
        return 1;
    case updateWaiting:
        return 2;
    default:
        return 0;
    }
}

void JSCheckUpdateButton::paintButton(juce::Graphics& g, bool, bool)
{
    if (sprite != nullptr)
    {
        // The frame is held within the strip: with two frames, updateWaiting asks for 2 and gets
        // min(2, 1) = 1. A frame count of zero or less leads to frame 0.
        ImageDrawing::drawFrame(g, *sprite, spriteFrames,
                                std::min(frameForState(buttonState), std::max(1, spriteFrames) - 1),
                                getLocalBounds());
        return;
    }
    const auto* image = buttonState == noticeOpen      ? activeImage
                        : buttonState == updateWaiting ? activePressedImage
                                                       : disabledImage;
    // The whole pixel area is drawn into the logical size, so the two may differ.
    if (image != nullptr && image->isValid())
        g.drawImage(*image, 0, 0, image->getLogicalWidth(), image->getLogicalHeight(), 0, 0,
                    image->getWidth(), image->getHeight());
}
