// The product editor over a processor of fake parameters: its window, the instrument panel, the
// patch saver and its messages, previous and next, the about box and its links, and two editors
// of two instances side by side.
#include "HostileFiles.h"
#include "JSLabel.h"
#include "PatchLoaderComponent.h"
#include "ProductTestSupport.h"
#include "TromlekKeyboard.h"

#include <gtest/gtest.h>

using namespace producttest;

namespace
{
const juce::String saver = "save_overlay_container/save_overlay/";

juce::Label* label(TromlekEditor& editor, const juce::String& path)
{
    return find<juce::Label>(editor, path);
}

// Fires the action of a control as a release inside it does.
void fireAction(TromlekEditor& editor, juce::Component& control)
{
    editor.getActionListener().mouseUp(buttontest::mouseAt(control, 2, 2));
}

// The unbound label showing a text.
juce::Label* labelWithText(TromlekEditor& editor, const juce::String& text)
{
    return unboundWith<juce::Label>(editor, "text", text);
}

void typeName(TromlekEditor& editor, const juce::String& name)
{
    auto* box = find<juce::TextEditor>(editor, saver + "save_patch_name");
    ASSERT_NE(box, nullptr);
    box->setText(name, true);
    plugintest::drainMessages();
}

bool saverOpen(TromlekEditor& editor)
{
    auto* container = editor.findChildWithIDRecursive("save_overlay_container");
    return container != nullptr && container->isVisible();
}

// Which of the sixteen instrument sets are visible, as a string of 0 and 1.
juce::String visibleSets(TromlekEditor& editor)
{
    juce::String sets;
    for (int i = 1; i <= 16; ++i)
    {
        bool all = true, none = true;
        for (const char* kind : {"volume", "tune", "decay", "mute", "solo"})
        {
            auto* control = editor.findChildWithIDRecursive(kind + juce::String(i));
            const bool visible = control != nullptr && control->isVisible();
            all = all && visible;
            none = none && !visible;
        }
        sets << (all ? "1" : none ? "0" : "?");
    }
    return sets;
}
} // namespace

TEST(ProductEditor, IsTheWindowOfTheScriptNeverScrolledNorGenerated)
{
    ProductEditorFixture f;
    auto& processor = f.start();
    std::unique_ptr<juce::AudioProcessorEditor> made(processor.createEditor());
    auto* editor = dynamic_cast<TromlekEditor*>(made.get());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 1096);
    EXPECT_EQ(editor->getHeight(), 632);
    EXPECT_EQ(editor->getMainControlContainer(), editor);
    EXPECT_TRUE(editor->suppressDefaultUI());
    EXPECT_FALSE(editor->needsScrolling(100000));
    EXPECT_EQ(editor->getBoundControls().size(), 96u);
    // Every overlay is closed when the editor first opens.
    for (const char* overlay : {"about_overlay_container", "save_overlay_container"})
        EXPECT_FALSE(editor->findChildWithIDRecursive(overlay)->isVisible()) << overlay;
}

TEST(ProductEditor, ThePanelShowsTheSelectedInstrumentAlone)
{
    ProductEditorFixture f;
    auto& processor = f.start();
    auto editor = f.makeEditor();
    auto* name = label(*editor, "InstrumentSelected");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->getText(), "bass drum 1");
    EXPECT_EQ(visibleSets(*editor), "1000000000000000");

    // A key on the keyboard selects its instrument within one tick.
    buttontest::press(*editor->getKeyboard(), 150, 10);
    buttontest::release(*editor->getKeyboard(), 150, 10);
    EXPECT_EQ(processor.getLastOneShotKeyPressed(), 42);
    editor->timerCallback();
    EXPECT_EQ(name->getText(), "hihat 1");
    EXPECT_EQ(visibleSets(*editor), "0000001000000000");

    const struct
    {
        int key;
        const char* name;
        const char* sets;
    } cases[] = {
        {51, "cymbal 3", "0000000000000001"},
        {36, "bass drum 1", "1000000000000000"},
        // A restored state may name a key outside the one-shot keys: no name and no set.
        {52, "", "0000000000000000"},
        {35, "", "0000000000000000"},
        {-1, "", "0000000000000000"},
        {127, "", "0000000000000000"},
    };
    for (const auto& c : cases)
    {
        processor.setLastOneShotKeyPressed(c.key);
        editor->timerCallback();
        EXPECT_EQ(name->getText(), c.name) << c.key;
        EXPECT_EQ(visibleSets(*editor), c.sets) << c.key;
    }

    // A new editor opens on the selection the processor kept.
    processor.setLastOneShotKeyPressed(44);
    editor = f.makeEditor();
    EXPECT_EQ(label(*editor, "InstrumentSelected")->getText(), "hihat 2");
    EXPECT_EQ(visibleSets(*editor), "0000000010000000");
}

TEST(ProductEditor, TheSaverChecksTheNameAndSavesAUserPreset)
{
    ProductEditorFixture f;
    f.writePreset(f.user("Mine.patch"), "User");
    auto& processor = f.start();
    auto editor = f.makeEditor();
    auto* error = label(*editor, saver + "save_patch_error");
    ASSERT_NE(error, nullptr);

    // "Save" on no preset opens the saver, as "Save as..." does.
    fireAction(*editor, *editor->findChildWithIDRecursive("savebutton"));
    EXPECT_TRUE(saverOpen(*editor));
    EXPECT_EQ(processor.uiStates["SavePatchOverlay"], "VISIBLE");
    auto* cancel = labelWithText(*editor, "CANCEL");
    auto* save = labelWithText(*editor, "SAVE");
    ASSERT_NE(cancel, nullptr);
    ASSERT_NE(save, nullptr);

    const struct
    {
        const char* name;
        const char* error;
    } refused[] = {
        {"", "Please select a name!"},
        {"a/b", "The preset name contains illegal characters!"},
        {"   ", "The preset name contains illegal characters!"},
        {"tab\tbed", "The preset name contains control characters!"},
        {"mine", "A preset of that name already exists!"},
    };
    for (const auto& r : refused)
    {
        typeName(*editor, r.name);
        fireAction(*editor, *save);
        EXPECT_EQ(error->getText(), r.error) << r.name;
        EXPECT_TRUE(saverOpen(*editor));
        EXPECT_EQ(find<juce::TextEditor>(*editor, saver + "save_patch_name")->getText(), r.name);
    }
    EXPECT_EQ(f.user("a/b.patch").exists(), false);

    // Cancel closes it and clears the message.
    fireAction(*editor, *cancel);
    EXPECT_FALSE(saverOpen(*editor));
    EXPECT_TRUE(error->getText().isEmpty());

    fireAction(*editor, *labelWithText(*editor, "Save as..."));
    typeName(*editor, "New One");
    fireAction(*editor, *save);
    EXPECT_TRUE(error->getText().isEmpty());
    EXPECT_FALSE(saverOpen(*editor));
    EXPECT_TRUE(f.user("New One.patch").existsAsFile());
    auto& manager = processor.getProductProgramManager();
    ASSERT_NE(manager.getCurrentProgram(), nullptr);
    EXPECT_EQ(manager.getCurrentProgram()->name, "New One");
    EXPECT_EQ(find<PatchLoaderComponent>(*editor, "patch_loader")->getText(), "New One");
    // The browser lists it under the user category.
    std::vector<Program*> entries;
    const auto menu = find<PatchLoaderComponent>(*editor, "patch_loader")->buildMenu(entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->name, "Mine");
    EXPECT_EQ(entries[1]->name, "New One");
    EXPECT_EQ(entries[1]->category, "User");
}

TEST(ProductEditor, AFailedSaveSaysWhyAndReportsNothingSaved)
{
    ProductEditorFixture f;
    f.writePreset(f.user("Mine.patch"), "User", {{"swing", 0.5}});
    auto& processor = f.start();
    auto editor = f.makeEditor();
    auto& manager = processor.getProductProgramManager();
    manager.loadProgram(manager.getLibrary().find("User", "User", "Mine"));
    f.parameter("swing")->setValueNotifyingHost(0.9f);
    auto* loader = find<PatchLoaderComponent>(*editor, "patch_loader");
    ASSERT_TRUE(plugintest::runMessagesUntil([&] { return loader->getText() == "Mine *"; }));

    // A folder where the preset file should be: neither file can be written.
    f.user("Mine.patch").deleteFile();
    f.user("Mine.patch/keep").create();
    f.user("Taken On Disc.patch/keep").create();

    fireAction(*editor, *editor->findChildWithIDRecursive("savebutton"));
    EXPECT_EQ(f.dialogs.warnings, 1);
    EXPECT_TRUE(f.dialogs.lastWarning.contains("Mine.patch")) << f.dialogs.lastWarning;
    EXPECT_TRUE(manager.isProgramEdited());
    plugintest::drainMessages();
    EXPECT_EQ(loader->getText(), "Mine *");
    EXPECT_FALSE(saverOpen(*editor));

    fireAction(*editor, *labelWithText(*editor, "Save as..."));
    typeName(*editor, "Taken On Disc");
    fireAction(*editor, *labelWithText(*editor, "SAVE"));
    auto* error = label(*editor, saver + "save_patch_error");
    EXPECT_TRUE(error->getText().contains("Taken On Disc.patch")) << error->getText();
    EXPECT_TRUE(saverOpen(*editor));
    EXPECT_EQ(find<juce::TextEditor>(*editor, saver + "save_patch_name")->getText(), "Taken On Disc");
    EXPECT_EQ(manager.getCurrentProgram()->name, "Mine");
    EXPECT_TRUE(manager.isProgramEdited());
    EXPECT_EQ(manager.getLibrary().find("User", "User", "Taken On Disc"), nullptr);
    plugintest::drainMessages();
    EXPECT_EQ(loader->getText(), "Mine *");
}

TEST(ProductEditor, TheCounterTellsTheCharactersLeftAndTheNameStopsAt128)
{
    ProductEditorFixture f;
    f.start();
    auto editor = f.makeEditor();
    auto* counter = label(*editor, saver + "save_patch_char_counter");
    auto* box = find<juce::TextEditor>(*editor, saver + "save_patch_name");
    ASSERT_NE(counter, nullptr);
    const auto counted = [&](int n)
    {
        box->setText(juce::String::repeatedString("a", n), true);
        plugintest::drainMessages();
        return counter->getText();
    };
    EXPECT_EQ(counted(101), "27/128 characters remaining ");
    EXPECT_EQ(counted(100), "");
    EXPECT_EQ(counted(128), "0/128 characters remaining ");

    // A paste of 150 shows -22 at first, and 0 once the name is cut to 128.
    box->setText(juce::String::repeatedString("b", 150), false);
    editor->textEditorTextChanged(*box);
    EXPECT_EQ(box->getText().length(), 128);
    EXPECT_EQ(counter->getText(), "-22/128 characters remaining ");
    plugintest::drainMessages();
    EXPECT_EQ(counter->getText(), "0/128 characters remaining ");
}

TEST(ProductEditor, PreviousAndNextWalkTheCurrentBankAndWrap)
{
    ProductEditorFixture f;
    for (const char* name : {"F1", "F2"})
        f.writePreset(f.factory((juce::String(name) + ".patch").toRawUTF8()), "Presets");
    f.writePreset(f.user("B.patch"), "Beats");
    f.writePreset(f.user("C.patch"), "Beats");
    f.writePreset(f.user("A.patch"), "User");
    auto& processor = f.start();
    auto editor = f.makeEditor();
    auto& manager = processor.getProductProgramManager();
    const auto current = [&]
    { return manager.getCurrentProgram() ? manager.getCurrentProgram()->name : "-"; };

    // With none current: the library's first, or its last.
    EXPECT_EQ(editor->getPrevOrNextProgram(true)->name, "F1");
    EXPECT_EQ(editor->getPrevOrNextProgram(false)->name, "A");

    auto* next = unboundWith<juce::Component>(*editor, "action", "next_preset");
    auto* previous = unboundWith<juce::Component>(*editor, "action", "prev_preset");
    ASSERT_NE(next, nullptr);
    ASSERT_NE(previous, nullptr);
    manager.loadProgram(manager.getLibrary().find("User", "Beats", "B"));
    // In category, then name order within the user bank, never reaching the factory's.
    juce::StringArray walked;
    for (int i = 0; i < 4; ++i)
    {
        fireAction(*editor, *next);
        walked.add(current());
    }
    EXPECT_EQ(walked.joinIntoString(" "), "C A B C");
    walked.clear();
    for (int i = 0; i < 4; ++i)
    {
        fireAction(*editor, *previous);
        walked.add(current());
    }
    EXPECT_EQ(walked.joinIntoString(" "), "B A C B");

    // A neighbour that cannot be read leaves the current preset.
    f.user("C.patch").deleteFile();
    fireAction(*editor, *next);
    EXPECT_EQ(current(), "B");
    manager.loadProgram(manager.getLibrary().find("Factory", "Presets", "F2"));
    fireAction(*editor, *next);
    EXPECT_EQ(current(), "F1");
}

TEST(ProductEditor, TheAboutBoxOpensClosesAndLinksThroughTheOpener)
{
    ProductEditorFixture f;
    (f.folder / "home/PV-TOLLIS.settings").replaceWithText("  https://web.example/base \n");
    (f.folder / "data/ZAVU/PV-TOLLIS").createDirectory();
    (f.folder / "data/ZAVU/PV-TOLLIS/acknowledgments.rtf").replaceWithText("{\\rtf1 }");
    plugintest::ScopedEnvironment data("XDG_DATA_HOME", (f.folder / "data").getFullPathName().toRawUTF8());
    f.start();
    auto editor = f.makeEditor();
    RecordedLinks links;

    using Link = TromlekEditor::Link;
    const auto url = [&](Link link) { return editor->getLink(link).getURL().toString(false); };
    EXPECT_EQ(url(Link::productSite), "https://web.example/base/PV-TOLLIS");
    EXPECT_EQ(url(Link::userManual), "https://web.example/base/PV-TOLLIS/en/manual");
    EXPECT_EQ(url(Link::licenceAgreement), "https://web.example/base/legal/en/end-user-license-agreement/");
    EXPECT_EQ(url(Link::supportMail), "mailto:support@zavu.example");
    EXPECT_EQ(url(Link::acknowledgments),
              juce::URL(f.folder / "data/ZAVU/PV-TOLLIS/acknowledgments.rtf").toString(false));

    // The links open through the framework's one opener, never by themselves.
    auto& site = const_cast<OpenURLMouseListener&>(editor->getLink(Link::productSite));
    auto* button =
        editor->findChildWithIDRecursive("about_overlay_container/about_overlay/visit_website_btn");
    ASSERT_NE(button, nullptr);
    site.mouseUp(buttontest::mouseAt(*button, 2, 2));
    EXPECT_EQ(links.opened.joinIntoString(" "), "https://web.example/base/PV-TOLLIS");

    // The info button opens the box, a click on the backdrop closes it.
    auto* container = editor->findChildWithIDRecursive("about_overlay_container");
    ASSERT_NE(container, nullptr);
    auto* info = editor->findChildWithIDRecursive("open_about_button");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getBounds(), juce::Rectangle<int>(1017, 9, 22, 22));
    buttontest::click(*info, 5, 5);
    EXPECT_TRUE(container->isVisible());
    container->mouseEnter(buttontest::mouseAt(*container, 5, 5));
    buttontest::click(*container, 5, 5);
    EXPECT_FALSE(container->isVisible());
    EXPECT_EQ(f.processor->uiStates["AboutOverlay"], "HIDDEN");
}

// The about box read the web base file by rules of its own: a file of blanks made its links
// relative paths ("/PV-TOLLIS"), and each editor said a refusal twice. It reads it as the update
// check does, and a file that names no address leaves the maker's.
TEST(ProductEditor, TheWebBaseFileIsReadByTheUpdateChecksRule)
{
    plugintest::TemporaryFolder home;
    EXPECT_EQ(TromlekEditor::webBaseAddress(home.root), "https://zavu.example/");
    const struct
    {
        std::string text;
        const char* base;
    } cases[] = {{"http://localhost:8080", "http://localhost:8080/"},
                 {"https://a.example/\n", "https://a.example/"},
                 {"a.example/base", "https://a.example/base/"},
                 {plugintest::markedWithCrLf("https://a.example/base\n"), "https://a.example/base/"},
                 {"", "https://zavu.example/"},
                 {" \n ", "https://zavu.example/"},
                 {"\xef\xbb\xbf \r\n", "https://zavu.example/"},
                 {"ftp://a.example", "https://zavu.example/"}};
    for (const auto& c : cases)
    {
        (home / "PV-TOLLIS.settings").replaceWithData(c.text.data(), c.text.size());
        EXPECT_EQ(TromlekEditor::webBaseAddress(home.root), c.base) << c.text;
    }
    // A pipe or a device under the name hung the editor's construction, or filled the memory;
    // such a file names no web base.
    for (const auto kind :
         {plugintest::Hostile::devZero, plugintest::Hostile::devUrandom, plugintest::Hostile::namedPipe,
          plugintest::Hostile::oversized, plugintest::Hostile::socket, plugintest::Hostile::dangling,
          plugintest::Hostile::selfLink, plugintest::Hostile::folder})
    {
        ASSERT_TRUE(plugintest::makeHostile(kind, home / "PV-TOLLIS.settings"));
        EXPECT_EQ(TromlekEditor::webBaseAddress(home.root), "https://zavu.example/")
            << static_cast<int>(kind);
    }
}

TEST(ProductEditor, TheAcknowledgmentsAreTheInstalledDocument)
{
    plugintest::TemporaryFolder folder;
    plugintest::ScopedEnvironment data("XDG_DATA_HOME", (folder / "own").getFullPathName().toRawUTF8());
    plugintest::ScopedEnvironment dirs(
        "XDG_DATA_DIRS",
        ((folder / "a").getFullPathName() + ":" + (folder / "b").getFullPathName()).toRawUTF8());
    const juce::String relative = "ZAVU/PV-TOLLIS/acknowledgments.rtf";
    // None installed: where the user's own would be.
    EXPECT_EQ(TromlekEditor::acknowledgmentsDocument(), (folder / "own").getChildFile(relative));
    (folder / "b").getChildFile(relative).create();
    EXPECT_EQ(TromlekEditor::acknowledgmentsDocument(), (folder / "b").getChildFile(relative));
    (folder / "own").getChildFile(relative).create();
    EXPECT_EQ(TromlekEditor::acknowledgmentsDocument(), (folder / "own").getChildFile(relative));
}

TEST(ProductEditor, TwoEditorsOfTwoInstancesKeepTheirOwnState)
{
    ProductEditorFixture f;
    auto& first = f.start();
    auto second = f.makeProductProcessor();
    auto one = f.makeEditor(first);
    auto two = f.makeEditor(*second);

    // The instrument selected, the saver's state and name, and the parameters stay apart.
    first.setLastOneShotKeyPressed(40);
    one->timerCallback();
    two->timerCallback();
    EXPECT_EQ(label(*one, "InstrumentSelected")->getText(), "snare 3");
    EXPECT_EQ(label(*two, "InstrumentSelected")->getText(), "bass drum 1");

    one->openPatchSaver();
    typeName(*one, "Only Here");
    EXPECT_TRUE(saverOpen(*one));
    EXPECT_FALSE(saverOpen(*two));
    EXPECT_TRUE(find<juce::TextEditor>(*two, saver + "save_patch_name")->getText().isEmpty());

    buttontest::press(*two->getKeyboard(), 430, 40);
    EXPECT_NE(second->getKeyboardStateManager().getRequestedKey(), 0);
    EXPECT_EQ(first.getKeyboardStateManager().getRequestedKey(), 0);
    buttontest::release(*two->getKeyboard(), 430, 40);

    first.getDSPParameter(first.getParameterIndex("swing"))->setValueNotifyingHost(1.0f);
    one->timerCallback();
    two->timerCallback();
    EXPECT_FLOAT_EQ(second->getDSPParameter(second->getParameterIndex("swing"))->getValue(), 0.0f);

    // Closing one leaves the other whole.
    one.reset();
    two->timerCallback();
    EXPECT_EQ(label(*two, "InstrumentSelected")->getText(), "bass drum 1");
}

// "Save as..." asked only whether the library held the name: a file under it that the library had
// refused (a note, another program's JSON, a preset cut short, a file over the size bound) was
// replaced without a word. It is kept byte for byte; the saver says so and stays open.
TEST(ProductEditor, SaveAsNeverWritesOverAFileThatIsNoPreset)
{
    const struct
    {
        const char* what;
        juce::String text;
    } cases[] = {
        {"plain text", "shopping: milk, eggs\n"},
        {"unrelated JSON", R"({"window": {"width": 800}})"},
        {"a preset cut short", R"({"general_program_information": {"category": "User", "au)"},
        {"a file over the size bound", juce::String::repeatedString("x", 5 * 1024 * 1024)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProductEditorFixture f;
        f.writePreset(f.user("Mine.patch"), "User");
        const auto notes = f.user("Notes.patch");
        f.write(notes, c.text);
        const auto before = plugintest::bytesOf(notes);
        auto& processor = f.start();
        auto editor = f.makeEditor();
        auto& manager = processor.getProductProgramManager();
        ASSERT_EQ(manager.getLibrary().find("User", "User", "Notes"), nullptr) << "refused at the scan";

        fireAction(*editor, *labelWithText(*editor, "Save as..."));
        typeName(*editor, "Notes");
        plugintest::LogCapture log;
        fireAction(*editor, *labelWithText(*editor, "SAVE"));
        EXPECT_EQ(label(*editor, saver + "save_patch_error")->getText(),
                  "Could not overwrite file " + notes.getFullPathName() + ".");
        EXPECT_TRUE(saverOpen(*editor));
        EXPECT_TRUE(plugintest::bytesOf(notes) == before) << "kept byte for byte";
        EXPECT_EQ(manager.getLibrary().find("User", "User", "Notes"), nullptr);
        EXPECT_EQ(manager.getCurrentProgram(), nullptr);
        EXPECT_EQ(log.take().joinIntoString("\n"), "Tromlek: Could not overwrite file " +
                                                       notes.getFullPathName() +
                                                       ". (it is no preset of the library's)");
    }
}
