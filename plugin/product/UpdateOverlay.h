#pragma once

#include "ControlFactory.h"
#include "JSButtonStateTriggerListener.h"
#include "JSControlBase.h"
#include "JSRoundedCornersTextButton.h"
#include "OpenURLMouseListener.h"
#include "UpdateButtonListener.h"
#include "Updater.h"

#include <memory>

class JSCheckUpdateButton;
class JSUpdateOverlay;

// "NOT NOW": hides the notice and keeps both the hidden notice (for the next editor of this
// plug-in) and the user's choice for the announced version (in the update settings file), so
// the notice stays quiet until a newer version is announced.
class JSUpdateLaterStateTriggerListener final : public JSButtonStateTriggerListener
{
public:
    JSUpdateLaterStateTriggerListener(UIStateCallback callback, const juce::String& groupName,
                                      const juce::String& stateName, JSUpdateOverlay& notice);

    void buttonClicked(juce::Button*) override;

private:
    JSUpdateOverlay& notice;
};

// What "DOWNLOAD NOW" opens when released over: the download address of the announced update,
// and nothing while none is known (or the address is not an https one).
class UpdateDownloadLink final : public OpenURLMouseListener
{
public:
    UpdateDownloadLink() : OpenURLMouseListener("#") {}

    void mouseUp(const juce::MouseEvent& event) override;
};

// "update_overlay": the update notice, a speech bubble under the bell ("check_update_button")
// with a title, a short text, "DOWNLOAD NOW" and "NOT NOW". It owns the update check of its
// editor, which starts when the notice is made and answers on the message thread: an announced
// update lights the bell and pops the notice up unless the user said "NOT NOW" to that version.
// Every notice of the process takes the latest announced answer, so that editors of several
// plug-ins agree. While shown, Escape and Return close it as "DOWNLOAD NOW" does, without opening
// anything. The script puts it into the UI state group "UpdateOverlay", visible in "Visible".
// Message thread only.
class JSUpdateOverlay final : public juce::Component, public JSControlBase, public IUpdaterListener
{
public:
    static constexpr const char* stateGroup = "UpdateOverlay";
    static constexpr const char* hiddenState = "HIDDEN";

    JSUpdateOverlay(PluginEditorBase* editor, juce::DynamicObject* properties);
    ~JSUpdateOverlay() override;

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter*);

    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void updaterStatusChanged() override;
    bool isTextual() override { return false; }
    void afterAddHook() override;
    void applyProperties() override;
    bool propertiesSane() override { return true; }

    // The latest check's answer.
    bool& getUpdateAvailable() noexcept { return status.updateAvailable; }
    bool& getShouldDisplayPopup() noexcept { return status.shouldDisplayPopup; }
    juce::String& getDownloadURL() noexcept { return status.downloadUrl; }
    int& getLatestServerVersion() noexcept { return status.latestServerVersion; }
    // Where the user's "NOT NOW" is kept.
    const juce::File& getSettingsFile() const noexcept { return checkFiles.settingsFile; }

    // Forwards to the bell, when there is one.
    void setUpdateButtonState(int state);
    JSCheckUpdateButton* getUpdateButton() const noexcept { return bell; }

    JSRoundedCornersTextButton& getDownloadButton() noexcept { return downloadButton; }
    JSRoundedCornersTextButton& getLaterButton() noexcept { return laterButton; }
    const juce::Label& getTitle() const noexcept { return title; }
    const juce::Label& getMessage() const noexcept { return message; }
    UpdateDownloadLink& getDownloadLink() noexcept { return downloadLink; }
    // The group named under "ui_state_group" (the editor places the notice in it).
    const juce::String& getScriptGroupName() const noexcept { return scriptGroupName; }
    // True once the check has ended.
    bool hasCheckFinished() const noexcept { return check == nullptr || check->hasFinished(); }

private:
    // The check's outcome, on the message thread.
    void checkFinished(int result, const UpdateStatus& found);

    const Updater::Setup checkFiles;
    UpdateStatus status;
    JSCheckUpdateButton* bell = nullptr;
    juce::Label title, separator, message;
    juce::String scriptGroupName;
    juce::Font textFont, titleFont, buttonFont;
    JSButtonStateTriggerListener downloadAction;
    JSUpdateLaterStateTriggerListener laterAction;
    UpdateDownloadLink downloadLink;
    JSRoundedCornersTextButton downloadButton;
    JSRoundedCornersTextButton laterButton;
    // Set when the notice is shown: the editor drops the keyboard focus on every UI state
    // change, so it is taken at the next paint, once the change is through.
    bool grabFocusAtPaint = false;
    std::unique_ptr<UpdateButtonListener> check;

    static Registrar registrar;
};
