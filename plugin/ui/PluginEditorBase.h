#pragma once

#include "EnhancedImage.h"
#include "IProgramListener.h"
#include "JSActionListener.h"
#include "JSButtonStateTriggerListener.h"
#include "JSListeners.h"
#include "JSMuncher.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

class DSPParameter;
class JSControlBase;
class JSKeyboard;
class KeyboardStateManager;
class PluginProcessorBase;
class ProgramManagerBase;
class ITimerCallback;

// The base of the plug-in's editor window, built from the UI scripts. A derived editor supplies
// the resources (images, fonts, scripts) and calls setupUI(), which runs the scripts, sizes the
// window from their global properties, adds every control to its parent, restores the values of
// controls without a parameter and the UI states, and generates a fallback editor when no
// control is bound. A 50 ms timer then keeps the controls in step with the host parameters;
// controls change parameters through the value-update callback. The base also switches UI state
// groups, offers the MIDI-learn menu, shows the parameter info label and swaps images between
// normal and double resolution. Message thread only.
class PluginEditorBase : public juce::AudioProcessorEditor, public juce::Timer, public IProgramListener
{
public:
    using ImageCache = std::map<juce::String, EnhancedImage>;
    using FontMap = std::map<juce::String, juce::Font>;
    using ScriptSet = std::set<juce::String>;
    using UIStateCallback = JSButtonStateTriggerListener::UIStateCallback;

    PluginEditorBase(PluginProcessorBase& processor, ProgramManagerBase* programManager);
    ~PluginEditorBase() override;

    // The MIDI-learn menu of a control's parameter; true when a menu was shown.
    virtual bool showContextMenu(JSControlBase* control);
    // learn true arms MIDI learn for the parameter, false removes its controller.
    virtual void midiLearn(int index, bool learn);
    virtual void showParamInfoLabel(juce::Component* component, DSPParameter* parameter,
                                    juce::Point<int> offset);
    virtual void updateParamInfoLabel(DSPParameter* parameter);
    virtual void hideParamInfoLabel();
    void programRestored() override;
    // Whether controls may show the info label; the base says no.
    virtual bool paramInfoEnabled() { return false; }
    // The component at a "/"-separated path of component IDs below the main container, or null.
    virtual juce::Component* findChildWithIDRecursive(const juce::String& path);
    virtual void setupUI();
    // True keeps the fallback editor from being generated.
    virtual bool suppressDefaultUI() { return false; }
    virtual void setupParamInfoLabel();
    // True when the display area less the host margin is lower than the wanted height.
    virtual bool needsScrolling(int height);
    // Applies the scripts' global properties: size, host margin, context menu.
    virtual void applyProperties();
    virtual void setupScrolling(int height);
    // Where controls without a parent go: the scrolled content, or the editor itself.
    virtual juce::Component* getMainControlContainer();
    virtual void showCcAssignments();
    void timerCallback() override;
    virtual void retrieveAllImages(ImageCache& cache) = 0;
    virtual void retrieveAllFonts(FontMap& fonts) = 0;
    virtual void retrieveAllUIScripts(ScriptSet& scripts) = 0;
    void paint(juce::Graphics& g) override;

    // Fill the three from the compiled-in resource tables, as a derived editor's
    // retrieveAll... do: images only when the cache is still empty.
    static void retrieveImagesFromResources(ImageCache& cache);
    static void retrieveFontsFromResources(FontMap& fonts);
    static void retrieveUIScriptsFromResources(ScriptSet& scripts);
    // Adds the fallback editor's images to the image cache.
    void loadDefaultUIBinData();
    // The fallback editor's controls: a cell for every host parameter with a knob, slider or
    // toggle, its value and its name, and a footer. Sizes the editor to hold them.
    virtual std::vector<jsUIControl> generateDefaultUI();

    // For controls.
    EnhancedImage* lookupImage(const juce::String& name);
    juce::Font* lookupFont(const juce::String& name);
    void registerAllwaysUpdateUIControl(ITimerCallback* control);
    void registerRetinaEnabledControl(JSControlBase* control);
    JSListenerBase::ValueUpdateCallback getValueUpdateCallback();
    UIStateCallback getUIStateChangeCallback();
    KeyboardStateManager& getKeyboardStateManager(JSKeyboard* keyboard = nullptr);
    // The controller bound to a parameter, or -1.
    int getAssignedCC(int index);
    PluginProcessorBase& getProcessor() noexcept { return processor; }
    ProgramManagerBase* getProgramManager() const noexcept { return programManager; }

    // UI states.
    void handleUIStateChange(const juce::String& group, const juce::String& state, bool persist);
    // Upper-cases the state (blanks stay) and persists it.
    void changeUIState(const juce::String& group, const juce::String& state);
    void setInitialUIStates();
    void recallUIState();

    // Attaches a control's action: the script runner calls it for every entry with one.
    void registerAction(const jsUIControl& record, juce::DynamicObject::Ptr action);
    JSActionListener& getActionListener() noexcept { return *actionListener; }

    // The MIDI-learn menu for a control without showing it (false when it has none), and what
    // a chosen item does; showContextMenu shows the first asynchronously and calls the second.
    bool buildContextMenu(JSControlBase* control, juce::PopupMenu& menu, int& index);
    void handleContextMenuResult(int index, int result);
    // What the shown menu calls with the chosen item: nothing once this editor is gone.
    std::function<void(int)> contextMenuCallback(int index);

    // What the build made, for the product editor and for tests.
    const UIStateGroups& getUIStateGroups() const noexcept { return uiStateGroups; }
    const GlobalProperties& getGlobalProperties() const noexcept { return globalProperties; }
    const std::multimap<int, jsUIControl>& getBoundControls() const noexcept { return boundControls; }
    const std::vector<jsUIControl>& getUnboundControls() const noexcept { return unboundControls; }
    juce::Label* getParamInfoLabel() const noexcept { return infoLabel.get(); }
    bool isDoubleResolution() const noexcept { return doubleResolution; }
    bool isContextMenuEnabled() const noexcept { return contextMenuEnabled; }
    int getHostMargin() const noexcept { return hostMargin; }

protected:
    // Runs the scripts; the controls of all of them in call order, or none when one failed.
    std::vector<jsUIControl> getUIDataFromJS();
    void addControls(const std::vector<jsUIControl>& controls);
    void removeAllUIControls();
    // The height of the display area that holds the editor.
    virtual int getDisplayAreaHeight();
    // After the pixel scale switched: every registered control looks its images up again.
    void reLookupImagesOfRetinaControls();

    PluginProcessorBase& processor;
    UIStateGroups uiStateGroups;
    std::multimap<int, jsUIControl> boundControls;
    std::vector<jsUIControl> unboundControls;
    std::vector<ITimerCallback*> tickedControls;
    std::vector<JSControlBase*> retinaControls;
    GlobalProperties globalProperties;
    ImageCache* imageCache = nullptr;
    FontMap fonts;
    ScriptSet uiScripts;
    std::unique_ptr<juce::Label> infoLabel;
    std::unique_ptr<juce::Viewport> viewport;
    // Owned by the viewport once it views it.
    juce::Component* scrollContent = nullptr;
    int hostMargin = 128;
    std::unique_ptr<JSActionListener> actionListener;
    bool ccAssignmentsShown = false;
    bool firstTickPending = true;
    bool doubleResolution = false;
    ProgramManagerBase* const programManager;
    juce::PopupMenu contextMenu;
    // An optional look for the MIDI-learn menu; not owned.
    juce::LookAndFeel* menuLook = nullptr;
    bool contextMenuEnabled = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditorBase)
};
