#include "UpdateOverlay.h"

#include "PluginEditorBase.h"
#include "UpdateAnswer.h"
#include "UpdateButton.h"

Registrar JSUpdateOverlay::registrar("update_overlay", JSUpdateOverlay::create);

namespace
{
// The notice's size, and where it stands left of the bell: its pointer ends above the bell.
constexpr int noticeWidth = 322, noticeHeight = 306, noticeTop = 38, leftOfBell = 279;

const juce::Colour shadowColour{0xcc000000};
const juce::Colour panelColour{0xff31313a};
const juce::Colour lightText{0xffb4b4b7}, lightTextDown{0xa3b4b4b7};

juce::Font fontOf(PluginEditorBase* editor, const char* name, float height)
{
    auto* found = editor != nullptr ? editor->lookupFont(name) : nullptr;
    auto font = found != nullptr ? *found : juce::Font();
    font.setHeight(height);
    return font;
}

// The bubble: a rounded panel with a pointer at its top right, towards the bell.
void bubble(juce::Graphics& g, juce::Rectangle<float> panel, juce::Point<float> pointerLeft,
            juce::Point<float> pointerRight, juce::Point<float> pointerTip)
{
    g.fillRoundedRectangle(panel, 4.0f);
    juce::Path pointer;
    pointer.addTriangle(pointerLeft, pointerRight, pointerTip);
    g.fillPath(pointer);
}
} // namespace

JSUpdateLaterStateTriggerListener::JSUpdateLaterStateTriggerListener(UIStateCallback callback,
                                                                     const juce::String& groupName,
                                                                     const juce::String& stateName,
                                                                     JSUpdateOverlay& notice)
    : JSButtonStateTriggerListener(std::move(callback), groupName, stateName), notice(notice)
{
}

void JSUpdateLaterStateTriggerListener::buttonClicked(juce::Button*)
{
    notice.setUpdateButtonState(JSCheckUpdateButton::updateWaiting);
    // Remembered, so that the next editor of this plug-in opens with the notice hidden too.
    if (callback)
        callback(groupName, stateName, true);
    // When the file cannot be written the choice is simply not kept; the notice is hidden all
    // the same.
    Updater::rememberNotNow(notice.getLatestServerVersion(), notice.getSettingsFile());
}

void UpdateDownloadLink::mouseUp(const juce::MouseEvent& event)
{
    // As the button: only a release over it counts.
    if (event.eventComponent != nullptr &&
        !event.eventComponent->getLocalBounds().contains(event.getPosition()))
        return;
    if (UpdateAddress::isOfferedDownload(getURL().toString(true)))
        OpenURLMouseListener::mouseUp(event);
}

JSUpdateOverlay::JSUpdateOverlay(PluginEditorBase* editor, juce::DynamicObject* properties)
    : JSControlBase(editor, properties), textFont(fontOf(editor, "Poppins-Regular.ttf", 16.0f)),
      titleFont(fontOf(editor, "Poppins-Bold.ttf", 24.0f)),
      buttonFont(fontOf(editor, "Poppins-Bold.ttf", 16.0f)),
      downloadAction(editor->getUIStateChangeCallback(), stateGroup, hiddenState),
      laterAction(editor->getUIStateChangeCallback(), stateGroup, hiddenState, *this),
      downloadButton("Download Now", "DOWNLOAD NOW", -1.0f, lightText, lightTextDown, panelColour,
                     panelColour, lightText, lightTextDown, 0, false),
      laterButton("NOT NOW", "NOT NOW", -1.0f, panelColour, panelColour, lightText, lightTextDown, lightText,
                  lightTextDown, 2, false)
{
    setWantsKeyboardFocus(true);

    title.setText("Update Available", juce::dontSendNotification);
    title.setJustificationType(juce::Justification::centred);
    title.setColour(juce::Label::textColourId, lightText);
    title.setFont(titleFont);
    title.setBounds(3, 20, 316, 40);
    addAndMakeVisible(title);

    separator.setColour(juce::Label::backgroundColourId, juce::Colour(0xff23232c));
    separator.setBounds(3, 70, 316, 2);
    addAndMakeVisible(separator);

    message.setText(juce::String("There's a new version of ") + Updater::productCode +
                        " available\nfor you to download.",
                    juce::dontSendNotification);
    message.setJustificationType(juce::Justification::centred);
    message.setColour(juce::Label::textColourId, juce::Colour(0xffa1a0a5));
    message.setFont(textFont);
    // The whole width for the text, which keeps its first line within it.
    message.setBorderSize({});
    message.setBounds(3, 80, 316, 100);
    addAndMakeVisible(message);

    downloadButton.addListener(&downloadAction);
    downloadButton.setTextFont(buttonFont);
    downloadButton.addMouseListener(&downloadLink, false);
    downloadButton.setBounds(48, 192, 216, 32);
    addAndMakeVisible(downloadButton);

    laterButton.addListener(&laterAction);
    laterButton.setTextFont(buttonFont);
    laterButton.setBounds(48, 240, 216, 34);
    addAndMakeVisible(laterButton);

    Updater::addUpdaterListener(this);
    // Last, once everything the answer reaches stands; the answer comes through the message loop,
    // after the editor has been built.
    check = std::make_unique<UpdateButtonListener>(
        [this](int result, const UpdateStatus& found) { checkFinished(result, found); }, checkFiles);
}

JSUpdateOverlay::~JSUpdateOverlay()
{
    Updater::removeUpdaterListener(this);
    // Cancels a request still running and waits for the thread; no answer comes after this.
    check.reset();
    downloadButton.removeMouseListener(&downloadLink);
}

juce::Component* JSUpdateOverlay::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                         DSPParameter*)
{
    auto* notice = new JSUpdateOverlay(editor, properties);
    notice->setup();
    return notice;
}

void JSUpdateOverlay::applyProperties()
{
    scriptGroupName = scriptProperties->getProperty("ui_state_group").getProperty("name", {}).toString();
}

void JSUpdateOverlay::afterAddHook()
{
    if (auto* parent = getParentComponent())
        bell = dynamic_cast<JSCheckUpdateButton*>(parent->findChildWithID("check_update_button"));
    toFront(false);
    if (bell != nullptr)
        setBounds(bell->getX() - leftOfBell, noticeTop, noticeWidth, noticeHeight);
}

void JSUpdateOverlay::checkFinished(int result, const UpdateStatus& found)
{
    // A failed check changes nothing.
    if (result != 0)
        return;
    if (!found.updateAvailable)
    {
        status.updateAvailable = false;
        return;
    }
    Updater::announce(found);
}

void JSUpdateOverlay::updaterStatusChanged()
{
    status = Updater::getStatus();
    if (bell == nullptr)
        return;
    if (!status.updateAvailable)
    {
        bell->setUpdateButtonState(JSCheckUpdateButton::nothingKnown);
        return;
    }
    downloadLink.setURL(status.downloadUrl);
    // Past the UI state group, whose state stays as it was.
    setVisible(status.shouldDisplayPopup);
    bell->setUpdateButtonState(status.shouldDisplayPopup ? JSCheckUpdateButton::noticeOpen
                                                         : JSCheckUpdateButton::updateWaiting);
}

void JSUpdateOverlay::setUpdateButtonState(int state)
{
    if (bell != nullptr)
        bell->setUpdateButtonState(state);
}

void JSUpdateOverlay::visibilityChanged()
{
    if (bell != nullptr)
        bell->setUpdateButtonState(isVisible()              ? JSCheckUpdateButton::noticeOpen
                                   : status.updateAvailable ? JSCheckUpdateButton::updateWaiting
                                                            : JSCheckUpdateButton::nothingKnown);
    if (isVisible())
        grabFocusAtPaint = true;
}

bool JSUpdateOverlay::keyPressed(const juce::KeyPress& key)
{
    if (!isVisible() || (key != juce::KeyPress::escapeKey && key != juce::KeyPress::returnKey))
        return false;
    // Closes as "DOWNLOAD NOW" does, but opens nothing and keeps no "NOT NOW".
    downloadAction.buttonClicked(&downloadButton);
    return true;
}

void JSUpdateOverlay::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    if (getWidth() > 0 && getHeight() > 0)
    {
        juce::Image shape(juce::Image::ARGB, getWidth(), getHeight(), true);
        {
            juce::Graphics s(shape);
            s.setColour(shadowColour);
            bubble(s, {0.0f, 10.0f, w, h - 10.0f}, {w - 43.0f, 10.0f}, {w - 23.0f, 10.0f}, {w - 30.0f, 0.0f});
        }
        juce::DropShadow(shadowColour, 20, {0, 2}).drawForImage(g, shape);
    }
    g.setColour(panelColour);
    bubble(g, {3.0f, 13.0f, w - 6.0f, h - 16.0f}, {w - 43.0f, 13.0f}, {w - 23.0f, 13.0f}, {w - 33.0f, 3.0f});

    // Only a notice on the screen can take the focus (a picture of it is painted off it).
    if (grabFocusAtPaint && isShowing())
    {
        grabFocusAtPaint = false;
        grabKeyboardFocus();
    }
}
