/*
 * Shows the current preset as a label and turns a click into a menu from which another can be
 * loaded. buildMenu() fills the menu and a list of programs side by side, openPatchLoader() hands
 * that list to the callback, and handleMenuResult() uses the chosen item number to find the
 * program in it. updateText() is the one place that writes the label's text and the save button's
 * state. The program manager may be null, so it is checked before use.
 */
#include "PatchLoaderComponent.h"

#include "PluginEditorBase.h"
#include "Program.h"
#include "ProgramManagerBase.h"

#include <stdexcept>

Registrar PatchLoaderComponent::registrar("patch_loader", PatchLoaderComponent::create);

namespace
{
const std::map<juce::String, int> justifications = {
    {"left", juce::Justification::left},
    {"right", juce::Justification::right},
    {"center", juce::Justification::horizontallyCentred},
    {"justified", juce::Justification::horizontallyJustified},
};

// The limit is counted before the dots are added: at a length of 30, a name of 31 characters keeps
// 30 and comes out 33 long.
juce::String cut(const juce::String& text, int length)
{
    return text.length() <= length ? text : text.substring(0, length) + "...";
}
} // namespace

PatchLoaderComponent::PatchLoaderComponent(PluginEditorBase* editor, juce::DynamicObject* properties)
    : juce::Label({}, {}), JSControlBase(editor, properties), menuLook(editor),
      programManager(editor != nullptr ? editor->getProgramManager() : nullptr)
{
    if (programManager != nullptr)
        programManager->addProgramListener(this);
    setColour(juce::Label::textColourId, juce::Colour(defaultTextColour));
}

PatchLoaderComponent::~PatchLoaderComponent()
{
    // The menu draws with menuLook, a member of this object, so it is told to close before that is
    // destroyed. Other open popup menus are dismissed along with it.
    juce::PopupMenu::dismissAllActiveMenus();
    if (programManager != nullptr)
        programManager->removeProgramListener(this);
}

juce::Component* PatchLoaderComponent::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                              DSPParameter*)
{
    auto* loader = new PatchLoaderComponent(editor, properties);
    // Runs on the finished object, so any virtual call in it reaches this class's overrides, which
    // a call from a base constructor would not.
    loader->setup();
    return loader;
}

void PatchLoaderComponent::applyProperties()
{
    const auto& p = *scriptProperties;
    if (p.hasProperty("identifier"))
        setComponentID(p.getProperty("identifier").toString());
    // A font name the editor does not know leaves the label's font as it is, and "font_size" has
    // no effect without a known "font".
    if (p.hasProperty("font") && JSControlBase::editor != nullptr)
        if (const auto* font = JSControlBase::editor->lookupFont(p.getProperty("font").toString()))
            setFont(p.hasProperty("font_size")
                        ? font->withHeight(static_cast<float>(p.getProperty("font_size")))
                        : *font);
    if (p.hasProperty("textAlign"))
        if (const auto found = justifications.find(p.getProperty("textAlign").toString());
            found != justifications.end())
            setJustificationType(juce::Justification(found->second));
    if (p.hasProperty("textColor"))
        setHexColour(juce::Label::textColourId, p.getProperty("textColor").toString());
    setBounds(p.getProperty("x"), p.getProperty("y"), p.getProperty("width"), p.getProperty("height"));
    updateText();
}

void PatchLoaderComponent::updateText()
{
    if (programManager == nullptr)
        return;
    // One record, read whole: a host may restore a session on a thread of its own meanwhile.
    const auto current = programManager->getCurrentProgramRecord();
    juce::String text = current.unknownName;
    if (text.isEmpty())
        text = "Select a Preset";
    // A loaded program wins over the unknown name, which wins over the prompt. The name is cut
    // before the edited mark is added, so a long name never costs the mark.
    if (current.program != nullptr)
        text = cut(current.saved.name, 30);
    auto* saveButton = JSControlBase::editor != nullptr
                           ? JSControlBase::editor->findChildWithIDRecursive("savebutton")
                           : nullptr;
    // Edits always enable the button. Without edits it stays on only for a preset that cannot be
    // overwritten; TromlekEditor::savePatch() then opens the saver to store it under a new name.
    if (programManager->isProgramEdited())
    {
        if (saveButton != nullptr)
            saveButton->setEnabled(true);
        text << " *";
    }
    else if (saveButton != nullptr)
        saveButton->setEnabled(!programManager->currentProgramCanBeOverwritten());
    setText(text, juce::dontSendNotification);
}

juce::PopupMenu PatchLoaderComponent::buildMenu(std::vector<Program*>& entries)
{
    menuLook.setColour(juce::PopupMenu::textColourId, juce::Colour(0xFF9F9F9F));
    menuLook.setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xFF9F9F9F));
    menuLook.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(defaultTextColour));
    menuLook.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    juce::PopupMenu menu;
    menu.setLookAndFeel(&menuLook);
    entries.clear();
    if (programManager == nullptr)
        return menu;
    const auto* current = programManager->getCurrentProgram();
    for (const auto& [bankName, bank] : programManager->getPrograms())
    {
        // Banks are set apart by a separator, which never stands first, last or twice in a row.
        bool bankStarted = false;
        for (const auto& [categoryName, category] : bank)
        {
            // Passed over before the separator is considered, so a bank with nothing but empty
            // categories leaves no mark in the menu.
            if (category.empty())
                continue;
            if (!bankStarted && menu.getNumItems() > 0)
                menu.addSeparator();
            bankStarted = true;
            juce::PopupMenu sub;
            sub.setLookAndFeel(&menuLook);
            for (const auto& [name, program] : category)
            {
                auto* entry = const_cast<Program*>(&program);
                entries.push_back(entry);
                // Item numbers start at 1 because a result of 0 means dismissed, and they run on
                // across sub-menus: if the first holds three programs, the second starts at 4.
                sub.addItem(static_cast<int>(entries.size()), cut(program.name, 40), true, entry == current);
            }
            juce::String title = categoryName;
            // Each round drops two characters, so "> > Bass" becomes "> Bass" and then "Bass".
            if (bankName == programManager->factoryBankName)
                title = "Factory";
            else
                while (title.startsWith(">"))
                    title = title.substring(2);
            menu.addSubMenu(title, sub, true);
        }
    }
    return menu;
}

void PatchLoaderComponent::openPatchLoader()
{
    juce::PopupMenu::dismissAllActiveMenus();
    std::vector<Program*> entries;
    auto menu = buildMenu(entries);
    // Shown without a modal loop: a host's message thread never waits in the menu.
    menu.showMenuAsync(juce::PopupMenu::Options().withMinimumWidth(200).withTargetComponent(this),
                       menuFinishedCallback(std::move(entries)));
}

std::function<void(int)> PatchLoaderComponent::menuFinishedCallback(std::vector<Program*> entries)
{
    // The list is moved into the callback because the caller's local vector is gone before the
    // menu closes.
    return [safe = juce::Component::SafePointer<PatchLoaderComponent>(this),
            entries = std::move(entries)](int result)
    {
        if (safe != nullptr)
            safe->handleMenuResult(result, entries);
    };
}

void PatchLoaderComponent::handleMenuResult(int result, const std::vector<Program*>& entries)
{
    // With five entries, 5 loads entries[4], while 0 and 6 are ignored.
    if (result <= 0 || result > static_cast<int>(entries.size()) || programManager == nullptr)
        return;
    try
    {
        programManager->loadProgram(entries[static_cast<size_t>(result - 1)]);
    }
    catch (const std::runtime_error& error)
    {
        // The current preset stays as it was.
        juce::Logger::writeToLog(juce::String("Tromlek: ") + error.what());
    }
    updateText();
}

void PatchLoaderComponent::mouseUp(const juce::MouseEvent&)
{
    openPatchLoader();
}
