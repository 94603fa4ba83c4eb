// UI state groups (initial states, switching, recall across editors) and the MIDI-learn menu,
// built and answered without showing it.
#include "UIFixtures.h"

#include <gtest/gtest.h>

using uitest::FixtureEditor;
using uitest::FixtureKnob;
using uitest::FixtureProcessor;

namespace
{
// Checks two services of the editor that work across controls: groups of UI states that show and
// hide controls, and the MIDI-learn menu with its controller labels. The tests build their editors
// from this one script, whose two groups list their states in opposite order, so that one starts
// hidden and the other visible. Chosen states and controller bindings live in the processor and
// outlast an editor, which is why several tests close an editor while the processor stays. The
// menus are built and their answers passed in directly, and changes of a binding reach the editor
// through the message queue, which has to be drained first.
const char* const statesScript = R"(
    JSObject.addUIStateGroup({"name": "Overlay", "states": ["Hidden", "Visible"]});
    JSObject.addUIStateGroup({"name": "Panel", "states": ["Visible", "Hidden"]});
    JSObject.addControl({"type": "fixture_box", "component_id": "overlay", "x": 0, "y": 0, "width": 50, "height": 50,
        "ui_state_group": {"name": "Overlay", "visible_in_states": ["Visible"]}});
    JSObject.addControl({"type": "fixture_box", "component_id": "panel", "x": 0, "y": 0, "width": 50, "height": 50,
        "ui_state_group": {"name": "Panel", "visible_in_states": ["Visible"]}});
    JSObject.addControl({"type": "fixture_box", "component_id": "both", "x": 0, "y": 0, "width": 50, "height": 50,
        "ui_state_group": {"name": "Overlay", "visible_in_states": ["Hidden", "Visible"]}});
    JSObject.addControl({"type": "fixture_toggle", "component_id": "opener", "x": 0, "y": 0, "width": 50, "height": 50,
        "ui_state_trigger": {"group_name": "Overlay", "states": ["hidden", "visible"]}});
    JSObject.addControl({"type": "fixture_knob", "param_identifier": "reverb", "component_id": "reverb",
        "x": 0, "y": 0, "width": 56, "height": 72});
    JSObject.addControl({"type": "fixture_knob", "param_identifier": "phraseinque", "component_id": "script_set",
        "x": 0, "y": 0, "width": 56, "height": 72});
)";

// Reads the component's own visible flag, which does not depend on the editor being on screen. The
// id must exist in the script, because the component found is used without a check.
bool visible(PluginEditorBase& editor, const char* id)
{
    return editor.findChildWithIDRecursive(id)->isVisible();
}

struct MenuItem
{
    juce::String text;
    int id;
    bool enabled;
};

// Copies the entries in menu order, so that the tests can address them by position. The iterator
// stands before the first entry until next() is called, so next() has to come ahead of each
// getItem().
std::vector<MenuItem> items(const juce::PopupMenu& menu)
{
    std::vector<MenuItem> out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        out.push_back({it.getItem().text, it.getItem().itemID, it.getItem().isEnabled});
    return out;
}
} // namespace

TEST(UIStates, GroupsStartInTheirFirstStateAndSwitchExclusively)
{
    FixtureProcessor processor;
    FixtureEditor editor(processor, {statesScript});
    EXPECT_FALSE(visible(editor, "overlay"));
    EXPECT_TRUE(visible(editor, "panel"));
    EXPECT_TRUE(visible(editor, "both"));
    // States are stored in upper case, so the script's "Visible" is addressed as "VISIBLE" here,
    // while the group keeps its name as written. The last argument, false, switches without
    // remembering the choice, so uiStates stays empty below.
    editor.handleUIStateChange("Overlay", "VISIBLE", false);
    EXPECT_TRUE(visible(editor, "overlay"));
    EXPECT_TRUE(visible(editor, "both")); // listed under both states
    EXPECT_TRUE(processor.uiStates.empty());
    // Unknown groups and states, and names not in their stored form, change nothing.
    for (const auto& [group, state] : {std::pair{"Overlay", "Visible"}, std::pair{"overlay", "HIDDEN"},
                                       std::pair{"Nowhere", "HIDDEN"}, std::pair{"Overlay", "GONE"}})
        editor.handleUIStateChange(group, state, true);
    EXPECT_TRUE(visible(editor, "overlay"));
    // The calls above asked for the state to be remembered, so an unknown name must be turned away
    // before anything is stored, not just before controls are switched.
    EXPECT_TRUE(processor.uiStates.empty());
    // Unlike handleUIStateChange(), this call takes the state in lower case: it is brought into
    // the stored form, "HIDDEN", and also remembered in the processor.
    editor.changeUIState("Overlay", "hidden");
    EXPECT_FALSE(visible(editor, "overlay"));
    EXPECT_EQ(processor.uiStates.at("Overlay"), "HIDDEN");
}

TEST(UIStates, AStateChosenByTheUserIsRecalledInTheNextEditor)
{
    FixtureProcessor processor;
    {
        FixtureEditor editor(processor, {statesScript});
        // The toggle's trigger: on selects its second state and remembers it.
        auto* opener = dynamic_cast<juce::Button*>(editor.findChildWithIDRecursive("opener"));
        opener->setToggleState(true, juce::sendNotificationSync);
        EXPECT_TRUE(visible(editor, "overlay"));
        // With true as last argument the state goes into the processor, which is what lets it
        // outlive this editor at the end of the block.
        editor.handleUIStateChange("Panel", "HIDDEN", true);
    }
    FixtureEditor again(processor, {statesScript});
    // Both expectations are the opposite of the groups' first states, so they can only hold if the
    // second editor took its states from the processor.
    EXPECT_TRUE(visible(again, "overlay"));
    EXPECT_FALSE(visible(again, "panel"));
}

TEST(MidiLearnMenu, ItemsFollowTheBindingAndChoicesArmOrRemoveIt)
{
    FixtureProcessor processor;
    FixtureEditor editor(processor, {statesScript});
    auto* knob = dynamic_cast<FixtureKnob*>(editor.findChildWithIDRecursive("reverb"));
    const int index = processor.getParameterIndex("reverb");
    auto& learn = processor.getMidiLearnManager();

    juce::PopupMenu menu;
    int menuIndex = -1;
    ASSERT_TRUE(editor.buildContextMenu(knob, menu, menuIndex));
    EXPECT_EQ(menuIndex, index);
    // Without a binding there are two entries: the parameter's name as a disabled heading, and the
    // command that starts learning.
    auto built = items(menu);
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[0].text, "Reverb");
    EXPECT_FALSE(built[0].enabled);
    EXPECT_EQ(built[1].text, "Learn MIDI CC...");
    EXPECT_TRUE(built[1].enabled);
    // The answer is passed by item id, as the menu would return it. It only arms learning for this
    // parameter; a controller is bound later, here by assign().
    editor.handleContextMenuResult(index, built[1].id);
    EXPECT_EQ(learn.getLearnTarget(), index);

    learn.assign(index, 7);
    // The menu object is used again while it still holds the first two entries. The count of 4
    // below therefore also requires the call to start from an empty menu; adding to it would give
    // 6.
    ASSERT_TRUE(editor.buildContextMenu(knob, menu, menuIndex));
    built = items(menu);
    ASSERT_EQ(built.size(), 4u);
    EXPECT_EQ(built[1].text, "MIDI CC 7");
    EXPECT_FALSE(built[1].enabled);
    EXPECT_EQ(built[2].text, "Assign new CC... ");
    EXPECT_TRUE(built[2].enabled);
    EXPECT_EQ(built[3].text, "Remove Assignment");
    EXPECT_TRUE(built[3].enabled);
    editor.handleContextMenuResult(index, 0); // dismissed
    EXPECT_EQ(learn.getAssignedCC(index), 7);
    editor.handleContextMenuResult(index, built[2].id);
    EXPECT_EQ(learn.getLearnTarget(), index);
    editor.handleContextMenuResult(index, built[3].id);
    // -1 stands for no controller assigned.
    EXPECT_EQ(learn.getAssignedCC(index), -1);
    // Lets notifications from the changed bindings run while the editor still exists.
    uitest::drainMessages();
}

TEST(MidiLearnMenu, OnlyAutomatableParametersOfAnEnabledEditorHaveOne)
{
    FixtureProcessor processor;
    FixtureEditor editor(processor, {statesScript});
    juce::PopupMenu menu;
    int index = -1;
    // "script_set" has a parameter that gets no menu, while "opener" has no parameter at all; both
    // must be refused, though for different reasons.
    auto* scriptSet = dynamic_cast<JSControlBase*>(editor.findChildWithIDRecursive("script_set"));
    auto* unbound = dynamic_cast<JSControlBase*>(editor.findChildWithIDRecursive("opener"));
    EXPECT_FALSE(editor.buildContextMenu(scriptSet, menu, index));
    EXPECT_FALSE(editor.buildContextMenu(unbound, menu, index));
    EXPECT_FALSE(editor.showContextMenu(unbound));

    // The key is written in mixed case and has to be recognised that way, since the knob refused
    // below is the one that does get a menu in the editor above.
    FixtureEditor disabled(processor, {juce::String(statesScript) +
                                       "JSObject.setProperties({\"ContextMenu_Enabled\": false});"});
    auto* knob = dynamic_cast<JSControlBase*>(disabled.findChildWithIDRecursive("reverb"));
    EXPECT_FALSE(disabled.buildContextMenu(knob, menu, index));
    EXPECT_FALSE(disabled.showContextMenu(knob));
}

TEST(MidiLearnMenu, AChoiceArrivingAfterTheEditorClosedDoesNothing)
{
    FixtureProcessor processor;
    const int index = processor.getParameterIndex("reverb");
    // Held by pointer so that the test can close the editor while the callback it handed out lives
    // on.
    auto editor = std::make_unique<FixtureEditor>(processor, juce::StringArray{statesScript});
    auto answer = editor->contextMenuCallback(index);
    // Answering once while the editor is open shows that the callback works, so that its silence
    // after the reset means something.
    answer(2);
    EXPECT_EQ(processor.getMidiLearnManager().getLearnTarget(), index);
    processor.getMidiLearnManager().assign(index, 9);
    editor.reset();
    answer(4); // "Remove Assignment", chosen while the window closed
    // Had the late answer been carried out, the binding to controller 9 would be gone and this
    // would read -1.
    EXPECT_EQ(processor.getMidiLearnManager().getAssignedCC(index), 9);
    uitest::drainMessages();
}

TEST(MidiLearnMenu, ControllerLabelsFollowLearnedBindingsWhileShown)
{
    FixtureProcessor processor;
    FixtureEditor editor(processor, {statesScript});
    const int index = processor.getParameterIndex("reverb");
    auto* knob = dynamic_cast<JSControlBase*>(editor.findChildWithIDRecursive("reverb"));
    editor.showCcAssignments();
    ASSERT_NE(knob->getCcAssignmentLabel(), nullptr);
    // A bound parameter without a controller shows a dash, whereas a control like "script_set"
    // gets no label.
    EXPECT_EQ(knob->getCcAssignmentLabel()->getText(), "-");
    processor.getMidiLearnManager().assign(index, 21);
    uitest::drainMessages(); // the learned notification arrives on the message thread
    EXPECT_EQ(knob->getCcAssignmentLabel()->getText(), "21");
    // The label hides and shows with its control's state.
    EXPECT_EQ(
        dynamic_cast<JSControlBase*>(editor.findChildWithIDRecursive("script_set"))->getCcAssignmentLabel(),
        nullptr);
}

TEST(MidiLearnMenu, ANotificationForAClosedEditorDoesNothing)
{
    FixtureProcessor processor;
    {
        FixtureEditor editor(processor, {statesScript});
        editor.showCcAssignments();
        processor.getMidiLearnManager().assign(processor.getParameterIndex("reverb"), 22);
    }
    // Drained outside the block on purpose of order: the notification is posted while the editor
    // lives and delivered after it is destroyed, so its handler has to notice that the editor is
    // gone.
    uitest::drainMessages();
    EXPECT_EQ(processor.getMidiLearnManager().getAssignedCC(processor.getParameterIndex("reverb")), 22);
}

TEST(ParamInfoLabel, ShowsNameValueAndUnitNextToTheControl)
{
    FixtureProcessor processor;
    FixtureEditor editor(processor, {statesScript});
    auto* label = editor.getParamInfoLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getWidth(), 150);
    EXPECT_EQ(label->getHeight(), 55);
    EXPECT_FALSE(label->isVisible());
    auto* reverb = processor.parameter("reverb");
    juce::Component anchor;
    anchor.setBounds(100, 50, 56, 72);
    editor.showParamInfoLabel(&anchor, reverb, {3, 4});
    // The label goes to the right of the control: its right edge at 100 + 56, plus the offset of 3
    // and a fixed gap of 5, gives 164. Vertically only the offset counts, 50 + 4 = 54.
    EXPECT_EQ(label->getPosition(), juce::Point<int>(100 + 56 + 3 + 5, 54));
    EXPECT_EQ(label->getText(), "Reverb\n" + reverb->getText() + " %");
    EXPECT_TRUE(label->isVisible());
    editor.hideParamInfoLabel();
    EXPECT_FALSE(label->isVisible());
    // The base keeps it from controls altogether.
    EXPECT_FALSE(dynamic_cast<JSControlBase*>(editor.findChildWithIDRecursive("reverb"))->paramInfoEnabled());
}
