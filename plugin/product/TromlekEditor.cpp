/*
 * Connects the controls of the plug-in window to saving, stepping through presets, links and the
 * panel of the selected instrument. The constructor calls setupUI(), then finds controls by their
 * ids and attaches actions and listeners; a control that is not found is passed over. Saving runs
 * through savePatch(), which falls back on the saver overlay, and savePatchAs(), which checks the
 * typed name; after a save both refresh the preset label. The timer compares the last key pressed
 * with the one shown and switches the panel when they differ.
 */
#include "TromlekEditor.h"

#include "PatchLoaderComponent.h"
#include "ProgramManager.h"
#include "TromlekAudioProcessor.h"
#include "TromlekKeyboard.h"
#include "Updater.h"

#include <cstdlib>
#include <stdexcept>

namespace
{
const char* const saverPath = "save_overlay_container/save_overlay/";
const char* const aboutPath = "about_overlay_container/about_overlay/";
const char* const panelControls[] = {"volume", "tune", "decay", "mute", "solo"};

// An unset variable comes back as an empty string, so callers handle unset and empty alike.
juce::String environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? juce::String::fromUTF8(value) : juce::String();
}
} // namespace

TromlekEditor::TromlekEditor(TromlekAudioProcessor& processor, ProgramManagerBase* programManager)
    : PluginEditorBase(processor, programManager), tromlekProcessor(processor),
      productSiteLink(juce::String(defaultWebBase) + productCode, processor.getDialogs()),
      supportMailLink(juce::String("mailto:") + supportAddress, processor.getDialogs()),
      userManualLink(juce::String(defaultWebBase) + productCode + "/en/manual", processor.getDialogs()),
      acknowledgmentsLink("#", processor.getDialogs()),
      licenceAgreementLink(juce::String(defaultWebBase) + "legal/en/end-user-license-agreement/",
                           processor.getDialogs())
{
    // JUCE components may only be touched on the message thread or under this lock, which is held
    // to the end of the constructor.
    const juce::MessageManagerLock lock;

    auto& actions = getActionListener();
    actions.addAction(
        "change_blob", [this](JSControlBase*, juce::DynamicObject*) { tromlekProcessor.associateBlobFile(); },
        false);

    // Makes the controls, so the lookups by id below have to come after it.
    setupUI();

    const auto web = webBaseAddress(juce::File::getSpecialLocation(juce::File::userHomeDirectory));
    productSiteLink.setURL(web + productCode);
    userManualLink.setURL(web + productCode + "/en/manual");
    licenceAgreementLink.setURL(web + "legal/en/end-user-license-agreement/");

    // In key order from lowKey; the entry at index 0 goes with the controls numbered 1.
    instrumentNames = {"bass drum 1", "bass drum 2", "snare 1",  "snare 2",  "snare 3", "tom low",
                       "hihat 1",     "tom mid",     "hihat 2",  "tom high", "hihat 3", "bass",
                       "fx",          "cymbal 1",    "cymbal 2", "cymbal 3"};

    nameBox = dynamic_cast<juce::TextEditor*>(
        findChildWithIDRecursive(juce::String(saverPath) + "save_patch_name"));
    if (nameBox != nullptr)
        nameBox->addListener(this);
    if (auto* categories = dynamic_cast<juce::ComboBox*>(
            findChildWithIDRecursive(juce::String(saverPath) + "save_categorie")))
        if (auto* manager = dynamic_cast<ProgramManager*>(programManager))
        {
            categories->clear(juce::dontSendNotification);
            const auto names = manager->getCategorieNames();
            // ComboBox keeps id 0 for no selection, so the first name gets id 1.
            for (int i = 0; i < names.size(); ++i)
                categories->addItem(names[i], i + 1);
        }

    const auto add = [&actions](const char* name, std::function<void()> action)
    {
        actions.addAction(
            name, [action](JSControlBase*, juce::DynamicObject*) { action(); }, false);
    };
    add("save_patch", [this] { savePatch(); });
    add("save_patch_as", [this] { savePatchAs(); });
    add("open_patch_saver", [this] { openPatchSaver(); });
    add("close_patch_saver", [this] { closePatchSaver(); });
    add("prev_preset", [this] { stepPreset(false); });
    add("next_preset", [this] { stepPreset(true); });

    acknowledgmentsLink.setURL(juce::URL(acknowledgmentsDocument()).toString(false));

    const std::pair<const char*, OpenURLMouseListener*> links[] = {
        {"show_acknowledgments_btn", &acknowledgmentsLink},
        {"show_license_agreement_btn", &licenceAgreementLink},
        {"visit_website_btn", &productSiteLink},
        {"contact_support_btn", &supportMailLink},
        {"show_user_manual_btn", &userManualLink},
    };
    for (const auto& [id, listener] : links)
        if (auto* label = findChildWithIDRecursive(juce::String(aboutPath) + id))
        {
            label->addMouseListener(listener, false);
            linkedLabels.emplace_back(label, listener);
        }

    shownKey = tromlekProcessor.getLastOneShotKeyPressed();
    keyboard = dynamic_cast<TromlekKeyboard*>(findChildWithIDRecursive("tromlek_keyboard"));
    if (keyboard != nullptr)
        lowKey = keyboard->getLowKey();

    setupUpdateNotice();

    // Shown at once, so that the window never opens with all sixteen sets on top of each other.
    updateInstrumentPanel();
}

// The link listeners are members of this class and are destroyed before the base class, so labels
// that still exist must let go of them first. The same holds for the name box, which has this
// editor as its listener.
TromlekEditor::~TromlekEditor()
{
    for (auto& [label, listener] : linkedLabels)
        if (label != nullptr)
            label->removeMouseListener(listener);
    if (nameBox != nullptr)
        nameBox->removeListener(this);
}

// Callers append paths directly, so the address is expected to end in a slash.
juce::String TromlekEditor::webBaseAddress(const juce::File& homeFolder)
{
    // Read as the update check reads it: a file that names no address (an empty one too) leaves
    // the links on the maker's address rather than on relative paths.
    const auto base = Updater::readWebBase(homeFolder.getChildFile(juce::String(productCode) + ".settings"));
    return base.isNotEmpty() ? base : juce::String(defaultWebBase);
}

// Follows the XDG order: the user's data folder first, then the shared ones. With XDG_DATA_HOME
// unset and HOME=/home/user, the first folder is /home/user/.local/share. Relative values are
// ignored, as the XDG rules ask.
juce::File TromlekEditor::acknowledgmentsDocument()
{
    const juce::String relative = "ZAVU/PV-TOLLIS/acknowledgments.rtf";
    auto dataHome = environment("XDG_DATA_HOME");
    if (!juce::File::isAbsolutePath(dataHome))
    {
        auto home = environment("HOME");
        if (!juce::File::isAbsolutePath(home))
            home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
        dataHome = juce::File(home).getChildFile(".local/share").getFullPathName();
    }
    const auto own = juce::File(dataHome).getChildFile(relative);
    if (own.existsAsFile())
        return own;
    // Empty parts are dropped, so "/a::/b" gives two folders. The defaults apply only when nothing
    // is left; a list of relative paths alone is not empty and leads to the last return.
    auto dirs = juce::StringArray::fromTokens(environment("XDG_DATA_DIRS"), ":", "");
    dirs.removeEmptyStrings();
    if (dirs.isEmpty())
        dirs = {"/usr/local/share", "/usr/share"};
    for (const auto& dir : dirs)
        if (juce::File::isAbsolutePath(dir))
            if (const auto shared = juce::File(dir).getChildFile(relative); shared.existsAsFile())
                return shared;
    // With no file found anywhere the user's own path is still returned, so the link has a path to
    // name.
    return own;
}

OpenURLMouseListener& TromlekEditor::link(Link which)
{
    switch (which)
    {
    case Link::productSite:
        return productSiteLink;
    case Link::supportMail:
        return supportMailLink;
    case Link::userManual:
        return userManualLink;
    case Link::acknowledgments:
        return acknowledgmentsLink;
    case Link::licenceAgreement:
        break;
    }
    return licenceAgreementLink;
}

const OpenURLMouseListener& TromlekEditor::getLink(Link which) const
{
    return const_cast<TromlekEditor*>(this)->link(which);
}

void TromlekEditor::savePatch()
{
    if (programManager == nullptr)
        return;
    if (!programManager->currentProgramCanBeOverwritten())
    {
        openPatchSaver();
        return;
    }
    try
    {
        programManager->saveCurrentProgram();
    }
    catch (const std::runtime_error& error)
    {
        // The preset keeps its edited mark: nothing was saved.
        tromlekProcessor.getDialogs().showWarning(productCode, error.what(), {});
    }
    refreshPresetName();
}

void TromlekEditor::savePatchAs()
{
    auto* box = dynamic_cast<juce::TextEditor*>(
        findChildWithIDRecursive(juce::String(saverPath) + "save_patch_name"));
    auto* errorLabel =
        dynamic_cast<juce::Label*>(findChildWithIDRecursive(juce::String(saverPath) + "save_patch_error"));
    if (box == nullptr || errorLabel == nullptr || programManager == nullptr)
        return;
    const auto name = box->getText();
    juce::String error;
    // The first test that fails gives the message: empty, then illegal, then taken. Availability
    // is asked only for a name already found legal.
    if (name.isEmpty())
        error = "Please select a name";
    else if (!programManager->userProgramNameLegal(name))
    {
        // Control characters and a name too long in bytes for the system have words of their own;
        // any other name that is no file name as it stands is one of illegal characters.
        const auto problem = programManager->userProgramNameProblem(name);
        // This depends on the wording of userProgramNameProblem(): a message that contains
        // "control characters" or ends in " bytes" is shown as it is, and rewording it there would
        // turn it into the general one here.
        error = problem.contains("control characters") || problem.endsWith(" bytes")
                    ? problem
                    : juce::String("The preset name contains illegal characters");
    }
    else if (!programManager->userProgramNameAvailable(name, {}))
        error = "A preset of that name already exists";
    if (error.isNotEmpty())
    {
        errorLabel->setText(error + "!", juce::dontSendNotification);
        return;
    }
    errorLabel->setText({}, juce::dontSendNotification);
    try
    {
        programManager->saveUserProgram("User", name, {});
    }
    catch (const std::runtime_error& failure)
    {
        // The saver stays open with the name typed, and says why nothing was saved.
        errorLabel->setText(failure.what(), juce::dontSendNotification);
        return;
    }
    // Only a completed save gets here, so the overlay closes on success alone.
    refreshPresetName();
    closePatchSaver();
}

void TromlekEditor::refreshPresetName()
{
    // The preset manager tells its listeners of a save before the saved preset becomes current.
    if (auto* loader = dynamic_cast<PatchLoaderComponent*>(findChildWithIDRecursive("patch_loader")))
        loader->updateText();
}

void TromlekEditor::openPatchSaver()
{
    handleUIStateChange("SavePatchOverlay", "VISIBLE", true);
}

void TromlekEditor::closePatchSaver()
{
    handleUIStateChange("SavePatchOverlay", "HIDDEN", true);
    // Cleared here so that an old error is not shown at the next opening; the typed name is left
    // in place.
    if (auto* errorLabel = dynamic_cast<juce::Label*>(
            findChildWithIDRecursive(juce::String(saverPath) + "save_patch_error")))
        errorLabel->setText({}, juce::dontSendNotification);
}

void TromlekEditor::textEditorTextChanged(juce::TextEditor& box)
{
    const int n = box.getText().length();
    // Passing true sends a change notice, so this method runs again with the shortened text; n
    // still holds the old length in this pass, and the second one writes the right count.
    if (n > maxNameLength)
        box.setText(box.getText().substring(0, maxNameLength), true);
    // Empty up to 100 characters; from 101 on it shows what is left of maxNameLength.
    if (auto* counter = dynamic_cast<juce::Label*>(
            findChildWithIDRecursive(juce::String(saverPath) + "save_patch_char_counter")))
        counter->setText(n <= 100 ? juce::String()
                                  : juce::String(maxNameLength - n) + "/128 characters remaining ",
                         juce::dontSendNotification);
}

// Walks the current preset's bank once, across its categories, and wraps round at both ends. With
// A, B and C, next from B returns C as soon as it is met, and next from C runs to the end and
// returns A; previous from A finds nothing before it and returns C. An empty library gives null.
Program* TromlekEditor::getPrevOrNextProgram(bool next)
{
    if (programManager == nullptr)
        return nullptr;
    const auto* current = programManager->getCurrentProgram();
    Program* first = nullptr;
    Program* last = nullptr;
    Program* previous = nullptr;
    bool matched = false;
    for (const auto& [bankName, bank] : programManager->getPrograms())
    {
        if (current != nullptr && bankName != current->bank)
            continue;
        for (const auto& [categoryName, category] : bank)
            for (const auto& [name, entry] : category)
            {
                auto* program = const_cast<Program*>(&entry);
                if (first == nullptr)
                    first = program;
                last = program;
                if (current == nullptr)
                    continue;
                // Tested before the name comparison, so it is the entry after the match that is
                // returned and not the match itself.
                if (next && matched)
                    return program;
                if (program->name == current->name)
                {
                    if (!next && previous != nullptr)
                        return previous;
                    matched = true;
                }
                previous = program;
            }
    }
    // The end of the walk: the bank's first or last (or, with none current, the library's).
    return next ? first : last;
}

void TromlekEditor::stepPreset(bool next)
{
    if (programManager == nullptr)
        return;
    try
    {
        programManager->loadProgram(getPrevOrNextProgram(next));
    }
    catch (const std::runtime_error&)
    {
        // The current preset stays; the menu can still reach every other.
    }
}

void TromlekEditor::updateInstrumentPanel()
{
    const int key = tromlekProcessor.getLastOneShotKeyPressed();
    // The constructor stores the current key before its first call, so the key alone would skip
    // the first layout; panelShown tells whether one has been made.
    if (key == shownKey && panelShown)
        return;
    // With a lowKey of 36, key 38 gives index 2: the name is "snare 1" and the controls shown are
    // volume3, tune3 and so on.
    const int index = key - lowKey;
    if (auto* label = dynamic_cast<juce::Label*>(findChildWithIDRecursive("InstrumentSelected")))
        label->setText(instrumentNames[index], juce::dontSendNotification);
    panelShown = true;
    shownKey = key;
    for (int i = 1; i <= 16; ++i)
    {
        juce::Component* controls[5] = {};
        bool complete = true;
        for (int c = 0; c < 5; ++c)
        {
            controls[c] = findChildWithIDRecursive(panelControls[c] + juce::String(i));
            complete = complete && controls[c] != nullptr;
        }
        // A set with a control missing is left as it is, neither shown nor hidden.
        if (!complete)
            continue;
        for (auto* control : controls)
            control->setVisible(i == index + 1);
    }
}

void TromlekEditor::setupUpdateNotice()
{
    // The update check's button and notice are controls of the script, made with the editor's
    // pointer; nothing of them needs the editor's own wiring yet.
}

void TromlekEditor::timerCallback()
{
    if (keyboard != nullptr)
        keyboard->checkSoloStates();
    updateInstrumentPanel();
    // This override replaces the base class's callback, so whatever that does on each tick would
    // stop without this call.
    PluginEditorBase::timerCallback();
}

juce::AudioProcessorEditor* createTromlekEditor(TromlekAudioProcessor& processor)
{
    return new TromlekEditor(processor, &processor.getProductProgramManager());
}
