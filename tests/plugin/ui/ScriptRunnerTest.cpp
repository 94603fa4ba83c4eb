// The UI script runner: what "setProperties", "addUIStateGroup" and "addControl" leave behind,
// how names are matched, and what a failing or endless script leaves (nothing).
#include "UIFixtures.h"

#include <gtest/gtest.h>

using uitest::FixtureEditor;
using uitest::FixtureProcessor;

namespace
{
// Returns the first control with this id, or nullptr if there is none. Some callers use the result
// without a check, so the id they ask for must belong to a control that was really made.
const juce::Component* findById(const std::vector<jsUIControl>& controls, const juce::String& id)
{
    for (const auto& record : controls)
        if (record.control->getComponentID() == id)
            return record.control;
    return nullptr;
}
} // namespace

TEST(ScriptRunner, GlobalPropertiesAreLowerCasedAndTheFirstValueWins)
{
    FixtureProcessor processor;
    // The set sorts scripts by their text, and "J" comes before "z". The otherwise pointless
    // assignment at the start of the second script is what makes it run last, so its width of 10
    // comes too late.
    FixtureEditor editor(processor, {"JSObject.setProperties({\"width\": 400, \"Height\": 300});\n"
                                     "JSObject.setProperties({\"height\": 900, \"HOST_MARGIN_Y\": 20});",
                                     // A second script: runs after the first (set order) and loses too.
                                     "z = 1; JSObject.setProperties({\"width\": 10});"});
    const auto& properties = editor.getGlobalProperties();
    EXPECT_EQ(static_cast<int>(properties.at("width")), 400);
    EXPECT_EQ(static_cast<int>(properties.at("height")), 300);
    EXPECT_EQ(static_cast<int>(properties.at("host_margin_y")), 20);
    // Only the lower-case key is stored, and looking up the script's own spelling finds nothing.
    EXPECT_EQ(properties.count("Height"), 0u);
    // The recorded properties also reach the editor itself: it takes its size and host margin from
    // them during construction.
    EXPECT_EQ(editor.getWidth(), 400);
    EXPECT_EQ(editor.getHeight(), 300);
    EXPECT_EQ(editor.getHostMargin(), 20);
}

TEST(ScriptRunner, StateNamesAreUpperCaseWithUnderscoresAndGroupsMustComeFirst)
{
    FixtureProcessor processor;
    // The order of these calls matters. "early" names a group that does not exist yet, so it joins
    // none. The second "Panel" is ignored, and "panel" adds nothing because its states are no
    // array. "late" joins the group, while "wrong" does not, since group names keep their case and
    // "PANEL" is not "Panel".
    FixtureEditor editor(processor, {R"(
        JSObject.addControl({"type": "fixture_box", "component_id": "early", "x": 0, "y": 0, "width": 5,
            "height": 5, "ui_state_group": {"name": "Panel", "visible_in_states": ["Very Visible"]}});
        JSObject.addUIStateGroup({"name": "Panel", "states": ["Hidden", "Very Visible", "hidden"]});
        JSObject.addUIStateGroup({"name": "Panel", "states": ["Other"]});
        JSObject.addUIStateGroup({"name": "panel", "states": "not an array"});
        JSObject.addControl({"type": "fixture_box", "component_id": "late", "x": 0, "y": 0, "width": 5,
            "height": 5, "ui_state_group": {"name": "Panel", "visible_in_states": ["very visible", "Nowhere"]}});
        JSObject.addControl({"type": "fixture_box", "component_id": "wrong", "x": 0, "y": 0, "width": 5,
            "height": 5, "ui_state_group": {"name": "PANEL", "visible_in_states": ["HIDDEN"]}});
    )"});
    const auto& groups = editor.getUIStateGroups();
    ASSERT_EQ(groups.size(), 1u);
    const auto& panel = groups.at("Panel");
    ASSERT_EQ(panel.states.size(), 2u); // a repeated state is one state; the first declaration wins
    EXPECT_EQ(panel.states[0].name, "HIDDEN");
    EXPECT_EQ(panel.states[1].name, "VERY_VISIBLE");
    // "wrong" asked for HIDDEN, but in a group that was never declared, so nothing is listed here.
    EXPECT_TRUE(panel.states[0].components.empty());
    // "very visible" is normalised to VERY_VISIBLE and matches, whereas "Nowhere" matches no state
    // and is passed over.
    ASSERT_EQ(panel.states[1].components.size(), 1u);
    EXPECT_EQ(panel.states[1].components[0], findById(editor.getUnboundControls(), "late"));
    // The first state is the initial one.
    EXPECT_TRUE(findById(editor.getUnboundControls(), "early")->isVisible());
    // "late" is listed under VERY_VISIBLE alone, and the group starts in HIDDEN, so it begins
    // invisible. "early" belongs to no group and keeps its visibility.
    EXPECT_FALSE(findById(editor.getUnboundControls(), "late")->isVisible());
}

TEST(ScriptRunner, EntriesAreMatchedExactlyAndUnknownTypesSkipped)
{
    FixtureProcessor processor;
    // Three of these calls make a control: the box with id 42 and the two knobs. The key "Type" is
    // not "type", although the value "Fixture_Box" is normalised before it is looked up. Reading
    // JSObject.addControl into a variable calls nothing.
    FixtureEditor editor(processor, {R"(
        JSObject.addControl({"Type": "fixture_box", "x": 0, "y": 0, "width": 5, "height": 5});
        JSObject.addControl({"type": "no_such_control", "x": 0, "y": 0, "width": 5, "height": 5});
        JSObject.addControl({"x": 0, "y": 0});
        JSObject.addControl("not an object");
        JSObject.addControl();
        JSObject.addControl({"type": "Fixture_Box", "component_id": 42, "x": 1, "y": 2, "width": 3, "height": 4});
        var other = JSObject.addControl;
        JSObject.addControl({"type": "fixture_knob", "param_identifier": "no_such_parameter", "x": 0, "y": 0,
            "width": 5, "height": 5});
        JSObject.addControl({"type": "fixture_knob", "param_identifier": "filter", "x": 0, "y": 0,
            "width": 5, "height": 5});
    )"});
    ASSERT_EQ(editor.getUnboundControls().size(), 1u);
    // The numeric id in the script becomes the text "42".
    EXPECT_EQ(editor.getUnboundControls()[0].control->getComponentID(), "42");
    EXPECT_EQ(editor.getUnboundControls()[0].control->getBounds(), juce::Rectangle<int>(1, 2, 3, 4));
    // A key that names no parameter gives no parameter, and the control lies under index -1.
    const auto& bound = editor.getBoundControls();
    // Both knobs count as bound because they name a parameter, even the one whose name is unknown.
    // The box names none and lies in the unbound list instead.
    ASSERT_EQ(bound.size(), 2u);
    ASSERT_EQ(bound.count(-1), 1u);
    EXPECT_EQ(dynamic_cast<JSControlBase*>(bound.find(-1)->second.control)->getDspParam(), nullptr);
    const int filter = processor.getParameterIndex("filter");
    ASSERT_EQ(bound.count(filter), 1u);
    EXPECT_EQ(dynamic_cast<JSControlBase*>(bound.find(filter)->second.control)->getDspParam(),
              processor.parameter("filter"));
}

TEST(ScriptRunner, ActionsAreRegisteredAsNamesOrAsTheirObjects)
{
    FixtureProcessor processor;
    // Covers the three forms an action can take: a string is wrapped in an object under "name", an
    // object keeps its own properties such as "slot", and a number gives no action at all.
    FixtureEditor editor(processor, {R"(
        JSObject.addControl({"type": "fixture_box", "component_id": "text", "x": 0, "y": 0, "width": 50,
            "height": 50, "action": "save_patch"});
        JSObject.addControl({"type": "fixture_box", "component_id": "object", "x": 0, "y": 0, "width": 50,
            "height": 50, "action": {"name": "load", "slot": 3}});
        JSObject.addControl({"type": "fixture_box", "component_id": "number", "x": 0, "y": 0, "width": 50,
            "height": 50, "action": 7});
    )"});
    const auto& controls = editor.getUnboundControls();
    // Unbound controls are listed in the order the script adds them, which the indexes below rely
    // on.
    ASSERT_EQ(controls.size(), 3u);
    auto* text = dynamic_cast<JSControlBase*>(controls[0].control);
    auto* object = dynamic_cast<JSControlBase*>(controls[1].control);
    auto* number = dynamic_cast<JSControlBase*>(controls[2].control);
    ASSERT_NE(text->getAction(), nullptr);
    EXPECT_EQ(text->getAction()->getProperty("name").toString(), "save_patch");
    ASSERT_NE(object->getAction(), nullptr);
    EXPECT_EQ(static_cast<int>(object->getAction()->getProperty("slot")), 3);
    EXPECT_EQ(number->getAction(), nullptr);
}

TEST(ScriptRunner, AFailingScriptLeavesNoControlsAndNoneInItsGroups)
{
    // The controls made before the failure are deleted and taken out of the group that listed
    // them, so switching states afterwards touches no freed component.
    FixtureProcessor processor;
    // The counter is static and shared between tests, so the test compares it with its value at
    // the start and does not expect zero.
    const int before = uitest::FixtureBox::alive;
    // The error comes last, so both controls exist by the time the script fails. The box is listed
    // under both states, which means that cleaning up has to reach every state's list and not just
    // the current one.
    FixtureEditor editor(processor, {R"(
        JSObject.setProperties({"width": 300});
        JSObject.addUIStateGroup({"name": "Overlay", "states": ["Hidden", "Visible"]});
        JSObject.addControl({"type": "fixture_box", "x": 0, "y": 0, "width": 5, "height": 5,
            "ui_state_group": {"name": "Overlay", "visible_in_states": ["Visible", "Hidden"]}});
        JSObject.addControl({"type": "fixture_knob", "param_identifier": "reverb", "x": 0, "y": 0,
            "width": 56, "height": 72, "images": {"file_name_sprite": "Rotary Knob Linear White.png"}});
        this.is.not.defined();
    )"});
    // The box was really destroyed, not merely dropped from the editor's lists.
    EXPECT_EQ(uitest::FixtureBox::alive, before);
    EXPECT_TRUE(editor.getUnboundControls().empty());
    EXPECT_TRUE(editor.getBoundControls().empty());
    EXPECT_EQ(editor.getNumChildComponents(), 1); // the parameter info label alone
    // Properties and groups recorded before the failure still apply.
    EXPECT_EQ(editor.getWidth(), 300);
    const auto& overlay = editor.getUIStateGroups().at("Overlay");
    for (const auto& state : overlay.states)
        EXPECT_TRUE(state.components.empty());
    editor.handleUIStateChange("Overlay", "VISIBLE", true);
    // The knob registered for double resolution before it was deleted; a switch reaches it no more.
    juce::Image image(juce::Image::ARGB, 600, 40, true);
    // The image is twice the editor's width of 300, and the transform draws at scale 2. Painting
    // through it makes the editor switch to double resolution, as the last check confirms.
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(2.0f));
    editor.paint(g);
    // Lets pending messages run while the editor still exists, so that late work from the switch
    // happens within the test.
    uitest::drainMessages();
    EXPECT_TRUE(editor.isDoubleResolution());
}

TEST(ScriptRunner, AnEndlessScriptStopsAfterFiveSeconds)
{
    FixtureProcessor processor;
    const int before = uitest::FixtureBox::alive;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Scripts run inside the constructor, so the time measured around it includes the whole wait
    // for the endless loop.
    FixtureEditor editor(processor, {R"(
        JSObject.addControl({"type": "fixture_box", "x": 0, "y": 0, "width": 5, "height": 5});
        while (true) {}
    )"});
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    // The bounds leave room around the five-second limit: a little below it for timing
    // differences, and much more above it for a slow machine.
    EXPECT_GE(seconds, 4.5);
    EXPECT_LT(seconds, 15.0);
    // Stopping at the limit counts as a failure, so the box added before the loop is removed as
    // well.
    EXPECT_TRUE(editor.getUnboundControls().empty());
    EXPECT_EQ(uitest::FixtureBox::alive, before);
}

TEST(ScriptRunner, TheProductScriptDeclaresItsWindowGroupsAndControls)
{
    // With no product control registered here, the product's script still runs to its end.
    FixtureProcessor processor;
    // An empty set of scripts makes the editor fall back to the product's own script. The size it
    // ends up with, 1096 by 632, is also that of the background image.
    FixtureEditor editor(processor, {});
    EXPECT_EQ(editor.getWidth(), 1096);
    EXPECT_EQ(editor.getHeight(), 632);
    const auto& groups = editor.getUIStateGroups();
    for (const char* group : {"AboutOverlay", "SavePatchOverlay", "UpdateOverlay"})
    {
        // Fatal, because at() below would throw for a group that is absent.
        ASSERT_EQ(groups.count(group), 1u) << group;
        ASSERT_EQ(groups.at(group).states.size(), 2u);
        EXPECT_EQ(groups.at(group).states[0].name, "HIDDEN");
        EXPECT_EQ(groups.at(group).states[1].name, "VISIBLE");
    }

    // Every entry reaches "addControl": counted by a stand-in object of the same name.
    juce::JavascriptEngine engine;
    // The lambda below captures these by reference, so they have to stay in scope until the engine
    // has run the script.
    int entries = 0, bound = 0;
    juce::StringArray keys;
    juce::DynamicObject::Ptr counter = new juce::DynamicObject();
    counter->setMethod("addControl",
                       [&](const juce::var::NativeFunctionArgs& args)
                       {
                           ++entries;
                           // Assumes that each call passes at least one argument. A missing
                           // "param_identifier" falls back to an empty var, whose text is empty,
                           // so the entry counts as unbound.
                           const auto key = args.arguments[0].getProperty("param_identifier", {}).toString();
                           if (key.isNotEmpty())
                           {
                               ++bound;
                               // Several controls may share a parameter, so this list can be
                               // shorter than the count in bound.
                               keys.addIfNotAlreadyThere(key);
                           }
                           return juce::var();
                       });
    // The script calls these two as well, and without a method of that name the call would fail
    // and end the run before all entries were counted.
    counter->setMethod("setProperties", [](const juce::var::NativeFunctionArgs&) { return juce::var(); });
    counter->setMethod("addUIStateGroup", [](const juce::var::NativeFunctionArgs&) { return juce::var(); });
    engine.registerNativeObject("JSObject", counter.get());
    PluginEditorBase::ScriptSet scripts;
    PluginEditorBase::retrieveUIScriptsFromResources(scripts);
    // Makes sure there is a script before begin() is dereferenced, and that no second one goes
    // unexecuted.
    ASSERT_EQ(scripts.size(), 1u);
    const auto result = engine.execute(*scripts.begin());
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    // Exact totals, so adding or removing a control in the script means changing them here. The
    // difference, 36, is the number of entries that name no parameter.
    EXPECT_EQ(entries, 132);
    EXPECT_EQ(bound, 96);
    // Every key the script binds is one the product declares.
    for (const auto& key : keys)
        EXPECT_GE(processor.getParameterIndex(key), 0) << key;
}
