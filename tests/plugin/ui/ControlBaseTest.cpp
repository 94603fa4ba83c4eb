// The control base and its listeners: the base's sanity test, state triggers, colours, the
// adapters' values (combo box, value entry, stepping), actions, gestures, the MIDI-CC label and
// the link seam.
#include "JSActionListener.h"
#include "LinkOpener.h"
#include "OpenURLMouseListener.h"
#include "PluginTestSupport.h"
#include "UIFixtures.h"

#include <gtest/gtest.h>

using uitest::entry;
using uitest::FixtureEditor;
using uitest::FixtureProcessor;

namespace
{
// A bare control for the base's own rules.
class BareControl final : public juce::Component, public JSControlBase
{
public:
    using JSControlBase::JSControlBase;
    bool isTextual() override { return false; }
    void triggerUIStateChanges() override { ++triggers; }
    int triggers = 0;
};

// Wires its own listener to the editor's value-update callback, so selecting an item takes the
// same path as in a real editor: box, listener, callback, parameter.
class ComboControl final : public juce::ComboBox, public JSControlBase
{
public:
    ComboControl(PluginEditorBase* editor, DSPParameter* parameter)
        : JSControlBase(editor, new juce::DynamicObject(), parameter),
          listener(editor->getValueUpdateCallback())
    {
        // Ids start at 1 because JUCE keeps 0 for "nothing selected"; the listener has to undo
        // that offset.
        for (int i = 1; i <= 4; ++i)
            addItem("item " + juce::String(i), i);
        addListener(&listener);
    }
    bool isTextual() override { return false; }
    JSComboBoxListener listener;
};

// Reports the value it was built with instead of reading its parameter, so a test decides where
// the step starts from.
class StepControl final : public juce::TextButton, public JSControlBase, public IStepButton
{
public:
    StepControl(PluginEditorBase* editor, DSPParameter* parameter, float shown)
        : JSControlBase(editor, new juce::DynamicObject(), parameter), shown(shown)
    {
    }
    bool isTextual() override { return false; }
    float getValue() const override { return shown; }
    float shown;
};

// Records every value the editor would be handed.
struct Recorder
{
    std::vector<std::pair<int, float>> calls;
    // The returned function captures this recorder by pointer, so the recorder has to outlive
    // every listener that holds the callback.
    JSListenerBase::ValueUpdateCallback callback()
    {
        return [this](int index, float value) { calls.emplace_back(index, value); };
    }
};

// Runs posted work and completion callbacks at once, on the calling thread. A warning is therefore
// recorded before the call that caused it returns, and no test has to pump messages for it.
struct FakeDialogs final : IUserDialogs
{
    juce::StringArray warnings;
    void post(std::function<void()> work) override { work(); }
    void showWarning(const juce::String& title, const juce::String& text, Done done) override
    {
        warnings.add(title + "|" + text);
        if (done)
            done();
    }
    // Notices are not recorded, but the completion callback still runs, so a caller waiting for it
    // can go on.
    void showNotice(const juce::String&, const juce::String&, Done done) override
    {
        if (done)
            done();
    }
    void chooseFileToOpen(const juce::String&, const juce::String&, Chosen chosen) override
    {
        if (chosen)
            chosen({});
    }
    bool canChooseFiles() const override { return false; }
};

// Gives each test a fresh processor and editor. The processor is declared first because the editor
// refers to it: members are destroyed in reverse order, so the editor goes first.
class EditorFixture : public ::testing::Test
{
protected:
    FixtureProcessor processor;
    FixtureEditor editor{processor, {"JSObject.setProperties({\"width\": 800, \"height\": 600});"}};
};
} // namespace

// The first three rows show that any one of the three keys is enough, and that presence counts,
// not value: a false flag and four zeros still pass. The last three each leave something out: the
// key, then y, then height.
TEST(ControlBase, BaseSanityNeedsABindingKeyAndPlacementAndSize)
{
    const struct
    {
        const char* json;
        bool sane;
    } cases[] = {
        {R"({"param_identifier": "kit", "x": 1, "y": 2, "width": 3, "height": 4})", true},
        {R"({"ui_state_trigger": {}, "x": 1, "y": 2, "width": 3, "height": 4})", true},
        {R"({"no_default_listener": false, "x": 0, "y": 0, "width": 0, "height": 0})", true},
        {R"({"x": 1, "y": 2, "width": 3, "height": 4})", false},
        {R"({"param_identifier": "kit", "x": 1, "width": 3, "height": 4})", false},
        {R"({"param_identifier": "kit", "x": 1, "y": 2, "width": 3})", false},
    };
    for (const auto& c : cases)
    {
        // The null editor shows that the check depends on the properties alone.
        BareControl control(nullptr, entry(c.json));
        EXPECT_EQ(control.propertiesSane(), c.sane) << c.json;
    }
}

// Blank states are dropped and inner spaces become underscores, so " very hidden" ends as
// VERY_HIDDEN and "  " vanishes. The group is trimmed but keeps its case. The second row shows
// that the states are still stored when a blank group leaves the control without triggers.
TEST(ControlBase, StateTriggersAreTrimmedUpperCaseAndNeedAGroupAndAState)
{
    const struct
    {
        const char* json;
        bool triggers;
        const char* group;
        const char* states;
    } cases[] = {
        {R"({"group_name": " AboutOverlay ", "states": ["Visible", " very hidden", "  "]})", true,
         "AboutOverlay", "VISIBLE,VERY_HIDDEN"},
        {R"({"group_name": "   ", "states": ["Visible"]})", false, "", "VISIBLE"},
        {R"({"group_name": "Overlay", "states": ["", "   "]})", false, "Overlay", ""},
        {R"({"group_name": "Overlay"})", false, "Overlay", ""},
    };
    for (const auto& c : cases)
    {
        BareControl control(nullptr, new juce::DynamicObject());
        control.setupStateTriggers(juce::JSON::parse(c.json));
        EXPECT_EQ(control.hasStateTriggers(), c.triggers) << c.json;
        EXPECT_EQ(control.getTriggerGroup(), c.group) << c.json;
        EXPECT_EQ(control.getTriggerStates().joinIntoString(","), c.states) << c.json;
    }
}

// Six digits are taken as an opaque colour, so 3d8ba5 gets alpha ff. Eight digits carry their
// alpha in front: A331313A has alpha a3. Upper and lower case read alike.
TEST(ControlBase, ColoursFromHexText)
{
    EXPECT_EQ(JSControlBase::colourFromHex("3d8ba5"), juce::Colour(0xff3d8ba5));
    EXPECT_EQ(JSControlBase::colourFromHex("FF3d8ba5"), juce::Colour(0xff3d8ba5));
    EXPECT_EQ(JSControlBase::colourFromHex("CC15151F"), juce::Colour(0xcc15151f));
    EXPECT_EQ(JSControlBase::colourFromHex("A331313A").getAlpha(), 0xa3);
    EXPECT_EQ(JSControlBase::colourFromHex("00000000"), juce::Colour(0x00000000));
    BareControl control(nullptr, new juce::DynamicObject());
    control.setup();
    control.setHexColour(juce::Label::textColourId, "D8D8D9");
    EXPECT_EQ(control.findColour(juce::Label::textColourId), juce::Colour(0xffd8d8d9));
}

// Item id 3 becomes index 2, and on the parameter's 0 to 4 range that is 2 / 4 = 0.5 in the
// normalised value the host sees.
TEST_F(EditorFixture, ComboBoxSendsItsItemIdLessOne)
{
    auto* style = processor.parameter("kit");
    ComboControl box(&editor, style);
    // The synchronous notification makes the listener run inside this call; an asynchronous one
    // would still be waiting in the message queue when the value is checked.
    box.setSelectedId(3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(style->getValue(), 2.0f / 4.0f); // index 2 of 0..4
}

// The longest valid number at the start wins and the rest is ignored. An exponent without digits
// is not part of it, so "1e" gives 1, and "0x10" stops at the x and gives 0. A sign or a point
// alone is no number, and neither is "inf".
TEST(ValueInput, LeadingNumbers)
{
    const struct
    {
        const char* text;
        bool number;
        double value;
    } cases[] = {
        {"12.5 dB", true, 12.5}, {"  -3", true, -3.0}, {"+.5x", true, 0.5}, {"7.", true, 7.0},
        {"1e2Hz", true, 100.0},  {"1e", true, 1.0},    {"abc", false, 0},   {"", false, 0},
        {"-", false, 0},         {".", false, 0},      {"0x10", true, 0.0}, {"inf", false, 0},
    };
    for (const auto& c : cases)
    {
        // No row expects -1, so a call that reports a number without writing it is caught by the
        // comparison below.
        double value = -1;
        EXPECT_EQ(JSValueInputListener::leadingNumber(c.text, value), c.number) << c.text;
        if (c.number)
        {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}

// The rows build on one another, so their order matters: "letters" expects the -2 that the row
// before it left behind. 12.5 is above the range and ends at 6, and -40 is below it and ends at
// -6.
TEST_F(EditorFixture, ValueEntryIsClampedToTheRangeAndIgnoresText)
{
    auto* parameter = processor.parameter("special"); // -6 .. 6
    // A value field bound to the parameter, as a value input is.
    struct Field final : juce::TextEditor, JSControlBase
    {
        Field(PluginEditorBase* e, DSPParameter* p) : JSControlBase(e, new juce::DynamicObject(), p) {}
        bool isTextual() override { return false; }
    } input(&editor, parameter);
    JSValueInputListener listener(editor.getValueUpdateCallback(), parameter);
    const struct
    {
        const char* text;
        float expected;
    } cases[] = {{"12.5 st", 6.0f}, {"-2", -2.0f}, {"letters", -2.0f}, {" -40", -6.0f}, {"0.0", 0.0f}};
    for (const auto& c : cases)
    {
        // Setting the text without a change message leaves the return key call below as the only
        // thing that can move the parameter.
        input.setText(c.text, false);
        listener.textEditorReturnKeyPressed(input);
        EXPECT_FLOAT_EQ(parameter->currentUIValue(), c.expected) << c.text;
    }
}

// One step is the range divided by the resolution less one: 7 / (8 - 1) = 1, and 1 / (3 - 1) =
// 0.5. A step past either end lands on the opposite end, so 7 goes forward to 0 and 0 goes back to
// 7. A resolution of 1 would divide by zero; there the value stays where it is.
TEST_F(EditorFixture, SteppingWrapsAroundAtBothEnds)
{
    const struct
    {
        float minimum, maximum;
        int resolution;
        bool backward;
        float from, to;
    } cases[] = {
        {0, 7, 8, false, 7, 0}, {0, 7, 8, true, 0, 7},        {0, 7, 8, false, 3, 4},
        {0, 7, 8, true, 3, 2},  {0, 1, 3, false, 0, 0.5f},    {0, 1, 3, false, 0.5f, 1},
        {0, 1, 3, false, 1, 0}, {0, 1, 1, false, 0.5f, 0.5f}, // no step without two values
    };
    for (const auto& c : cases)
    {
        // stepFrom only calculates, so an empty callback is enough here.
        JSNextPrevButtonListener listener({}, c.resolution, c.backward, c.minimum, c.maximum);
        EXPECT_FLOAT_EQ(listener.stepFrom(c.from), c.to);
    }
    // A click hands the step to the value-update callback with the parameter's index.
    auto* style = processor.parameter("style"); // 0 .. 2, three steps
    Recorder recorder;
    JSNextPrevButtonListener next(recorder.callback(), 3, false, 0.0f, 2.0f);
    // The button shows 2, the top of the range, so the click has to wrap and hand over 0, whatever
    // the parameter itself holds.
    StepControl button(&editor, style, 2.0f);
    next.buttonClicked(&button);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].first, style->getParamIndexFromAllSources());
    EXPECT_FLOAT_EQ(recorder.calls[0].second, 0.0f);
}

// One listener serves both sliders, so what it sends depends on the control that called it. The
// unbound slider adds nothing to the recorder, yet both count one trigger.
TEST_F(EditorFixture, AdaptersSkipTheParameterOfAnUnboundControlButFireItsTrigger)
{
    Recorder recorder;
    JSSliderListener listener(recorder.callback());
    struct Knob final : juce::Slider, JSControlBase
    {
        Knob(PluginEditorBase* e, DSPParameter* p) : JSControlBase(e, new juce::DynamicObject(), p) {}
        bool isTextual() override { return false; }
        void triggerUIStateChanges() override { ++triggers; }
        int triggers = 0;
    } unbound(&editor, nullptr), bound(&editor, processor.parameter("reverb"));
    unbound.addListener(&listener);
    bound.addListener(&listener);
    // Both values differ from the slider's initial 0; JUCE sends no notification when the value
    // does not change.
    unbound.setValue(0.5, juce::sendNotificationSync);
    bound.setValue(0.25, juce::sendNotificationSync);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].first, processor.getParameterIndex("reverb"));
    EXPECT_FLOAT_EQ(recorder.calls[0].second, 0.25f);
    EXPECT_EQ(unbound.triggers, 1);
    EXPECT_EQ(bound.triggers, 1);
}

TEST_F(EditorFixture, MouseUpActionsFireOnlyStrictlyInsideTheControl)
{
    juce::StringArray fired;
    editor.getActionListener().addAction(
        "save", [&](JSControlBase*, juce::DynamicObject* action) { fired.add(action->getProperty("name")); },
        false);
    // Same name and same mouse-up flag as above, so this handler takes the place of the first. If
    // both were kept, the release inside would add two entries.
    editor.getActionListener().addAction(
        "save", [&](JSControlBase*, juce::DynamicObject*) { fired.add("replaced"); }, false);
    BareControl control(&editor, new juce::DynamicObject());
    control.setup();
    control.setBounds(10, 10, 40, 20);
    juce::DynamicObject::Ptr action = new juce::DynamicObject();
    action->setProperty("name", "save");
    editor.registerAction({{}, {}, &control}, action);
    juce::ModifierKeys none;
    // Hands the event straight to the action listener. Positions are relative to the control, so
    // its own place at 10, 10 plays no part and its edges lie at 0, 40 and 20.
    const auto release = [&](float x, float y)
    {
        juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, none, 0, 0, 0, 0, 0,
                               &control, &control, juce::Time(), {x, y}, juce::Time(), 1, false);
        editor.getActionListener().mouseUp(event);
    };
    release(0.0f, 10.0f);  // the left edge
    release(40.0f, 10.0f); // the right edge
    release(20.0f, 0.0f);  // the top edge
    EXPECT_TRUE(fired.isEmpty());
    release(1.0f, 1.0f);
    EXPECT_EQ(fired.joinIntoString(","), "replaced");
    control.removeMouseListener(&editor.getActionListener());
}

// The repeated grab and the repeated release must not reach the host: four calls leave exactly one
// begin and one end.
TEST_F(EditorFixture, GesturesOpenOnceAndCloseOnRelease)
{
    struct Gestures final : juce::AudioProcessorParameter::Listener
    {
        std::vector<bool> changes;
        void parameterValueChanged(int, float) override {}
        void parameterGestureChanged(int, bool starting) override { changes.push_back(starting); }
    } gestures;
    auto* parameter = processor.parameter("filter");
    parameter->addListener(&gestures);
    BareControl control(&editor, new juce::DynamicObject(), parameter);
    control.handleUserGrabsControl();
    control.handleUserGrabsControl();
    control.handleUserReleasesControl();
    control.handleUserReleasesControl();
    EXPECT_EQ(gestures.changes, (std::vector<bool>{true, false}));
    // A parameter the host does not see gets no gesture.
    auto* hidden = processor.parameter("phraseinque");
    hidden->addListener(&gestures);
    BareControl quiet(&editor, new juce::DynamicObject(), hidden);
    quiet.handleUserGrabsControl();
    quiet.handleUserReleasesControl();
    // Still the two entries from before, so neither call on the hidden parameter reached the
    // watcher.
    EXPECT_EQ(gestures.changes.size(), 2u);
    // The watcher is a local, while the parameters live in the fixture's processor and outlast it;
    // left registered, it would be a dangling pointer.
    parameter->removeListener(&gestures);
    hidden->removeListener(&gestures);
}

TEST_F(EditorFixture, AltClickResetGoesToTheDefault)
{
    auto* volume = processor.parameter("volume");
    // Moves the volume off its default first, so that the reset has something to undo. This call
    // takes the normalised value, while the check below reads the value in the parameter's own
    // units.
    volume->setValueNotifyingHost(0.1f);
    BareControl control(&editor, new juce::DynamicObject(), volume);
    control.resetToParamDefaultValue();
    EXPECT_FLOAT_EQ(volume->currentUIValue(), 630.0f);
}

TEST_F(EditorFixture, MidiCcLabelSitsAtTheControlsFootAndShowsTheController)
{
    auto* volume = processor.parameter("volume1");
    BareControl control(&editor, entry(R"({"param_info_label_offset_x": 0})"), volume);
    control.setup();
    control.setBounds(60, 544, 56, 72);
    editor.addAndMakeVisible(control);
    control.showCcAssignmentLabel();
    auto* label = control.getCcAssignmentLabel();
    ASSERT_NE(label, nullptr);
    // The label's bounds are in the editor's coordinates, not the control's. Its foot meets the
    // control's: 544 + 72 - 14 = 602.
    EXPECT_EQ(label->getBounds(), juce::Rectangle<int>(61, 602, 20, 14));
    EXPECT_EQ(label->getText(), "-");
    EXPECT_TRUE(label->isVisible());
    // The assignment is stored under the parameter's index, and the update call below then brings
    // the label from "-" to the controller number.
    processor.getMidiLearnManager().assign(volume->getParamIndexFromAllSources(), 7);
    control.updateCcAssignment();
    EXPECT_EQ(label->getText(), "7");
    // Narrow controls put it at their left edge, offsets move it.
    BareControl narrow(&editor, entry(R"({"param_info_label_offset_x": 3, "param_info_label_offset_y": -2})"),
                       volume);
    narrow.setup();
    narrow.setBounds(10, 10, 20, 10);
    editor.addAndMakeVisible(narrow);
    narrow.showCcAssignmentLabel();
    // The offsets add to the control's corner: 10 + 3 = 13 and 10 - 2 = 8. The control is 10 high
    // and the label 14, so here the label's place counts from the control's top.
    EXPECT_EQ(narrow.getCcAssignmentLabel()->getBounds(), juce::Rectangle<int>(13, 8, 20, 14));
}

TEST(LinkOpener, LinksGoThroughTheSeamAndFailuresSaySo)
{
    juce::StringArray opened;
    bool succeed = true;
    // The opener is shared by the whole process and captures locals by reference. It notes the
    // address before it answers, so failed attempts are listed too.
    LinkOpener::setOpener(
        [&](const juce::String& address)
        {
            opened.add(address);
            return succeed;
        });
    FakeDialogs dialogs;
    OpenURLMouseListener listener("https://zavu.example/PV-TOLLIS/en/manual", dialogs);
    juce::Component target;
    juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0, 0, 0, 0, 0, &target,
                           &target, juce::Time(), {}, juce::Time(), 1, false);
    listener.mouseUp(event);
    succeed = false;
    listener.setURL("mailto:support@zavu.example");
    listener.mouseUp(event);
    EXPECT_EQ(opened.joinIntoString(" "),
              "https://zavu.example/PV-TOLLIS/en/manual mailto:support@zavu.example");
    EXPECT_EQ(dialogs.warnings.joinIntoString("\n"),
              "Pulvaran TOLLIS|Could not open mailto:support@zavu.example");
    // An address read as an option of the opener never reaches it.
    succeed = true;
    listener.setURL("--help");
    listener.mouseUp(event);
    // The opener would have succeeded now, so the unchanged count shows that the address was
    // refused before reaching it. The refusal is still reported, as a second warning.
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(dialogs.warnings.size(), 2);
    // Takes the opener out again before the locals it refers to go out of scope.
    LinkOpener::setOpener({});
}

// An empty folder as the whole search path means that no xdg-open can be found, so the call has to
// report failure and no browser starts.
TEST(LinkOpener, TheDesktopOpenerNeedsXdgOpenOnThePath)
{
    const auto empty = plugintest::newTemporaryFolder("path-");
    const auto saved = juce::SystemStats::getEnvironmentVariable("PATH", {});
    setenv("PATH", empty.getFullPathName().toRawUTF8(), 1);
    // A non-fatal check, so that a failure still goes on to restore the path, which the whole
    // process shares.
    EXPECT_FALSE(LinkOpener::openWithDesktop("https://zavu.example/"));
    setenv("PATH", saved.toRawUTF8(), 1);
    empty.deleteRecursively();
}

// Handlers for press and release share a name but differ in the flag, so both are kept. A combo
// box selection fires them in that order, with no mouse event involved.
TEST_F(EditorFixture, AComboBoxFiresItsActionOnEverySelection)
{
    juce::StringArray fired;
    editor.getActionListener().addAction(
        "pick", [&](JSControlBase*, juce::DynamicObject*) { fired.add("down"); }, true);
    editor.getActionListener().addAction(
        "pick", [&](JSControlBase*, juce::DynamicObject*) { fired.add("up"); }, false);
    ComboControl box(&editor, nullptr);
    juce::DynamicObject::Ptr action = new juce::DynamicObject();
    action->setProperty("name", "pick");
    editor.registerAction({{}, {}, &box}, action);
    box.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(fired.joinIntoString(","), "down,up");
    box.removeListener(&editor.getActionListener());
}

// A toggle sends 1 when on and 0 when off. A segmented button sends its state unchanged, 3 as 3.0,
// without the combo box's offset.
TEST_F(EditorFixture, ToggleAndSegmentedAdaptersSendTheirState)
{
    Recorder recorder;
    struct Toggle final : juce::ToggleButton, JSControlBase
    {
        Toggle(PluginEditorBase* e, DSPParameter* p) : JSControlBase(e, new juce::DynamicObject(), p) {}
        bool isTextual() override { return false; }
    } toggle(&editor, processor.parameter("mute3"));
    struct Segments final : juce::TextButton, JSControlBase, ISegmentedButton
    {
        Segments(PluginEditorBase* e, DSPParameter* p) : JSControlBase(e, new juce::DynamicObject(), p) {}
        bool isTextual() override { return false; }
        int getCurrentState() override { return 3; }
    } segments(&editor, processor.parameter("kit"));
    JSToggleListener toggleListener(recorder.callback());
    JSSegmentedButtonListener segmentListener(recorder.callback());
    // The silent state change and the direct call to the listener give exactly one recorded value
    // for each state.
    toggle.setToggleState(true, juce::dontSendNotification);
    toggleListener.buttonClicked(&toggle);
    toggle.setToggleState(false, juce::dontSendNotification);
    toggleListener.buttonClicked(&toggle);
    segmentListener.buttonClicked(&segments);
    const std::vector<std::pair<int, float>> expected{{processor.getParameterIndex("mute3"), 1.0f},
                                                      {processor.getParameterIndex("mute3"), 0.0f},
                                                      {processor.getParameterIndex("kit"), 3.0f}};
    EXPECT_EQ(recorder.calls, expected);
}
