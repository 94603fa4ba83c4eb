#pragma once

#include "OpenURLMouseListener.h"
#include "PluginEditorBase.h"

class ProgramManagerBase;
class TromlekAudioProcessor;
class TromlekKeyboard;
struct Program;

// The product's editor window, built from the product's UI script. It adds what the script cannot
// say: the preset bar's actions (save, save as, previous, next), the patch saver with its name
// checks and counter, the instrument panel under the keyboard (the five controls of the selected
// one-shot instrument shown out of sixteen sets stacked at one place), and the about box's links.
// It never scrolls and never falls back to the generated editor. Message thread only.
class TromlekEditor final : public PluginEditorBase, public juce::TextEditor::Listener
{
public:
    static constexpr const char* productCode = "PV-TOLLIS";
    // The maker's web address, which a plain text file "~/PV-TOLLIS.settings" may replace.
    static constexpr const char* defaultWebBase = "https://zavu.example/";
    static constexpr const char* supportAddress = "support@zavu.example";
    static constexpr int maxNameLength = 128;

    TromlekEditor(TromlekAudioProcessor& processor, ProgramManagerBase* programManager);
    ~TromlekEditor() override;

    bool suppressDefaultUI() override { return true; }
    bool needsScrolling(int) override { return false; }
    juce::Component* getMainControlContainer() override { return this; }
    void timerCallback() override;
    void retrieveAllImages(ImageCache& cache) override { retrieveImagesFromResources(cache); }
    void retrieveAllFonts(FontMap& fontMap) override { retrieveFontsFromResources(fontMap); }
    void retrieveAllUIScripts(ScriptSet& scripts) override { retrieveUIScriptsFromResources(scripts); }
    void textEditorTextChanged(juce::TextEditor& editor) override;

    // The actions.
    void savePatch();
    void savePatchAs();
    void openPatchSaver();
    void closePatchSaver();
    // Loads the neighbouring preset of the current one's bank; a preset that cannot be read
    // leaves the current one.
    void stepPreset(bool next);
    // The preset after (or before) the current one within its bank, by name, wrapping around;
    // null when that bank holds none.
    Program* getPrevOrNextProgram(bool next);

    // Where the about box's links lead.
    enum class Link
    {
        productSite,
        supportMail,
        userManual,
        acknowledgments,
        licenceAgreement
    };
    const OpenURLMouseListener& getLink(Link link) const;

    // The web base address: what the home folder's "PV-TOLLIS.settings" names, read by the update
    // check's reader (Updater::readWebBase); the maker's address when it names none.
    static juce::String webBaseAddress(const juce::File& homeFolder);
    // The acknowledgments document the install puts in the data folder, ZAVU/PV-TOLLIS: the
    // user's own ($XDG_DATA_HOME) when it is there, else the first of $XDG_DATA_DIRS that holds
    // it, else where the user's would be.
    static juce::File acknowledgmentsDocument();

    TromlekAudioProcessor& getTromlekProcessor() noexcept { return tromlekProcessor; }
    TromlekKeyboard* getKeyboard() const noexcept { return keyboard; }
    int getLowKey() const noexcept { return lowKey; }
    const juce::StringArray& getInstrumentNames() const noexcept { return instrumentNames; }

private:
    // Shows the selected one-shot instrument's name and its five controls, hiding the others.
    void updateInstrumentPanel();
    void refreshPresetName();
    // What the editor adds for the update check once the script has built the window: the one
    // place the update notice is wired in.
    void setupUpdateNotice();
    OpenURLMouseListener& link(Link which);

    TromlekAudioProcessor& tromlekProcessor;
    OpenURLMouseListener productSiteLink;
    OpenURLMouseListener supportMailLink;
    OpenURLMouseListener userManualLink;
    OpenURLMouseListener acknowledgmentsLink;
    OpenURLMouseListener licenceAgreementLink;
    TromlekKeyboard* keyboard = nullptr;
    int lowKey = 36;
    int shownKey = 36;
    bool panelShown = false;
    juce::StringArray instrumentNames;
    // The about box's labels the links listen to, to let go of them first.
    std::vector<std::pair<juce::Component::SafePointer<juce::Component>, juce::MouseListener*>> linkedLabels;
    juce::Component::SafePointer<juce::TextEditor> nameBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TromlekEditor)
};
