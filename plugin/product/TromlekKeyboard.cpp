/*
 * Turns mouse positions into notes and paints a two-part keyboard from images and lamps placed by
 * fixed tables. A drag passes note and velocity to the shared keyboard state and may select a
 * one-shot instrument in the processor; update() and checkSoloStates() turn parameter values into
 * stored state and ask for a repaint. Painting also steers the blink: drawKey() sets queuedKey and
 * starts or stops the timer, whose ticks request a small repaint of one lamp. Lookups in the
 * drawing tables need hasPlace() to have passed first.
 */
#include "TromlekKeyboard.h"

#include "DSPParameter.h"
#include "EnhancedImage.h"
#include "KeyboardStateManager.h"
#include "PluginEditorBase.h"
#include "TromlekAudioProcessor.h"

Registrar TromlekKeyboard::registrar("tromlek_keyboard", TromlekKeyboard::create);

// The keyboard's own pixel space, x from its left edge: each octave block starts at its offset,
// and within it a semitone's key ends (for detection) or starts (for drawing) at these places.
const std::array<int, 11> TromlekKeyboard::octOffset = {0, 0, 0, 0, 288, 426, 714, 1000, 1000, 1000, 1000};
const std::array<int, 13> TromlekKeyboard::keyDetectOffsetTop = {0,   24,  47,  72,  95,  120, 144,
                                                                 167, 192, 211, 240, 264, 1000};
// Below the black keys each black semitone repeats its neighbour's edge and so has no width: at 40
// the search goes from index 0 straight to index 2.
const std::array<int, 13> TromlekKeyboard::keyDetectOffsetBot = {0,   40,  40,  80,  80,  120, 160,
                                                                 160, 208, 208, 248, 248, 1000};
const std::array<int, 13> TromlekKeyboard::keyUpDrawOffset = {0,   24,  48,  72,  96,  120, 144,
                                                              168, 192, 216, 240, 264, 1000};
const std::array<int, 13> TromlekKeyboard::keyDrawOffset = {0,   24,  40,  72,  80,  120, 144,
                                                            160, 192, 204, 240, 248, 1000};

namespace
{
constexpr int firstTableNote = 36;
constexpr int styleBase = 24; // the first style key's distance from the low key

// Gives null for an unknown name, so each user of a stored parameter pointer has to test it.
DSPParameter* parameterNamed(PluginProcessorBase& processor, const juce::String& key)
{
    const int index = processor.getParameterIndex(key);
    return index >= 0 ? processor.getDSPParameter(index) : nullptr;
}

// Each component must lie in 0 to 255, since the cast keeps just the low eight bits.
juce::Colour rgba(int r, int g, int b, int a)
{
    return juce::Colour(static_cast<juce::uint8>(r), static_cast<juce::uint8>(g), static_cast<juce::uint8>(b),
                        static_cast<juce::uint8>(a));
}

struct LampColours
{
    juce::Colour frame, rim, light;
};

// Three nested rectangles, each inset by one pixel, so the order frame, rim, light matters. For x
// = 450 the light covers 455 to 468.
void fillLamp(juce::Graphics& g, int x, const LampColours& c)
{
    g.setColour(c.frame);
    g.fillRect(x + 3, 2, 18, 6);
    g.setColour(c.rim);
    g.fillRect(x + 4, 3, 16, 4);
    g.setColour(c.light);
    g.fillRect(x + 5, 4, 14, 2);
}
} // namespace

TromlekKeyboard::TromlekKeyboard(PluginEditorBase* editor, juce::DynamicObject* properties,
                                 DSPParameter* parameter)
    : JSKeyboard(editor, properties, parameter),
      tromlekProcessor(dynamic_cast<TromlekAudioProcessor*>(&editor->getProcessor()))
{
    reLookupImages();
    editor->registerRetinaEnabledControl(this);
    auto& processor = editor->getProcessor();
    // Index 0 is a parameter like any other.
    queuedPhrase = parameterNamed(processor, "phraseinque");
    // Names count from 1 and slots from 0: "solo1" goes to slot 0, which belongs to note 36.
    for (int n = 1; n <= numInstruments; ++n)
    {
        soloParameters[static_cast<size_t>(n - 1)] = parameterNamed(processor, "solo" + juce::String(n));
        soloStateParameters[static_cast<size_t>(n - 1)] =
            parameterNamed(processor, "solostate" + juce::String(n));
    }
    checkSoloStates();
    if (parameter != nullptr)
        update(parameter->currentUIValue());
}

TromlekKeyboard::~TromlekKeyboard()
{
    stopTimer(blinkTimer);
}

juce::Component* TromlekKeyboard::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                         DSPParameter* parameter)
{
    // setup() runs once construction is complete, so virtual calls made from it reach this class's
    // overrides. The caller receives the bare pointer.
    auto* keyboard = new TromlekKeyboard(editor, properties, parameter);
    keyboard->setup();
    return keyboard;
}

void TromlekKeyboard::applyProperties()
{
    JSKeyboard::applyProperties();
    // Read for completeness; the geometry is the tables'.
    if (scriptProperties->hasProperty("black_width"))
        blackWidth = scriptProperties->getProperty("black_width");
    if (scriptProperties->hasProperty("white_width"))
        whiteWidth = scriptProperties->getProperty("white_width");
}

bool TromlekKeyboard::isBlackIndex(int n) noexcept
{
    if (n < 0)
        return false;
    // The mask covers 0 to 31 and the modulo the rest. Both are needed because update() passes
    // style numbers up to 34.
    if (n < 32)
        return ((blackKeyMask >> n) & 1u) != 0;
    const int s = n % 12;
    return s == 1 || s == 3 || s == 6 || s == 8 || s == 10;
}

// Guards the table lookups. Note 30 would give (30 - 36) % 12 = -6, a huge index once cast to
// size_t; the last test keeps note / 12 within octOffset.
bool TromlekKeyboard::hasPlace(int note) const noexcept
{
    return note >= lowKey && note <= highKey && note >= firstTableNote &&
           note / 12 < static_cast<int>(octOffset.size());
}

// Requires hasPlace(note). Note 61 is in octave 5 at semitone 1, so x = 426 + 24 = 450.
int TromlekKeyboard::keyX(int note) noexcept
{
    return octOffset[static_cast<size_t>(note / 12)] +
           keyUpDrawOffset[static_cast<size_t>((note - firstTableNote) % 12)];
}

int TromlekKeyboard::focusX(int note) noexcept
{
    return octOffset[static_cast<size_t>(note / 12)] +
           keyDrawOffset[static_cast<size_t>((note - firstTableNote) % 12)];
}

void TromlekKeyboard::reLookupImages()
{
    keyDarkPressed = editor->lookupImage("Key Dark Pressed.png");
    keyDarkNormal = editor->lookupImage("Key Dark Normal.png");
    keyLightPressed = editor->lookupImage("Key Light Pressed.png");
    keyLightNormal = editor->lookupImage("Key Light Normal.png");
    // Slot 12 holds the upper C's own picture, so each row has 13 entries rather than 12.
    for (const auto& [row, first, last] :
         {std::tuple{&styleFocus, "C3", "C4"}, std::tuple{&instrumentFocus, "C1", "C2"}})
    {
        const juce::String kind = row == &styleFocus ? " Style Fokused.png" : " Instrument Fokused.png";
        const char* names[13] = {first, "#", "D", "#", "H", "F", "#", "G", "#", "A", "#", "H", last};
        for (size_t i = 0; i < 13; ++i)
            (*row)[i] = editor->lookupImage(names[i] + kind);
    }
}

int TromlekKeyboard::getKeyAtMousePosition(int x, int y, bool& isBlackKey)
{
    isBlackKey = false;
    int start = 0, first = 0;
    if (x >= 714)
        start = 714, first = 72;
    else if (x >= 426)
        start = 426, first = 60;
    else if (x >= 288)
        start = 288, first = 48;
    else if (x >= 0)
        start = 0, first = 36;
    else
        return -1;
    const int d = x - start;
    // This can only happen in the last block, as the others end where the next begins: x = 1002 is
    // 288 past 714 and hits no key.
    if (d > 287)
        return -1;
    const auto& table = y < blackKeyHeight ? keyDetectOffsetTop : keyDetectOffsetBot;
    // The first edge to the right of d decides. At x = 450, d is 24: in the upper part this passes
    // edge 24 and gives 61, lower down it is under 40 and gives 60.
    for (int i = 0; i < 12; ++i)
        if (d < table[static_cast<size_t>(i + 1)])
        {
            isBlackKey = isBlackIndex(i);
            return first + i;
        }
    return -1;
}

int TromlekKeyboard::lastOneShotKey() const
{
    return tromlekProcessor != nullptr ? tromlekProcessor->getLastOneShotKeyPressed() : -1;
}

void TromlekKeyboard::mouseDrag(const juce::MouseEvent& event)
{
    bool black = false;
    const auto position = event.getPosition();
    const int note = getKeyAtMousePosition(position.x, position.y, black);
    // Moving within one key does not request it again. Leaving the keyboard returns here too, so
    // clickedKey keeps its last note.
    if (note == clickedKey || note < lowKey || note > highKey)
        return;
    clickedKey = note;
    const int length = black ? blackKeyHeight : height;
    // The top of a key plays loudest: y = 0 gives 127, half way gives c = 63 and velocity 64, and
    // the bottom gives 1. Positions above the key and a zero length also give 127 or stay within
    // range.
    const int c = length > 0 ? position.y * 126 / length : -1;
    const int velocity = c < 0 ? 127 : (c < 127 ? 127 - c : 1);
    // The note sits in the low byte and the velocity above it: note 60 at velocity 64 becomes 60 +
    // 64 * 256 = 16444.
    keyboardState->setRequestedKey(note + velocity * 256);
    if (tromlekProcessor != nullptr && note != tromlekProcessor->getLastOneShotKeyPressed() &&
        note >= lowKey && note <= lowKey + numInstruments - 1)
        tromlekProcessor->setLastOneShotKeyPressed(note);
    repaint();
}

void TromlekKeyboard::update(float value)
{
    if (value < 0.0f)
    {
        selectedStyle = extraStyle = -1;
        repaint();
        return;
    }
    int r = static_cast<int>(value + 0.5f);
    // Values from 24 up wrap in steps of 11 into 24 to 34, so 35 becomes 24.
    if (r >= 24)
        r = (r - 24) % 11 + 24;
    // A black style is kept beside the white one, and both are drawn pressed; a white style clears
    // it. After 4 then 6, selectedStyle is 4 and extraStyle is 6; another 4 removes the 6.
    if (isBlackIndex(r))
    {
        if (r == extraStyle)
            return;
        extraStyle = r;
    }
    else
    {
        if (r == selectedStyle && extraStyle == -1)
            return;
        extraStyle = -1;
        selectedStyle = r;
    }
    repaint();
}

void TromlekKeyboard::checkSoloStates()
{
    // An instrument without the parameter keeps its bit clear.
    for (int n = 0; n < numInstruments; ++n)
        if (auto* state = soloStateParameters[static_cast<size_t>(n)])
            soloStates.setBit(n, static_cast<int>(state->currentUIValue()) != 0);
    const int count = soloStates.countNumberOfSetBits();
    if (count != soloCount)
    {
        soloCount = count;
        repaint();
    }
}

bool TromlekKeyboard::queuedPhraseNegative() const
{
    // The cast truncates toward zero, so a value counts as negative from -1 down; a missing
    // parameter does not.
    return queuedPhrase != nullptr && static_cast<int>(queuedPhrase->currentUIValue()) < 0;
}

void TromlekKeyboard::stopBlink()
{
    // -1 has no place, so neither a late tick nor a lamp repaint draws anything for it.
    queuedKey = -1;
    lampOnlyRepaintPending = false;
    stopTimer(blinkTimer);
}

void TromlekKeyboard::timerCallback(int timerID)
{
    if (timerID != blinkTimer)
        return;
    blinkPhase = !blinkPhase;
    if (!hasPlace(queuedKey))
        return;
    lampOnlyRepaintPending = true;
    repaint(keyX(queuedKey) + 4, 4, 14, 2);
}

void TromlekKeyboard::drawAtPointSize(juce::Graphics& g, const EnhancedImage* image, int x, int y)
{
    if (image == nullptr || !image->isValid())
        return;
    // Maps all the image's pixels onto its logical size, so an image with twice the pixels keeps
    // its place and extent.
    g.drawImage(*image, x, y, image->getLogicalWidth(), image->getLogicalHeight(), 0, 0, image->getWidth(),
                image->getHeight());
}

void TromlekKeyboard::drawKeyNormal(juce::Graphics& g, int note)
{
    if (!hasPlace(note) || (note >= 52 && note <= 59))
        return;
    const bool black = isBlackIndex((note - firstTableNote) % 12);
    drawAtPointSize(g, black ? keyDarkNormal : keyLightNormal, keyX(note), 0);
}

void TromlekKeyboard::drawKey(juce::Graphics& g, int note)
{
    if (!hasPlace(note))
        return;
    const int s = (note - firstTableNote) % 12;
    const bool black = isBlackIndex(s);
    // Picks the focus picture: 36 gives 0, 48 gives 12 (the upper C), and 49 gives 13, which folds
    // to 1.
    int j = (note - firstTableNote) % 24;
    if (j > 12)
        j %= 12;
    const auto& row = note < lowKey + styleBase ? instrumentFocus : styleFocus;
    if (note > 59 || note == lastOneShotKey())
        drawAtPointSize(g, row[static_cast<size_t>(j)], focusX(note), 31);
    drawAtPointSize(g, black ? keyDarkPressed : keyLightPressed, keyX(note), 0);
    drawIndicator(g, note, true, false, black);

    if (note <= 59)
        return;
    if (queuedPhrase == nullptr || static_cast<int>(queuedPhrase->currentUIValue()) < 0)
    {
        stopBlink();
        return;
    }
    // With style 4 drawn and 7 queued, queuedKey is 67 and differs from note 64, so the blink
    // runs. Once style 7 is drawn itself, the notes match and the blink stops.
    queuedKey = 60 + static_cast<int>(queuedPhrase->currentUIValue());
    if (note != queuedKey)
    {
        // Starting a running timer again would restart its interval, and frequent paints could
        // then hold back the blink.
        if (!isTimerRunning(blinkTimer))
            startTimer(blinkTimer, 100);
        return;
    }
    stopBlink();
}

void TromlekKeyboard::drawHeldKey(juce::Graphics& g, int note)
{
    if (note >= 52 && note <= 59)
        return;
    // Style keys light up by selection, not by being held, so of the notes above the lower range
    // just highKey passes.
    if (note == highKey || (note >= lowKey && note <= lowKey + styleBase - 1))
        drawKey(g, note);
}

void TromlekKeyboard::drawIndicator(juce::Graphics& g, int note, bool isDown, bool blink, bool black)
{
    if (!hasPlace(note))
        return;
    // In the dark phase of a blink the rim and light become fully transparent, while the faint
    // frame is still drawn.
    const int lit = (!blink || blinkPhase) ? 255 : 0;
    LampColours c;
    if (!isDown)
        c = {rgba(255, 255, 255, black ? 10 : 102), rgba(41, 41, 49, lit), rgba(61, 61, 67, lit)};
    else if (note > 59)
        c = {rgba(255, 92, 244, black ? 40 : 81), rgba(41, 41, 49, lit), rgba(255, 92, 244, lit)};
    else
        c = {rgba(0, 238, 255, black ? 40 : 81), rgba(41, 41, 49, lit), rgba(0, 238, 255, lit)};
    fillLamp(g, keyX(note), c);
}

void TromlekKeyboard::drawWhiteKeyIndicatorTollis(juce::Graphics& g, int note, bool isDown, bool blink)
{
    drawIndicator(g, note, isDown, blink, false);
}

void TromlekKeyboard::drawBlackKeyIndicatorTollis(juce::Graphics& g, int note, bool isDown, bool blink)
{
    drawIndicator(g, note, isDown, blink, true);
}

void TromlekKeyboard::drawSoloIndicator(juce::Graphics& g)
{
    for (int note = firstTableNote; note < firstTableNote + numInstruments; ++note)
    {
        if (!hasPlace(note))
            continue;
        const int n = note - 35;
        const auto* soloParameter = soloParameters[static_cast<size_t>(n - 1)];
        const int solo = soloParameter != nullptr ? static_cast<int>(soloParameter->currentUIValue()) : -1;
        const bool state = soloStates[n - 1];
        const bool black = isBlackIndex((note - firstTableNote) % 12);
        // State set with solo at 0 leaves the ordinary lamp showing. State set otherwise gives
        // orange, and a clear state gives the red lamp whatever solo says.
        if (state && solo == 0)
            continue;
        const auto c = state ? LampColours{rgba(255, 133, 51, black ? 40 : 102), rgba(49, 46, 41, 255),
                                           rgba(255, 133, 51, 255)}
                             : LampColours{rgba(255, 0, 102, black ? 61 : 81), rgba(49, 46, 41, 255),
                                           rgba(255, 0, 102, 255)};
        fillLamp(g, keyX(note), c);
    }
}

void TromlekKeyboard::drawAllKeysUp(juce::Graphics& g)
{
    // Needed here as well as in drawKey(), which is not reached when no style is selected.
    if (queuedPhraseNegative())
        stopBlink();
    for (const auto& [from, to] : {std::pair{60, 83}, std::pair{36, 51}})
        for (int note = from; note <= to; ++note)
        {
            drawKeyNormal(g, note);
            drawIndicator(g, note, false, false, isBlackIndex((note - firstTableNote) % 12));
        }
    if (selectedStyle != -1)
        drawKey(g, lowKey + styleBase + selectedStyle);
    if (extraStyle != -1)
        drawKey(g, lowKey + styleBase + extraStyle);
}

void TromlekKeyboard::paint(juce::Graphics& g)
{
    // A tick asks for a strip 14 wide, which passes this width test. A wider clip needs the keys
    // as well and takes the full path below.
    if (lampOnlyRepaintPending && g.getClipBounds().getWidth() <= 23)
    {
        lampOnlyRepaintPending = false;
        if (hasPlace(queuedKey))
            drawIndicator(g, queuedKey, true, queuedKey > 59,
                          isBlackIndex((queuedKey - firstTableNote) % 12));
        if (queuedPhraseNegative())
            stopBlink();
        return;
    }
    JSKeyboard::paint(g);
    // A restored key outside the one-shot keys has no place: nothing is drawn for it.
    if (const int key = lastOneShotKey(); key >= lowKey && key <= lowKey + numInstruments - 1)
        drawKey(g, key);
    // Comes last so that its lamps cover those drawn with the keys.
    drawSoloIndicator(g);
}
