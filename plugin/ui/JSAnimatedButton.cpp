/*
 * Draws an on/off button as a frame sequence driven by a timer. The script properties give the
 * frames and the stepping rules; after that, update() sets the toggle state and timerCallback()
 * moves currentFrame according to it. Painting only reads currentFrame, so the two meet in that
 * one field. The number of steps comes from the script and not from the number of frames, so the
 * two can differ.
 */
#include "JSAnimatedButton.h"

#include "DSPParameter.h"
#include "ImageDrawing.h"
#include "PluginEditorBase.h"

Registrar JSAnimatedButton::registrar("animated_button", JSAnimatedButton::create);

JSAnimatedButton::JSAnimatedButton(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter)
    : JSControlBase(editor, properties, parameter), listener(editor->getValueUpdateCallback())
{
    // The triggers are set up before the first update() below, because update() also announces the
    // button's UI state.
    if (scriptProperties->hasProperty("ui_state_trigger"))
        setupStateTriggers(scriptProperties->getProperty("ui_state_trigger"));
    addListener(&listener);
    if (parameter != nullptr)
        JSAnimatedButton::update(parameter->currentUIValue());
}

juce::Component* JSAnimatedButton::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                          DSPParameter* parameter)
{
    auto* button = new JSAnimatedButton(editor, properties, parameter);
    // Called on the finished object: during the base's constructor the overrides of this class
    // could not be reached yet.
    button->setup();
    return button;
}

bool JSAnimatedButton::propertiesSane()
{
    const auto& p = *scriptProperties;
    if (!hasPlacementProperties() ||
        !(p.hasProperty("image_defines_control_size") || hasDimensionProperties()))
        return false;
    const auto* names = p.getProperty("file_names").getArray();
    // A list of names counts only when it has an entry; otherwise an "images" entry or a step
    // count must be there. A button with a step count alone is accepted and has no frames to draw.
    return (names != nullptr && !names->isEmpty()) || p.hasProperty("images") ||
           p.hasProperty("num_animation_steps");
}

std::vector<EnhancedImage> JSAnimatedButton::buildFrames()
{
    std::vector<EnhancedImage> list;
    const auto& p = *scriptProperties;
    // An image that is not found becomes an empty frame and is not left out, so the frames after
    // it keep their indices; drawing an empty frame does nothing.
    const auto copyOf = [this](const juce::String& name)
    {
        auto* found = editor->lookupImage(name);
        return found != nullptr ? *found : EnhancedImage();
    };
    // The mere presence of "file_names" decides: even when it is empty or no array, the other two
    // ways are not tried.
    if (p.hasProperty("file_names"))
    {
        if (const auto* names = p.getProperty("file_names").getArray())
            for (const auto& name : *names)
                list.push_back(copyOf(name.toString()));
        return list;
    }
    if (!p.hasProperty("images"))
        return list;
    const auto images = p.getProperty("images");
    const int count =
        images.hasProperty("sprite_frames") ? static_cast<int>(images.getProperty("sprite_frames", 0)) : 0;
    if (images.hasProperty("file_name_sprite"))
    {
        auto* sprite = editor->lookupImage(images.getProperty("file_name_sprite", {}).toString());
        // The bounds come first because the frames are cut to the control's height. With a height
        // of 40 and a double-resolution strip, a frame is 80 pixels high and frame 3 starts at
        // pixel 240.
        setBounds(p.getProperty("x"), p.getProperty("y"), p.getProperty("width"), p.getProperty("height"));
        const bool twin = sprite != nullptr && sprite->isDoubleResolution();
        const int frameHeight = getHeight() * (twin ? 2 : 1);
        for (int k = 0; k < count; ++k)
        {
            if (sprite == nullptr || !sprite->isValid() || frameHeight <= 0)
                list.emplace_back();
            else
                list.emplace_back(
                    sprite->getImage().getClippedImage({0, k * frameHeight, sprite->getWidth(), frameHeight}),
                    twin);
        }
    }
    else if (images.hasProperty("file_name_initial") && images.hasProperty("file_extension"))
    {
        const int digits = images.hasProperty("number_of_index_digits")
                               ? static_cast<int>(images.getProperty("number_of_index_digits", 5))
                               : 5;
        const auto initial = images.getProperty("file_name_initial", {}).toString();
        const auto extension = images.getProperty("file_extension", {}).toString();
        // With the initial "led_", the extension "png" and 5 digits, frame 7 is looked up as
        // "led_00007.png".
        for (int k = 0; k < count; ++k)
            list.push_back(copyOf(initial + juce::String(k).paddedLeft('0', digits) + "." + extension));
    }
    return list;
}

void JSAnimatedButton::applyProperties()
{
    const auto& p = *scriptProperties;
    frames = buildFrames();
    // The stop and repeat settings belong to "images" and are not read beside a list of names;
    // such a button keeps the defaults, and when it is turned off and not bi-directional it stays
    // on its current frame.
    if (p.hasProperty("images") && !p.hasProperty("file_names"))
    {
        const auto images = p.getProperty("images");
        stopBehaviour = images.getProperty("stop_animation_behaviour", {}).toString();
        if (stopBehaviour == "index")
            stopFrame = images.getProperty("stop_animation_image_index", 0);
        else if (stopBehaviour == "slowstop")
        {
            slowStopStart = images.getProperty("slowstop_animation_image_beginning", 0);
            slowStopEnd = images.getProperty("slowstop_animation_image_end", 0);
        }
        if (images.hasProperty("repeat_from_index"))
            repeatFrom = images.getProperty("repeat_from_index", 0);
    }
    if (p.hasProperty("animation_delay_ms"))
        stepPeriodMs = p.getProperty("animation_delay_ms");
    if (p.hasProperty("num_animation_steps"))
        stepCount = p.getProperty("num_animation_steps");
    if (p.getProperty("animate_type").toString() == "bi_directional")
        biDirectional = true;
    loop = p.hasProperty("loop") ? static_cast<bool>(p.getProperty("loop")) : true;
    // The timer runs whether the button is on or off, since winding down and running backwards
    // happen while it is off.
    startTimer(stepPeriodMs);

    int width = p.getProperty("width"), height = p.getProperty("height");
    if (static_cast<bool>(p.getProperty("image_defines_control_size")))
    {
        // Without a first frame there is no size to take: the control keeps the one it has.
        width = frames.empty() ? getWidth() : frames.front().getLogicalWidth();
        height = frames.empty() ? getHeight() : frames.front().getLogicalHeight();
    }
    setBounds(p.getProperty("x"), p.getProperty("y"), width, height);
    editor->registerRetinaEnabledControl(this);
}

void JSAnimatedButton::reLookupImages()
{
    frames = buildFrames();
}

void JSAnimatedButton::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    // Unsigned: the counter wraps after 49 days, and so does the difference.
    if (now - lastStepTime < static_cast<juce::uint32>(stepPeriodMs))
        return;
    const bool on = getToggleState();
    if (on || biDirectional)
    {
        lastStepTime = now;
        // With 4 steps and a repeat index of 1, a looping button shows 0, 1, 2, 3, 1, 2, 3.
        // Running backwards, a loop goes from 0 to the last step and carries on; without a loop it
        // rests at 0.
        currentFrame += on ? 1 : -1;
        if (currentFrame < 0)
        {
            currentFrame = loop ? stepCount - 1 : 0;
            if (loop)
                repaint();
        }
        else if (currentFrame >= stepCount)
        {
            currentFrame = loop ? repeatFrom : stepCount - 1;
            if (loop)
                repaint();
        }
        else
            repaint();
        return;
    }
    // Off and one-way: a slow stop winds down one frame per tick, whatever the step period.
    if (stopBehaviour == "slowstop")
        currentFrame = currentFrame > slowStopEnd ? currentFrame - 1 : slowStopEnd;
    // With a slow stop from 8 to 5 the ticks give 7, 6, 5 and then stay at 5. A frame already
    // below the end jumps up to it.
    repaint();
}

void JSAnimatedButton::update(float value)
{
    // No notification is sent, so a value arriving here does not go back out through the button's
    // own listener as if it were a click.
    setToggleState(value >= 0.5f, juce::dontSendNotification);
    if (!getToggleState())
    {
        // Any other stop behaviour leaves the frame where the animation had got to.
        if (stopBehaviour == "index")
            currentFrame = stopFrame;
        else if (stopBehaviour == "slowstop")
            currentFrame = slowStopStart;
    }
    triggerUIStateChanges();
    repaint();
}

void JSAnimatedButton::triggerUIStateChanges()
{
    if (!hasStateTriggers())
        return;
    const auto& states = getTriggerStates();
    // The second state stands for on and the first for off; with a single state, both announce
    // that one.
    const auto& state = getToggleState() && states.size() > 1 ? states[1] : states[0];
    editor->getUIStateChangeCallback()(getTriggerGroup(), state, true);
}

void JSAnimatedButton::mouseDown(const juce::MouseEvent& event)
{
    // The context menu gets its chance first, with any mouse button. Only a left press goes
    // further, and with Alt held it resets the parameter without reaching the toggle, so it does
    // not switch the button as well.
    const bool menuShown = triggerContextMenu(event);
    if (!event.mods.isLeftButtonDown())
        return;
    if (event.mods.isAltDown())
        resetToParamDefaultValue();
    else if (!menuShown)
        juce::ToggleButton::mouseDown(event);
}

void JSAnimatedButton::paintButton(juce::Graphics& g, bool, bool)
{
    // A step beyond the last frame paints nothing: with 10 frames and 12 steps, steps 10 and 11
    // are blank.
    if (currentFrame >= 0 && currentFrame < static_cast<int>(frames.size()))
        ImageDrawing::drawCentred(g, frames[static_cast<size_t>(currentFrame)], getWidth(), getHeight());
}
