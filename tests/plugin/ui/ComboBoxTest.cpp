// The combo box: items from the step names and the script, the item a value selects, a choice
// reaching the parameter as its index, the pop-up's options in one column or several and its
// end after the box is gone; and the image's twin on a double-resolution display.
#include "ControlTests.h"
#include "JSComboBox.h"
#include "JSImage.h"

#include <gtest/gtest.h>

using namespace controltest;
using uitest::FixtureProcessor;
using uitest::ParameterSpec;

namespace
{
// The extra text follows the height, so it must begin with a comma; the brace is closed here.
// Boxes made this way are all bound to "choice" and have the same bounds.
juce::String combo(const juce::String& id, const juce::String& extra)
{
    return addControl(R"({"type": "ComboBox", "param_identifier": "choice", "component_id": ")" + id +
                      R"(", "x": 759, "y": 342, "width": 200, "height": 16)" + extra + "}");
}

// Gives null when no component has the id or when it is of another class.
template <typename Control> Control* byId(PluginEditorBase& editor, const juce::String& id)
{
    return dynamic_cast<Control*>(editor.findChildWithIDRecursive(id));
}

// The parameter has the values 0, 1 and 2, named A, B and C. The names must be set before an
// editor is built, since the box takes its items from them.
struct ChoiceProcessor
{
    FixtureProcessor processor{std::vector<ParameterSpec>{{"choice", 0, 2, 3}}};
    ChoiceProcessor() { processor.parameter("choice")->stepNames = {"A", "B", "C"}; }
};

// Lists each item as text=id in menu order. Ids start at 1 because JUCE uses 0 for "nothing
// selected", so an id is the parameter's index plus one.
juce::String itemsOf(juce::ComboBox& box)
{
    juce::StringArray items;
    for (juce::PopupMenu::MenuItemIterator it(*box.getRootMenu()); it.next();)
        items.add(it.getItem().text + "=" + juce::String(it.getItem().itemID));
    return items.joinIntoString(" ");
}
} // namespace

TEST(ComboBox, ListsTheStepNamesAndSelectsTheRoundedValue)
{
    ChoiceProcessor fixture;
    ControlsEditor editor(fixture.processor, {combo("box", "") + combo("more", R"(, "items": ["x", "y"])")});
    auto* box = byId<JSComboBox>(editor, "box");
    EXPECT_EQ(itemsOf(*box), "A=1 B=2 C=3");
    EXPECT_EQ(box->getBounds(), juce::Rectangle<int>(759, 342, 200, 16));
    EXPECT_EQ(box->getSelectedId(), 1);
    const struct
    {
        float value;
        // The value is rounded to an index and one is added: 1.4 gives index 1 and id 2, 1.6 gives
        // index 2 and id 3.
        int id;
    } cases[] = {{1.0f, 2}, {1.4f, 2}, {1.6f, 3}, {0.0f, 1}, {2.0f, 3}};
    for (const auto& c : cases)
    {
        box->update(c.value);
        EXPECT_EQ(box->getSelectedId(), c.id) << c.value;
    }
    // Script items follow the step names, numbered from 1 again.
    EXPECT_EQ(itemsOf(*byId<JSComboBox>(editor, "more")), "A=1 B=2 C=3 x=1 y=2");
    // Updates are not sent back.
    EXPECT_FLOAT_EQ(fixture.processor.parameter("choice")->getValue(), 0.0f);
}

// The callback is called by hand with the id a menu would return, so no pop-up window is opened.
TEST(ComboBox, AChoiceSendsItsIndexWhenTheMenuCloses)
{
    ChoiceProcessor fixture;
    ControlsEditor editor(fixture.processor, {combo("box", "")});
    auto* box = byId<JSComboBox>(editor, "box");
    auto* parameter = fixture.processor.parameter("choice");
    box->update(1.0f);
    const auto menu = box->buildPopupMenu();
    juce::StringArray ticked;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().isTicked)
            ticked.add(it.getItem().text);
    EXPECT_EQ(ticked.joinIntoString(","), "B");

    box->popupFinishedCallback()(3);
    // The choice is checked after the pending messages have run; the later choices in this test
    // wait in the same way.
    uitest::drainMessages();
    EXPECT_EQ(box->getSelectedId(), 3);
    EXPECT_FLOAT_EQ(parameter->getValue(), 1.0f); // index 2 of 0..2
    box->popupFinishedCallback()(0);              // dismissed: nothing changes
    uitest::drainMessages();
    EXPECT_FLOAT_EQ(parameter->getValue(), 1.0f);
    box->popupFinishedCallback()(1);
    uitest::drainMessages();
    EXPECT_FLOAT_EQ(parameter->getValue(), 0.0f);

    // An editor tick that shows the parameter's value right after the choice keeps the choice.
    box->popupFinishedCallback()(2);
    box->update(parameter->currentUIValue());
    // The update came between the choice and this point, where it could have put the old item
    // back. Item 2 is index 1, which is 0.5 in a range of 0 to 2.
    uitest::drainMessages();
    EXPECT_EQ(box->getSelectedId(), 2);
    EXPECT_FLOAT_EQ(parameter->getValue(), 0.5f);
}

TEST(ComboBox, ThePopUpIsOneColumnUnlessMultiColumnIsPresent)
{
    ChoiceProcessor fixture;
    ControlsEditor editor(fixture.processor,
                          {combo("single", "") + combo("multi", R"(, "multi_column": false)")});
    auto* single = byId<JSComboBox>(editor, "single");
    auto* multi = byId<JSComboBox>(editor, "multi");
    EXPECT_FALSE(single->isMultiColumn());
    EXPECT_TRUE(multi->isMultiColumn()); // present is enough, whatever its value
    // Selects the third item, so the one-column menu has an item to scroll to, and that must be id
    // 3.
    single->update(2.0f);
    const auto one = single->popupOptions();
    EXPECT_EQ(one.getTargetComponent(), single);
    EXPECT_EQ(one.getMinimumWidth(), 200);
    EXPECT_EQ(one.getStandardItemHeight(), 16);
    EXPECT_EQ(one.getMaximumNumColumns(), 1);
    EXPECT_EQ(one.getItemThatMustBeVisible(), 3);
    const auto many = multi->popupOptions();
    EXPECT_EQ(many.getTargetComponent(), multi);
    EXPECT_EQ(many.getMinimumWidth(), 200);
    EXPECT_EQ(many.getStandardItemHeight(), 16);
    // 0 is the default of the JUCE options and leaves the number of columns to the menu. With
    // several columns no item is asked to be visible either, hence the 0 below.
    EXPECT_EQ(many.getMaximumNumColumns(), 0);
    EXPECT_EQ(many.getItemThatMustBeVisible(), 0);
}

// The callback is kept beyond the life of the box and its editor, as can happen when an editor
// closes with its menu open. It must notice that the box is gone before it touches it.
TEST(ComboBox, AMenuThatClosesAfterItsBoxIsGoneDoesNothing)
{
    ChoiceProcessor fixture;
    std::function<void(int)> finished;
    {
        ControlsEditor editor(fixture.processor, {combo("box", "")});
        finished = byId<JSComboBox>(editor, "box")->popupFinishedCallback();
    }
    // The same id 3 moves the parameter to 1.0 while the box exists, so a value that stays at 0
    // shows that the choice was dropped.
    finished(3);
    uitest::drainMessages();
    EXPECT_FLOAT_EQ(fixture.processor.parameter("choice")->getValue(), 0.0f);
}

// Without a parameter the script's items are the whole list. Without a size the step names are
// still there, but the script's "one" is not added and the bounds stay empty.
TEST(ComboBox, WithoutAParameterOrASizeItIsEmpty)
{
    ChoiceProcessor fixture;
    ControlsEditor editor(
        fixture.processor,
        {addControl(R"({"type": "combobox", "component_id": "free", "x": 0, "y": 0, "width": 50,
                               "height": 10, "items": ["one"]})") +
         addControl(R"({"type": "combobox", "param_identifier": "choice", "component_id": "unsized",
                               "x": 0, "y": 0, "items": ["one"]})")});
    EXPECT_EQ(itemsOf(*byId<JSComboBox>(editor, "free")), "one=1");
    auto* unsized = byId<JSComboBox>(editor, "unsized");
    EXPECT_EQ(itemsOf(*unsized), "A=1 B=2 C=3");
    EXPECT_TRUE(unsized->getBounds().isEmpty());
}

TEST(Image, SwapsToItsTwinOnADoubleResolutionDisplayInTheSameBounds)
{
    FixtureProcessor processor;
    ControlsEditor editor(
        processor, {addControl(R"({"type": "Image", "component_id": "background", "x": 0, "y": 0,
                               "file_name": "Tollis Background.png", "image_defines_control_size": true})") +
                    addControl(R"({"type": "image", "component_id": "missing", "x": 1, "y": 1, "width": 10,
                               "height": 10, "file_name": "No Such Image.png"})")});
    auto* background = byId<JSImage>(editor, "background");
    // An image with a twin counts as ready for double resolution; a name that finds no image does
    // not.
    EXPECT_TRUE(editor.isRetinaEnabled(background));
    EXPECT_FALSE(editor.isRetinaEnabled(byId<JSImage>(editor, "missing")));
    paintEditorAt(editor, 2.0f);
    // The picture is now twice 1096 pixels wide while the bounds stay in points, so the layout
    // does not move when the display changes.
    EXPECT_EQ(background->getImage().getWidth(), 2192);
    EXPECT_EQ(background->getBounds(), juce::Rectangle<int>(0, 0, 1096, 632));
    EXPECT_EQ(
        differingPixels(picture(*background, 2.0f), editor.lookupImage("Tollis Background.png")->getImage()),
        0);
    // The swap has to work in both directions, as when a window moves back to a normal display.
    paintEditorAt(editor, 1.0f);
    EXPECT_EQ(background->getImage().getWidth(), 1096);
}
