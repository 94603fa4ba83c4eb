/*
 * Turns pointer positions into note requests and draws the keys from two sources: the note under
 * the mouse, kept here, and the held notes read from the shared keyboard state. A press or drag
 * maps the point to a note, stores it as the clicked key and hands it to the state with a
 * velocity; letting go sends 0. The timer compares the state's change counter with the last one
 * seen and repaints on a difference. Geometry has to be applied before hit testing or drawing,
 * since both rest on the key width computed there.
 */
#include "JSKeyboard.h"

#include "KeyboardStateManager.h"
#include "PluginEditorBase.h"

Registrar JSKeyboard::registrar("keyboard", JSKeyboard::create);

JSKeyboard::JSKeyboard(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter)
    : JSControlBase(editor, properties, parameter), keyboardState(&editor->getKeyboardStateManager(this))
{
    editor->registerAllwaysUpdateUIControl(this);
}

juce::Component* JSKeyboard::create(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter*)
{
    auto* keyboard = new JSKeyboard(editor, properties);
    keyboard->setup();
    return keyboard;
}

bool JSKeyboard::isBlackNote(int note) noexcept
{
    // The second modulo keeps negative notes in 0 to 11: -1 % 12 is -1 in C++, which becomes 11.
    const int pitchClass = ((note % 12) + 12) % 12;
    return pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10;
}

bool JSKeyboard::propertiesSane()
{
    if (!hasPlacementProperties())
        return false;
    // A key left out is checked against its default, so a "low_key" of 100 alone is refused
    // against the high key of 96.
    const int low = scriptProperties->getProperty("low_key").isVoid()
                        ? lowKey
                        : static_cast<int>(scriptProperties->getProperty("low_key"));
    const int high = scriptProperties->getProperty("high_key").isVoid()
                         ? highKey
                         : static_cast<int>(scriptProperties->getProperty("high_key"));
    if (high < low)
    {
        juce::Logger::writeToLog("Tromlek: a keyboard's high key " + juce::String(high) +
                                 " lies below its low key " + juce::String(low) +
                                 "; the keyboard is left out");
        return false;
    }
    return true;
}

void JSKeyboard::applyProperties()
{
    const auto& p = *scriptProperties;
    if (p.hasProperty("width") && p.hasProperty("height"))
    {
        width = p.getProperty("width");
        height = p.getProperty("height");
    }
    blackKeyHeight =
        p.hasProperty("black_height") ? static_cast<int>(p.getProperty("black_height")) : height * 2 / 3;
    if (p.hasProperty("low_key"))
        lowKey = p.getProperty("low_key");
    if (p.hasProperty("high_key"))
        highKey = p.getProperty("high_key");
    // Needs the final width and key range. The inclusive count is at least 1 once propertiesSane()
    // has passed; the defaults give 512 / 61, about 8.4 pixels.
    keyWidth = static_cast<float>(width) / static_cast<float>(highKey - lowKey + 1);
    setBounds(p.getProperty("x"), p.getProperty("y"), width, height);
}

int JSKeyboard::getKeyAtMousePosition(int x, int y, bool& isBlackKey)
{
    isBlackKey = false;
    if (!(keyWidth > 0.0f))
        return -1;
    const int column = static_cast<int>(static_cast<float>(x) / keyWidth);
    const int note = lowKey + column;
    if (!isBlackNote(note))
        return note;
    if (y > blackKeyHeight)
    {
        // Below a black key: the white key on the pointer's side of the column's middle.
        const int middle = static_cast<int>(keyWidth * (static_cast<float>(column) + 0.5f));
        // With keys 10 wide from note 36, x = 17 falls in column 1 (note 37, middle 15) and gives
        // 38, while x = 12 gives 36.
        return x > middle ? note + 1 : note - 1;
    }
    isBlackKey = true;
    return note;
}

void JSKeyboard::mouseDown(const juce::MouseEvent& event)
{
    mouseDrag(event);
}

void JSKeyboard::mouseDrag(const juce::MouseEvent& event)
{
    bool black = false;
    const auto position = event.getPosition();
    const int note = getKeyAtMousePosition(position.x, position.y, black);
    // Off the keyboard the last note keeps sounding.
    if (note == clickedKey || note < lowKey || note > highKey)
        return;
    // Moving within the same key returns above, so velocity is fixed where the pointer enters the
    // key.
    clickedKey = note;
    // The top of a key plays 127, its far end 1.
    const int length = black ? blackKeyHeight : height;
    // At length 64, y = 32 gives c = 63 and velocity 64. Velocity never drops below 1, which keeps
    // a press distinct from the 0 sent on release.
    const int c = length > 0 ? position.y * 126 / length : -1;
    const int velocity = c < 0 ? 127 : (c < 127 ? 127 - c : 1);
    keyboardState->setRequestedKey(note + velocity * 256);
    repaint();
}

void JSKeyboard::mouseUp(const juce::MouseEvent&)
{
    keyboardState->setRequestedKey(0);
    // Back to no key, so pressing the same note again counts as new.
    clickedKey = -1;
    repaint();
}

void JSKeyboard::timerCallback()
{
    const int count = keyboardState->getChangeCounter();
    if (count != lastChangeCount)
    {
        lastChangeCount = count;
        repaint();
    }
}

void JSKeyboard::paint(juce::Graphics& g)
{
    drawAllKeysUp(g);
    if (clickedKey >= 0)
        drawHeldKey(g, clickedKey);
    for (int i = keyboardState->getHeldCount() - 1; i >= 0; --i)
    {
        const int note = keyboardState->getHeldNote(i);
        if (note >= lowKey && note <= highKey && note != clickedKey)
            drawHeldKey(g, note);
    }
}

void JSKeyboard::drawAllKeysUp(juce::Graphics& g)
{
    g.fillAll(juce::Colour(whiteKeyColour));
    g.setColour(juce::Colour(blackKeyColour));
    for (int note = lowKey; note <= highKey; ++note)
        if (isBlackNote(note))
            g.fillRect(static_cast<float>(note - lowKey) * keyWidth, 0.0f, keyWidth,
                       static_cast<float>(blackKeyHeight));
}

void JSKeyboard::drawHeldKey(juce::Graphics& g, int note)
{
    g.setColour(juce::Colour(heldKeyColour));
    const float bottom = static_cast<float>(isBlackNote(note) ? blackKeyHeight : height);
    // A circle one key wide, its lower edge one key width above the key's bottom.
    g.fillEllipse(static_cast<float>(note - lowKey) * keyWidth, bottom - 2.0f * keyWidth, keyWidth, keyWidth);
}
