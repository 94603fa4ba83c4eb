// The preset browser: the current preset's name with its edited mark and the "Save" label's
// state, the library's menu, loading from it, and the menu's look.
#include "PatchLoaderComponent.h"
#include "ProductTestSupport.h"

#include <gtest/gtest.h>

using namespace producttest;
using buttontest::near;
using buttontest::shot;

namespace
{
PatchLoaderComponent* loaderOf(TromlekEditor& editor)
{
    return find<PatchLoaderComponent>(editor, "patch_loader");
}

// The menu's items in order, with their sub-menus' items indented.
juce::StringArray describe(const juce::PopupMenu& menu, const juce::String& indent = {})
{
    juce::StringArray lines;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            lines.add(indent + "---");
        else if (item.subMenu != nullptr)
        {
            lines.add(indent + item.text + ":");
            lines.addArray(describe(*item.subMenu, indent + "  "));
        }
        else
            lines.add(indent + juce::String(item.itemID) + " " + item.text +
                      (item.isTicked ? " (ticked)" : ""));
    }
    return lines;
}
} // namespace

TEST(PresetBrowser, TheNameShowsTheCurrentPresetItsMarkAndTheStateOfSave)
{
    ProductEditorFixture f;
    const juce::String longName = "Thirty One Characters Long Name";
    ASSERT_EQ(longName.length(), 31);
    f.writePreset(f.user((longName + ".patch").toRawUTF8()), "User", {{"swing", 0.5}});
    auto& processor = f.start();
    auto editor = f.makeEditor();
    auto* loader = loaderOf(*editor);
    ASSERT_NE(loader, nullptr);
    auto* save = editor->findChildWithIDRecursive("savebutton");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(loader->getBounds(), juce::Rectangle<int>(240, 12, 139, 16));

    // No preset and no unknown name: nothing to overwrite, so "Save" opens the saver.
    EXPECT_EQ(loader->getText(), "Select a Preset");
    EXPECT_TRUE(save->isEnabled());

    auto& manager = processor.getProductProgramManager();
    manager.loadProgram(manager.getLibrary().find("User", "User", longName));
    plugintest::drainMessages();
    EXPECT_EQ(loader->getText(), longName.substring(0, 30) + "...");
    EXPECT_FALSE(save->isEnabled());

    f.parameter("swing")->setValueNotifyingHost(0.9f);
    ASSERT_TRUE(plugintest::runMessagesUntil([&] { return loader->getText().endsWith(" *"); }));
    EXPECT_EQ(loader->getText(), longName.substring(0, 30) + "... *");
    EXPECT_TRUE(save->isEnabled());

    editor->savePatch();
    ASSERT_TRUE(plugintest::runMessagesUntil([&] { return !loader->getText().endsWith(" *"); }));
    EXPECT_EQ(loader->getText(), longName.substring(0, 30) + "...");
    EXPECT_FALSE(save->isEnabled());

    // A session that named a preset the library lacks shows that name.
    manager.setCurrentProgram("User", "User", "Gone");
    loader->updateText();
    EXPECT_EQ(loader->getText(), "Gone");
}

TEST(PresetBrowser, TheMenuListsEveryCategoryWithPresetsByBankWithTheCurrentTicked)
{
    ProductEditorFixture f;
    f.writePreset(f.factory("Alpha.patch"), "Presets");
    f.writePreset(f.factory("Beta.patch"), "Presets");
    f.writePreset(f.user("Mine.patch"), "User");
    f.writePreset(f.user("Worded.patch"), "> Word");
    f.writePreset(f.user(juce::String(juce::String::repeatedString("x", 41) + ".patch").toRawUTF8()), "User");
    auto& processor = f.start();
    auto editor = f.makeEditor();
    auto* loader = loaderOf(*editor);
    ASSERT_NE(loader, nullptr);
    auto& manager = processor.getProductProgramManager();
    manager.loadProgram(manager.getLibrary().find("User", "User", "Mine"));

    std::vector<Program*> entries;
    auto menu = loader->buildMenu(entries);
    const juce::StringArray expected = {
        "Factory:",
        "  1 Alpha",
        "  2 Beta",
        "---",
        "Word:",
        "  3 Worded",
        "User:",
        "  4 Mine (ticked)",
        "  5 " + juce::String::repeatedString("x", 40) + "...",
    };
    EXPECT_EQ(describe(menu).joinIntoString("\n"), expected.joinIntoString("\n"));
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[2]->name, "Worded");
    menu = juce::PopupMenu();

    // A pick loads its entry; dismissing loads nothing.
    loader->handleMenuResult(0, entries);
    EXPECT_EQ(manager.getCurrentProgram()->name, "Mine");
    loader->handleMenuResult(2, entries);
    EXPECT_EQ(manager.getCurrentProgram()->name, "Beta");
    EXPECT_EQ(loader->getText(), "Beta");

    // A preset whose file has gone since the library was read leaves the current one.
    f.factory("Alpha.patch").deleteFile();
    loader->handleMenuResult(1, entries);
    EXPECT_EQ(manager.getCurrentProgram()->name, "Beta");

    // The menu's closing reaches a closed editor no more.
    auto callback = loader->menuFinishedCallback(entries);
    editor.reset();
    callback(2);
}

TEST(PresetBrowser, AnEmptyLibraryGivesAnEmptyMenu)
{
    ProductEditorFixture f;
    f.start();
    auto editor = f.makeEditor();
    std::vector<Program*> entries;
    EXPECT_EQ(loaderOf(*editor)->buildMenu(entries).getNumItems(), 0);
    // (The menu, gone at the end of that line, let go of the look.)
    EXPECT_TRUE(entries.empty());
}

TEST(PresetBrowserLook, ItemsSeparatorsHeadersAndArrowsAreDrawnInTheMenusColours)
{
    ProductEditorFixture f;
    f.start();
    auto editor = f.makeEditor();
    auto& look = loaderOf(*editor)->getLook();
    EXPECT_EQ(look.getMenuWindowFlags(), 256);

    int w = 0, h = 0;
    look.getIdealPopupMenuItemSize({}, true, 30, w, h);
    EXPECT_EQ(juce::Point<int>(w, h), juce::Point<int>(50, 15));
    look.getIdealPopupMenuItemSize({}, true, 0, w, h);
    EXPECT_EQ(h, 10);
    look.getIdealPopupMenuItemSize("Preset", false, 30, w, h);
    EXPECT_EQ(h, 24);
    EXPECT_EQ(w, look.getPopupMenuFont().getStringWidth("Preset") + 48);

    const auto paintItem = [&](bool separator, bool active, bool highlighted, bool ticked, bool sub)
    {
        juce::Image image(juce::Image::ARGB, 200, 24, true);
        juce::Graphics g(image);
        look.drawPopupMenuItem(g, {0, 0, 200, 24}, separator, active, highlighted, ticked, sub, "Item", {},
                               nullptr, nullptr);
        return image;
    };
    const juce::Colour background(PatchLoaderLaF::backgroundColour),
        highlight(PatchLoaderLaF::highlightColour);
    EXPECT_TRUE(near(paintItem(true, true, false, false, false).getPixelAt(100, 12), background));
    const auto highlighted = paintItem(false, true, true, false, true);
    EXPECT_TRUE(near(highlighted.getPixelAt(150, 2), highlight));
    // The sub-menu arrow at the right end, and the text from x 24 (the first glyph's own margin
    // aside).
    int arrowPixels = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 200 - 24; x < 200 - 24 + 6; ++x)
            arrowPixels += near(highlighted.getPixelAt(x, y), highlight, 30) ? 0 : 1;
    EXPECT_GT(arrowPixels, 4);
    const auto textX = buttontest::areaOf(paintItem(false, true, false, false, false),
                                          juce::Colour(PatchLoaderLaF::textColour))
                           .getX();
    EXPECT_GE(textX, 24);
    EXPECT_LE(textX, 28);
    // A ticked entry has its icon around (12, 12), on no highlight.
    const auto ticked = paintItem(false, true, true, true, false);
    EXPECT_GT(ticked.getPixelAt(12, 12).getAlpha(), 0);
    EXPECT_EQ(ticked.getPixelAt(150, 2).getAlpha(), 0);
    // An inactive entry is darker than an active one.
    EXPECT_TRUE(buttontest::areaOf(paintItem(false, false, false, false, false),
                                   juce::Colour(PatchLoaderLaF::inactiveTextColour), 10)
                    .getWidth() > 0);

    juce::Image arrows(juce::Image::ARGB, 40, 20, true);
    {
        juce::Graphics g(arrows);
        look.drawPopupMenuUpDownArrow(g, 40, 20, true);
    }
    EXPECT_TRUE(near(arrows.getPixelAt(1, 1), background));
    // The up arrow's point at the top: its base row (y 12) is wider than a row near its tip.
    EXPECT_TRUE(near(arrows.getPixelAt(20, 11), juce::Colour(PatchLoaderLaF::textColour), 40));
    EXPECT_TRUE(near(arrows.getPixelAt(16, 7), background, 40));

    juce::Image header(juce::Image::ARGB, 200, 30, true);
    {
        juce::Graphics g(header);
        look.drawPopupMenuSectionHeader(g, {0, 0, 200, 30}, "kits");
    }
    EXPECT_TRUE(near(header.getPixelAt(199, 29), background));
    EXPECT_GE(buttontest::areaOf(header, juce::Colour(PatchLoaderLaF::textColour), 60).getX(), 10);
}
