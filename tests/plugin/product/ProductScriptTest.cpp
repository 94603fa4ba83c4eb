// The product's UI script run by the product editor against the demo content: every record it
// makes, in call order, with its type, parameter key, component ID, parent and bounds, and the
// keys it binds, each declared by the demo's first script.
#include "DemoSupport.h"
#include "JSMuncher.h"
#include "ProductTestSupport.h"
#include "UpdateOverlay.h"

#include <gtest/gtest.h>

#include <set>

using namespace producttest;

#ifdef TROMLEK_DEMO_DIR
namespace
{
// One control the script is expected to make. Rows are matched to records by position and not by
// ID, because IDs may be empty or repeated: "open_about_button" stands once in the window and once
// in the about box.
struct Row
{
    // An empty key means a control bound to no parameter, and an empty parent one placed directly
    // in the window. The parent is a path of component IDs joined by slashes, outermost first.
    juce::String type, key, id, parent;
    // Bounds are relative to the parent. The about box lies at 253, 58, so its website button at
    // 334, 266 appears at 587, 324 in the window.
    int x, y, w, h;
};

// Parent paths of the controls inside the two boxes. They name the box and not its container,
// which is the parent of the box alone.
const char* const about = "about_overlay_container/about_overlay";
const char* const saver = "save_overlay_container/save_overlay";

// What the window is made of, in the order the script makes it. A size of -1 is none (the
// update notice sizes itself).
std::vector<Row> expectedRows()
{
    // Row order is part of the expectation: a control inserted in the script needs its row at the
    // same place here, or the rows after it are compared with the wrong records.
    std::vector<Row> rows = {
        {"Image", "", "", "", 0, 0, 1096, 632},
        {"multi_segmented_button", "character", "Character", "", 792, 104, 256, 152},
        {"multi_segmented_button", "kit", "Drum Kit", "", 48, 104, 256, 152},
        {"Slider", "special", "", "", 328, 96, 40, 192},
        {"Slider", "characteramount", "characteramount", "", 736, 106, 24, 174},
        {"Knob", "filter", "", "", 480, 232, 56, 72},
        {"Knob", "reverb", "", "", 560, 232, 56, 72},
        {"tromlek_keyboard", "phrase", "tromlek_keyboard", "", 48, 397, 1000, 81},
        {"Slider", "pitchwheel", "", "", 93, 276, 166, 24},
        {"Slider", "modhwheel", "", "", 880, 276, 166, 24},
        {"label", "", "InstrumentSelected", "", 48, 506, 200, 22},
    };
    // Five controls for each of the sixteen instruments, 80 rows in all. The bounds don't depend
    // on i, so the sets lie on top of each other. For i = 3 the keys are mute3, solo3, volume3,
    // decay3 and tune3; the plain "volume" further down is a key of its own.
    for (int i = 1; i <= 16; ++i)
    {
        const juce::String n(i);
        rows.push_back({"4StateToggle", "mute" + n, "mute" + n, "", 302, 568, 52, 48});
        rows.push_back({"4StateToggle", "solo" + n, "solo" + n, "", 362, 568, 52, 48});
        rows.push_back({"Knob", "volume" + n, "volume" + n, "", 60, 544, 56, 72});
        rows.push_back({"Knob", "decay" + n, "decay" + n, "", 140, 544, 56, 72});
        rows.push_back({"Knob", "tune" + n, "tune" + n, "", 220, 544, 56, 72});
    }
    // A container's row comes before those of its children. Three of these rows share the key
    // "style": the combo box and its previous and next buttons.
    const std::vector<Row> rest = {
        {"4StateToggle", "latch", "", "", 522, 568, 52, 48},
        {"Knob", "speed", "", "", 607, 552, 42, 40},
        {"Knob", "swing", "", "", 680, 544, 56, 72},
        {"Knob", "volume", "", "", 980, 544, 56, 72},
        {"patch_loader", "", "patch_loader", "", 240, 12, 139, 16},
        {"image_button", "", "", "", 404, 13, 8, 14},
        {"image_button", "", "", "", 444, 13, 8, 14},
        {"state_trigger_button", "", "open_about_button", "", 1017, 9, 22, 22},
        {"update_button", "", "check_update_button", "", 977, 9, 22, 22},
        {"label", "", "savebutton", "", 499, 12, 29, 16},
        {"label", "", "", "", 548, 12, 57, 16},
        {"ComboBox", "style", "", "", 759, 342, 200, 16},
        {"previous_button", "style", "", "", 984, 341, 8, 14},
        {"next_button", "style", "", "", 1024, 341, 8, 14},
        {"update_overlay", "", "", "", -1, -1, -1, -1},
        {"label", "", "about_overlay_container", "", 0, 0, 1096, 632},
        {"label", "", "about_overlay", "about_overlay_container", 253, 58, 590, 515},
        {"Image", "", "", about, 195, 108, 200, 136},
        {"state_trigger_button", "", "open_about_button", about, 20, 20, 22, 22},
        {"label", "", "", about, 0, 80, 590, 1},
        {"label", "", "", about, 155, 20, 280, 40},
        {"label", "", "about_name_lbl", about, 40, 266, 280, 30},
        {"label", "", "", about, 40, 291, 280, 30},
        {"label", "", "show_acknowledgments_btn", about, 40, 442, 216, 32},
        {"label", "", "show_license_agreement_btn", about, 334, 442, 216, 32},
        {"label", "", "visit_website_btn", about, 334, 266, 220, 32},
        {"label", "", "contact_support_btn", about, 334, 314, 220, 32},
        {"label", "", "show_user_manual_btn", about, 334, 362, 220, 32},
        {"label", "", "save_overlay_container", "", 0, 0, 1096, 632},
        {"label", "", "save_overlay", "save_overlay_container", 368, 111, 360, 410},
        {"label", "", "", saver, 40, 20, 280, 40},
        {"label", "", "", saver, 0, 80, 360, 1},
        {"label", "", "", saver, 40, 125, 280, 40},
        {"label", "", "save_patch_error", saver, 40, 303, 280, 26},
        {"label", "", "save_patch_char_counter", saver, 40, 155, 280, 26},
        {"label", "", "", saver, 40, 195, 280, 26},
        {"label", "", "", saver, 40, 225, 280, 32},
        {"label", "", "", saver, 40, 226, 280, 32},
        {"textbox", "", "save_patch_name", saver, 45, 231, 270, 26},
        {"label", "", "", saver, 40, 339, 120, 32},
        {"label", "", "", saver, 200, 339, 120, 32},
    };
    // 11 rows, then 80, then these 41 make the 132 that the test asserts.
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
}

// The update check's two controls come with it; until then the script's entries for them make
// nothing.
bool isUpdateControl(const juce::String& type)
{
    // Must name the same types as the rows above, since these are the rows the comparison may pass
    // over when no record answers them.
    return type == "update_button" || type == "update_overlay";
}

// Collects the names of the script's UI controls by a plain line scan, without parsing the
// language. The result is in lower case, as the keys in the rows are.
juce::StringArray declaredKeys(const juce::File& script)
{
    juce::StringArray keys;
    juce::StringArray lines;
    lines.addLines(script.loadFileAsString());
    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();
        // A line such as "declare ui_knob $Swing(0, 10, 1)" gives "swing": the text after the
        // first $, up to the first character that can't be part of a name. A declaration with no $
        // on its line is passed over.
        if (trimmed.startsWith("declare ui_") && trimmed.containsChar('$'))
            keys.add(trimmed.fromFirstOccurrenceOf("$", false, false)
                         .initialSectionContainingOnly(
                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")
                         .toLowerCase());
    }
    return keys;
}
} // namespace

TEST(ProductScript, BuildsTheWindowsRecordsInCallOrderOverTheDemoContent)
{
    auto processor = demoHome().makeProcessor();
    // Fatal checks, since all that follows dereferences the processor and needs a loaded
    // instrument.
    ASSERT_NE(processor, nullptr);
    ASSERT_TRUE(processor->hasInstrument());
    processor->imageCache = decodedImages();
    // Declared after the processor, so it is destroyed first: a JUCE editor must not outlive its
    // processor.
    std::unique_ptr<juce::AudioProcessorEditor> made(processor->createEditor());
    auto* editor = dynamic_cast<TromlekEditor*>(made.get());
    ASSERT_NE(editor, nullptr);

    const auto& groups = editor->getUIStateGroups();
    ASSERT_EQ(groups.size(), 3u);
    for (const char* group : {"AboutOverlay", "SavePatchOverlay", "UpdateOverlay"})
    {
        // Fatal, because at() throws on a missing group, and the size check below guards the two
        // indexed reads. The order of the states is checked along with their names.
        ASSERT_EQ(groups.count(group), 1u) << group;
        ASSERT_EQ(groups.at(group).states.size(), 2u);
        EXPECT_EQ(groups.at(group).states[0].name, "HIDDEN");
        EXPECT_EQ(groups.at(group).states[1].name, "VISIBLE");
    }

    // The script once more, by the editor's own runner, for its records in call order.
    std::vector<jsUIControl> records;
    {
        // The run fills properties and state groups of its own, which are dropped with this scope.
        // The records are declared outside it, as their controls are compared and finally deleted
        // further down.
        PluginEditorBase::ScriptSet scripts;
        PluginEditorBase::retrieveUIScriptsFromResources(scripts);
        ASSERT_EQ(scripts.size(), 1u);
        GlobalProperties properties;
        UIStateGroups runGroups;
        JSMuncher muncher(editor);
        ASSERT_TRUE(muncher.eatThis(*scripts.begin(), records, properties, runGroups).wasOk());
    }
    const auto rows = expectedRows();
    ASSERT_EQ(rows.size(), 132u);
    size_t at = 0, skipped = 0, bound = 0;
    std::set<juce::String> keys;
    for (const auto& row : rows)
    {
        // A missing update control uses up its row but no record. Without the update button, the
        // record at its place is the "savebutton" label; the types differ, so the row is skipped
        // and the next row meets that same record. When the control is there, it is compared like
        // the others.
        if (isUpdateControl(row.type) &&
            (at >= records.size() ||
             dynamic_cast<JSControlBase*>(records[at].control)->getScriptProperties().getProperty("type") !=
                 row.type))
        {
            ++skipped;
            continue;
        }
        ASSERT_LT(at, records.size()) << row.type;
        const auto& record = records[at++];
        auto* control = dynamic_cast<JSControlBase*>(record.control);
        ASSERT_NE(control, nullptr);
        // The index has already moved on, so messages count records from 1.
        const auto where = "record " + juce::String(static_cast<int>(at)) + " " + row.type + " " + row.id;
        EXPECT_EQ(control->getScriptProperties().getProperty("type").toString(), row.type) << where;
        EXPECT_EQ(record.paramKey, row.key) << where;
        EXPECT_EQ(record.control->getComponentID(), row.id) << where;
        EXPECT_EQ(record.parentPath, row.parent) << where;
        // The update notice has no expected bounds, but its type, key, ID and parent are still
        // checked.
        if (row.w >= 0)
        {
            EXPECT_EQ(record.control->getBounds(), juce::Rectangle<int>(row.x, row.y, row.w, row.h)) << where;
        }
        if (row.key.isNotEmpty())
        {
            ++bound;
            keys.insert(row.key);
            EXPECT_NE(control->getDspParam(), nullptr) << where;
        }
    }
    // Catches records left over after the last row, which the loop itself would not notice.
    EXPECT_EQ(at, records.size());
    EXPECT_LE(skipped, 2u);
    // Holds with the update controls or without them: 132 + 0 or 130 + 2.
    EXPECT_EQ(records.size() + skipped, 132u);
    // 9 bound rows before the instruments, 80 for them and 7 after make 96. "style" is bound three
    // times, which leaves 94 different keys.
    EXPECT_EQ(bound, 96u);
    EXPECT_EQ(keys.size(), 94u);

    // Every key the window binds is a control of the demo's first script.
    const auto declared = declaredKeys(juce::File(TROMLEK_DEMO_SCRIPT));
    for (const auto& key : keys)
    {
        EXPECT_TRUE(declared.contains(key)) << key;
        // Zero is a valid index, so the first parameter counts as found.
        EXPECT_GE(processor->getParameterIndex(key), 0) << key;
    }

    // The editor's own build made the same controls, at the same places.
    EXPECT_EQ(editor->getBoundControls().size(), 96u);
    // Both of the editor's lists together must match the second run, so a control missing from
    // either shows here.
    EXPECT_EQ(editor->getUnboundControls().size() + editor->getBoundControls().size(), records.size());
    // Counts through the editor's unbound controls in step with the records that have no key. Both
    // come from the same script, so the nth of one should be the nth of the other.
    size_t unbound = 0;
    for (const auto& record : records)
        if (record.paramKey.isEmpty())
        {
            ASSERT_LT(unbound, editor->getUnboundControls().size());
            const auto* built = editor->getUnboundControls()[unbound++].control;
            // The update notice places itself under the bell once every control is in.
            if (dynamic_cast<const JSUpdateOverlay*>(built) == nullptr)
            {
                EXPECT_EQ(built->getBounds(), record.control->getBounds()) << built->getComponentID();
            }
            // Checked for the update notice too, whose bounds alone are exempt.
            EXPECT_EQ(built->getComponentID(), record.control->getComponentID());
        }

    // The second run's controls belong to this test. They go in reverse order, children before the
    // containers made ahead of them, and while the editor is still alive. Each lets go of its look
    // and feel before it is deleted.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
    {
        if (auto* control = dynamic_cast<JSControlBase*>(it->control))
            control->detachLookAndFeel();
        delete it->control;
    }
}
#endif
