/*
 * A push button that stands for one UI state of a group and has no parameter. The constructor
 * takes the group and state from the script and gives them, with the editor's state change
 * callback, to a listener on the button. applyProperties() then sets text, place and look, and
 * ends in reLookupImages(), which can be called again whenever the pictures have to be fetched
 * anew. paintButton() picks one of three looks from what was found: a strip, separate pictures, or
 * text alone.
 */
#include "JSButtonStateTrigger.h"

#include "EnhancedImage.h"
#include "ImageDrawing.h"
#include "PluginEditorBase.h"

Registrar JSButtonStateTrigger::registrar("state_trigger_button", JSButtonStateTrigger::create);

JSButtonStateTrigger::JSButtonStateTrigger(PluginEditorBase* editor, juce::DynamicObject* properties)
    : JSControlBase(editor, properties), identifier(scriptProperties->getProperty("identifier").toString())
{
    setComponentID(identifier);
    const auto trigger = scriptProperties->getProperty("ui_state_trigger");
    groupName = trigger.getProperty("group_name", {}).toString();
    // Without a state there is no listener, and a click announces nothing.
    if (const auto* states = trigger.getProperty("states", {}).getArray();
        states != nullptr && !states->isEmpty())
    {
        // A state written "filter page" reaches the listener as "FILTER_PAGE"; the group name is
        // passed on as written.
        stateName = states->getFirst().toString().replaceCharacter(' ', '_').toUpperCase();
        listener = std::make_unique<JSButtonStateTriggerListener>(editor->getUIStateChangeCallback(),
                                                                  groupName, stateName);
        addListener(listener.get());
    }
}

// The parameter is left unnamed and dropped, as this control is bound to none.
juce::Component* JSButtonStateTrigger::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                              DSPParameter*)
{
    auto* button = new JSButtonStateTrigger(editor, properties);
    button->setup();
    return button;
}

bool JSButtonStateTrigger::propertiesSane()
{
    const auto& p = *scriptProperties;
    if (!p.hasProperty("ui_state_trigger") || !hasPlacementProperties() || !hasDimensionProperties())
        return false;
    const auto trigger = p.getProperty("ui_state_trigger");
    const auto* states = trigger.getProperty("states", {}).getArray();
    // Exactly one state is required, because a click can announce only one. Pictures are optional,
    // but width and height are needed even when the image defines the size.
    return trigger.hasProperty("group_name") && states != nullptr && states->size() == 1;
}

void JSButtonStateTrigger::applyProperties()
{
    const auto& p = *scriptProperties;
    setButtonText(p.getProperty("text").toString());
    setBounds(p.getProperty("x"), p.getProperty("y"), p.getProperty("width"), p.getProperty("height"));
    if (p.hasProperty("file_name_image"))
    {
        image = editor->lookupImage(p.getProperty("file_name_image").toString());
        // Only the size is replaced, so the position set above stays. When the image is not found,
        // the script's width and height remain in force.
        if (image != nullptr && static_cast<bool>(p.getProperty("image_defines_control_size")))
            setSize(image->getLogicalWidth(), image->getLogicalHeight());
    }
    if (p.hasProperty("file_name_image_pressed"))
        pressedImage = editor->lookupImage(p.getProperty("file_name_image_pressed").toString());
    if (p.hasProperty("file_name_image_hovered"))
        hoveredImage = editor->lookupImage(p.getProperty("file_name_image_hovered").toString());
    if (p.hasProperty("file_name_image") || p.hasProperty("file_name_image_pressed"))
        editor->registerRetinaEnabledControl(this);
    if (p.hasProperty("images"))
        editor->registerRetinaEnabledControl(this);
    if (p.hasProperty("border_size"))
        borderSize = p.getProperty("border_size");
    // The font size counts only together with a font that was found; otherwise the font member
    // stays as it was.
    if (p.hasProperty("font"))
        if (auto* found = editor->lookupFont(p.getProperty("font").toString()))
        {
            font = *found;
            if (p.hasProperty("font_size"))
                font.setHeight(static_cast<float>(p.getProperty("font_size")));
        }
    if (p.hasProperty("textColor"))
        textColour = colourFromHex(p.getProperty("textColor").toString());
    if (p.hasProperty("textColorPressed"))
        pressedTextColour = colourFromHex(p.getProperty("textColorPressed").toString());
    if (p.hasProperty("button_without_background"))
        withoutBackground = p.getProperty("button_without_background");
    // Any other value, or none, leaves the justification unchanged.
    const auto textJustification = p.getProperty("text_justification").toString();
    if (textJustification == "centered")
        justification = juce::Justification::centred;
    else if (textJustification == "left")
        // Left and at the top: the framework would centre a text with no vertical placement.
        justification = juce::Justification(juce::Justification::left | juce::Justification::top);
    // The strip and its frame count are read nowhere else, so without this call a button with
    // "images" would have no strip to draw.
    reLookupImages();
}

void JSButtonStateTrigger::reLookupImages()
{
    const auto& p = *scriptProperties;
    // Only pointers are kept here, and a failed lookup leaves a null one, which the painting
    // checks for. The control's size is not touched, even if the new image has another size.
    if (p.hasProperty("file_name_image"))
        image = editor->lookupImage(p.getProperty("file_name_image").toString());
    if (p.hasProperty("file_name_image_pressed"))
        pressedImage = editor->lookupImage(p.getProperty("file_name_image_pressed").toString());
    if (p.hasProperty("file_name_image_hovered"))
        hoveredImage = editor->lookupImage(p.getProperty("file_name_image_hovered").toString());
    if (p.hasProperty("images"))
    {
        const auto images = p.getProperty("images");
        sprite = images.hasProperty("file_name_sprite")
                     ? editor->lookupImage(images.getProperty("file_name_sprite", {}).toString())
                     : nullptr;
        // Without a frame count the whole strip is one frame, shown in every button state.
        spriteFrames = images.hasProperty("sprite_frames")
                           ? static_cast<int>(images.getProperty("sprite_frames", 1))
                           : 1;
    }
}

void JSButtonStateTrigger::paintButton(juce::Graphics& g, bool over, bool down)
{
    // A strip outranks the other looks, and returning here means that neither text nor outline is
    // drawn over it. In a strip of 2 frames, a pressed button shows frame 1, the same as a hovered
    // one.
    if (sprite != nullptr)
    {
        ImageDrawing::drawFrame(g, *sprite, spriteFrames,
                                ImageDrawing::pushButtonFrame(over, down, spriteFrames), getLocalBounds());
        return;
    }
    // With no picture at all, the button has the framework's own look, or bare text when the
    // script asks for no background. The pressed text colour is used only in that bare form.
    if (image == nullptr && pressedImage == nullptr && hoveredImage == nullptr)
    {
        if (!withoutBackground)
        {
            juce::TextButton::paintButton(g, over, down);
            return;
        }
        g.setFont(font);
        g.setColour(down ? pressedTextColour : textColour);
        g.drawText(getButtonText(), getLocalBounds(), justification, true);
        return;
    }
    g.setFont(font);
    // A pressed button never shows the hovered picture: without a pressed one it falls back to the
    // normal image. If that is missing too, only the outline and the text are drawn.
    if (down && pressedImage != nullptr)
        ImageDrawing::drawCentred(g, *pressedImage, getWidth(), getHeight());
    else if (over && !down && hoveredImage != nullptr)
        ImageDrawing::drawCentred(g, *hoveredImage, getWidth(), getHeight());
    else if (image != nullptr)
        ImageDrawing::drawCentred(g, *image, getWidth(), getHeight());
    // The outline takes whatever colour the context holds; the text colour comes after it.
    if (borderSize > 0)
        g.drawRect(getLocalBounds(), borderSize);
    g.setColour(textColour);
    g.drawText(getButtonText(), getLocalBounds(), justification, true);
}
