// The generic keyboard: its size and range, the key under a point, the velocity of a press, the
// requests a press and a drag make and their MIDI on channel 1 at the processor's next block,
// the dots of the host's notes, and a range that runs backwards.
#include "ControlTests.h"
#include "FakeEngine.h"
#include "JSKeyboard.h"
#include "platform/multi/IBlobAccess.h"

#include <gtest/gtest.h>

using namespace controltest;
using uitest::FixtureProcessor;

namespace
{
// The extra text is spliced in just before the closing brace, so it must be empty or begin with a
// comma. Each keyboard stands at 5, 6.
juce::String keyboard(const juce::String& extra)
{
    return addControl(R"({"type": "keyboard", "x": 5, "y": 6)" + extra + "}");
}

// The requested-key word's note and velocity.
std::pair<int, int> request(KeyboardStateManager& state)
{
    // One word carries both halves: the note in the low byte, the velocity above it. Note 36 at
    // velocity 127 is 127 * 256 + 36 = 32548.
    const int word = state.getRequestedKey();
    return {word & 0xFF, word >> 8};
}

class NoBlob final : public VombrixEngine::IBlobAccess
{
public:
    bool readBlob(void*, uint64_t, uint32_t) override { return false; }
};

// Captures the log lines of its life.
struct LogCapture final : juce::Logger
{
    // The logger is global and JUCE keeps only the pointer, so the destructor has to unset it
    // before this object goes. It sets none rather than the previous one, so captures must not be
    // nested.
    LogCapture() { juce::Logger::setCurrentLogger(this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger(nullptr); }
    void logMessage(const juce::String& message) override { lines.add(message); }
    juce::StringArray lines;
};
} // namespace

TEST(KeyboardControl, SizeRangeAndBlackKeysComeFromTheScriptOrTheirDefaults)
{
    FixtureProcessor processor;
    ControlsEditor defaults(processor, {keyboard("")});
    auto* k = defaults.first<JSKeyboard>();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->getBounds(), juce::Rectangle<int>(5, 6, 512, 64));
    EXPECT_EQ(k->getLowKey(), 36);
    EXPECT_EQ(k->getHighKey(), 96);
    // Both ends count, 96 - 36 + 1 = 61 keys, and black keys take a column as wide as the white
    // ones.
    EXPECT_FLOAT_EQ(k->getKeyWidth(), 512.0f / 61.0f);
    EXPECT_EQ(k->getBlackKeyHeight(), 42);
    EXPECT_TRUE(defaults.isTicked(k));

    ControlsEditor given(processor, {keyboard(R"(, "width": 240, "height": 90, "low_key": 60, "high_key": 83,
                                                  "black_height": 50)")});
    k = given.first<JSKeyboard>();
    EXPECT_EQ(k->getBounds(), juce::Rectangle<int>(5, 6, 240, 90));
    // 60 to 83 is 24 keys, so 240 pixels give 10 each.
    EXPECT_FLOAT_EQ(k->getKeyWidth(), 10.0f);
    EXPECT_EQ(k->getBlackKeyHeight(), 50);
    // A width alone is no size.
    ControlsEditor half(processor, {keyboard(R"(, "width": 240)")});
    EXPECT_EQ(half.first<JSKeyboard>()->getBounds().getWidth(), 512);
}

TEST(KeyboardControl, AHighKeyBelowTheLowKeyIsRefusedWithOneLogLine)
{
    FixtureProcessor processor;
    // It has to stand before the editor, because the refusals are logged while the controls are
    // built.
    LogCapture log;
    // The first pair is the narrowest refusal, one key below. The second gives no low key, so its
    // 20 is measured against the default 36.
    ControlsEditor editor(processor,
                          {keyboard(R"(, "low_key": 60, "high_key": 59)") + keyboard(R"(, "high_key": 20)")});
    // A refused keyboard is still a child of the editor, so both are collected here and must
    // answer queries without harm.
    std::vector<JSKeyboard*> keyboards;
    for (auto* child : editor.getChildren())
        if (auto* k = dynamic_cast<JSKeyboard*>(child))
            keyboards.push_back(k);
    ASSERT_EQ(keyboards.size(), 2u);
    for (auto* k : keyboards)
    {
        EXPECT_TRUE(k->getBounds().isEmpty());
        // With a key width of 0 no column can be worked out, so the lookup has to answer -1 even
        // for the origin.
        EXPECT_FLOAT_EQ(k->getKeyWidth(), 0.0f);
        bool black = false;
        EXPECT_EQ(k->getKeyAtMousePosition(0, 0, black), -1);
    }
    // One line per keyboard, and the queries above have added none.
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_EQ(log.lines[0],
              "Tromlek: a keyboard's high key 59 lies below its low key 60; the keyboard is left out");
    EXPECT_TRUE(log.lines[1].contains("high key 20 lies below its low key 36"));
}

TEST(KeyboardControl, FindsTheKeyUnderAPoint)
{
    FixtureProcessor processor;
    ControlsEditor editor(processor, {keyboard(R"(, "width": 240, "height": 90, "low_key": 60, "high_key": 83,
                                                   "black_height": 50)")});
    auto* k = editor.first<JSKeyboard>();
    // Columns are 10 pixels wide, so 10 to 19 belong to note 61. Its black key reaches down to row
    // 50 inclusive; below that the column is shared by the white neighbours, with 15 still going
    // to 60 and 16 to 62. The lookup does not stop at the high key: 245 gives 84, so callers must
    // check the range themselves.
    const struct
    {
        int x, y, note;
        bool black;
    } cases[] = {
        {0, 0, 60, false},    {9, 89, 60, false},
        {10, 10, 61, true},   {19, 50, 61, true}, // a black key's length
        {14, 51, 60, false},  {15, 51, 60, false},
        {16, 51, 62, false}, // below it: the side of the middle (15)
        {25, 80, 62, false},  {235, 5, 83, false},
        {239, 89, 83, false}, {245, 5, 84, false},
    };
    for (const auto& c : cases)
    {
        // Starts as the opposite of the expected answer, so a lookup that leaves the flag
        // unwritten fails.
        bool black = !c.black;
        EXPECT_EQ(k->getKeyAtMousePosition(c.x, c.y, black), c.note) << c.x << "," << c.y;
        EXPECT_EQ(black, c.black) << c.x << "," << c.y;
    }
}

TEST(KeyboardControl, APressRequestsItsNoteAtAVelocityFromHowFarDownTheKey)
{
    FixtureProcessor processor;
    auto& state = processor.getKeyboardStateManager();
    ControlsEditor editor(processor, {keyboard("")});
    auto* k = editor.first<JSKeyboard>();
    // The velocity falls by 126 over the height of the key that was hit, 64 for white and 42 for
    // black, so it stays at 1 or more within the key. Keys are about 8.39 wide here, which puts x
    // = 2 on note 36 and x = 10 on 37.
    const struct
    {
        float x, y;
        int note, velocity;
    } cases[] = {
        {2, 0, 36, 127},  // the top of a white key
        {2, 63, 36, 3},   // its bottom edge: 127 - 63 * 126 / 64
        {10, 41, 37, 4},  // the bottom of a black key: 127 - 41 * 126 / 42
        {10, 20, 37, 67}, // 127 - 20 * 126 / 42
        {2, 32, 36, 64},
    };
    for (const auto& c : cases)
    {
        press(*k, c.x, c.y);
        EXPECT_EQ(request(state), std::make_pair(c.note, c.velocity)) << c.x << "," << c.y;
        EXPECT_EQ(k->getClickedKey(), c.note);
        release(*k, c.x, c.y);
        // A word of 0 means no request. The clicked key needs -1 for that, since 0 is a valid note
        // number.
        EXPECT_EQ(state.getRequestedKey(), 0);
        EXPECT_EQ(k->getClickedKey(), -1);
    }
}

TEST(KeyboardControl, PressesAndDragsReachTheProcessorAsMidiOnChannelOne)
{
    FakeDialogs dialogs;
    // Declared before the processor, which is given its address, so that it outlives it.
    NoBlob blob;
    TestProcessor processor(std::make_unique<FakeEngine>(), dialogs, &blob);
    processor.initializeAllParameters();
    processor.prepareToPlay(44100.0, 64);
    ControlsEditor editor(processor, {keyboard(R"(, "width": 240, "height": 90, "low_key": 60, "high_key": 83,
                                                   "black_height": 50)")});
    auto* k = editor.first<JSKeyboard>();
    // The incoming MIDI is empty, so any note the engine receives comes from the on-screen
    // keyboard.
    const auto block = [&processor]
    {
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    };
    // Lists the status in hex and both data bytes in decimal, then clears the record, so each call
    // reports only what was sent since the last one. Status 90 is a note-on and 80 a note-off,
    // both on channel 1.
    const auto midi = [&processor]
    {
        juce::StringArray sent;
        for (const auto& call : processor.fake().only({"midi"}))
            sent.add(juce::String::toHexString(call.a) + " " + juce::String(call.b) + " " +
                     juce::String(call.c));
        processor.fake().calls.clear();
        return sent.joinIntoString(", ");
    };
    block();
    // Discards whatever the first block sent, so the comparisons below start from an empty record.
    midi();
    press(*k, 5, 0);
    block();
    EXPECT_EQ(midi(), "90 60 127");
    dragTo(*k, 5, 0, 8, 45); // within the same key: nothing
    block();
    EXPECT_EQ(midi(), "");
    dragTo(*k, 5, 0, 25, 45); // the next white key
    block();
    // The old note ends before the new one starts. The new velocity comes from the drag's own
    // height: 127 - 45 * 126 / 90 = 64.
    EXPECT_EQ(midi(), "80 60 64, 90 62 64");
    dragTo(*k, 5, 0, 300, 45); // beyond the high key: the last note keeps sounding
    block();
    EXPECT_EQ(midi(), "");
    // Letting go outside the range must still end 62, the last note started, or it would hang.
    release(*k, 300, 45);
    block();
    EXPECT_EQ(midi(), "80 62 64");
}

TEST(KeyboardControl, MarksTheHostsNotesWithinItsRangeAndFollowsTheirChanges)
{
    FixtureProcessor processor;
    auto& state = processor.getKeyboardStateManager();
    ControlsEditor editor(processor, {keyboard(R"(, "width": 240, "height": 90, "low_key": 60, "high_key": 83,
                                                   "black_height": 50)")});
    auto* k = editor.first<JSKeyboard>();
    const juce::Colour red(JSKeyboard::heldKeyColour), white(JSKeyboard::whiteKeyColour),
        dark(JSKeyboard::blackKeyColour);
    // A dot a key wide, standing on the key's end: white keys at 85 (90 - 2 * 10 + 5), black at 35.
    const auto dotOf = [](const juce::Image& shot, int note, bool black)
    { return shot.getPixelAt((note - 60) * 10 + 5, black ? 35 : 75); };

    auto shot = picture(*k);
    EXPECT_EQ(dotOf(shot, 62, false), white);
    EXPECT_EQ(dotOf(shot, 61, true), dark);
    // Column 15 belongs to the black key 61, but row 60 lies below its 50 pixels.
    EXPECT_EQ(shot.getPixelAt(15, 60), white); // white keys run under the black ones

    const int before = state.getChangeCounter();
    state.add(62);
    state.add(61);
    state.add(40); // outside the range: no dot anywhere
    // Only a difference is required, not a step of one per note.
    EXPECT_NE(state.getChangeCounter(), before);
    editor.timerCallback();
    shot = picture(*k);
    EXPECT_EQ(dotOf(shot, 62, false), red);
    EXPECT_EQ(dotOf(shot, 61, true), red);
    EXPECT_EQ(dotOf(shot, 64, false), white);
    // The mouse's own key is marked too.
    press(*k, 45, 80);
    // No tick runs between the press and this picture, so the mark must follow from the press
    // alone. Column 45 / 10 = 4 is note 64, unmarked just before.
    shot = picture(*k);
    EXPECT_EQ(dotOf(shot, 64, false), red);
    release(*k, 45, 80);
    state.removeAll();
}
