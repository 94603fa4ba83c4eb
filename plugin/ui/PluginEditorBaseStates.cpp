// The editor base's UI states, MIDI-learn menu, parameter info label and double resolution.
#include "DSPParameter.h"
#include "JSControlBase.h"
#include "PluginEditorBase.h"
#include "PluginProcessorBase.h"
#include "UICallbackMessage.h"

// An unknown group or state returns before anything is shown, hidden or stored, so a name from an
// older session can't blank a group.
void PluginEditorBase::handleUIStateChange(const juce::String& groupName, const juce::String& stateName,
                                           bool persist)
{
    const auto group = uiStateGroups.find(groupName);
    if (group == uiStateGroups.end())
        return;
    auto* chosen = group->second.find(stateName);
    if (chosen == nullptr)
        return;
    // The controller label follows its control only once showCcAssignments has run; before that,
    // it is left alone. The cast is needed because a state may list components that aren't script
    // controls.
    const auto show = [this](juce::Component* component, bool visible)
    {
        component->setVisible(visible);
        if (ccAssignmentsShown)
            if (auto* control = dynamic_cast<JSControlBase*>(component))
                if (auto* label = control->getCcAssignmentLabel())
                    label->setVisible(visible);
    };
    // Hide the others first, so a component listed under the chosen state too stays visible.
    for (auto& state : group->second.states)
        if (&state != chosen)
            for (auto* component : state.components)
                show(component, false);
    for (auto* component : chosen->components)
        show(component, true);
    // Kept in the processor, from which recallUIState reads it. Setting the initial states and
    // recalling pass false, so a default can't overwrite the stored choice.
    if (persist)
        processor.uiStates[groupName] = stateName;
    juce::Component::unfocusAllComponents();
}

// Only the state is upper-cased; the group goes on as given. "env 1" is looked up and stored as
// "ENV 1".
void PluginEditorBase::changeUIState(const juce::String& group, const juce::String& state)
{
    handleUIStateChange(group, state.toUpperCase(), true);
}

// The first state listed in a group is its default. Groups without states are skipped, as front()
// needs at least one.
void PluginEditorBase::setInitialUIStates()
{
    for (const auto& [name, group] : uiStateGroups)
        if (!group.states.empty())
            handleUIStateChange(name, group.states.front().name, false);
}

// The defaults go first, so a group with nothing stored, or with a stored state it doesn't have,
// still shows its first state.
void PluginEditorBase::recallUIState()
{
    setInitialUIStates();
    // A copy, so that the loop stays valid even if showing a component changes the processor's
    // map.
    const auto stored = processor.uiStates;
    for (const auto& [group, state] : stored)
        handleUIStateChange(group, state, false);
}

// When it returns false, neither menu nor index has been touched. Otherwise index receives the
// parameter that the chosen item will apply to.
bool PluginEditorBase::buildContextMenu(JSControlBase* control, juce::PopupMenu& menu, int& index)
{
    auto* parameter = control != nullptr ? control->getDspParam() : nullptr;
    if (!contextMenuEnabled || parameter == nullptr || !parameter->isAutomatable())
        return false;
    index = parameter->getParamIndexFromAllSources();
    const int cc = getAssignedCC(index);
    // The caller passes the same menu each time, so it must be emptied or the items of the
    // previous control would remain.
    menu = juce::PopupMenu();
    if (menuLook != nullptr)
        menu.setLookAndFeel(menuLook);
    // The name the host shows for the parameter.
    menu.addItem(1, parameter->getName(1024), false);
    // The item numbers are what handleContextMenuResult acts on. Number 2 is the learn item
    // without a controller and a disabled line with one: for controller 74 the menu shows "MIDI CC
    // 74" greyed out, then items 3 and 4.
    if (cc < 0)
        menu.addItem(2, "Learn MIDI CC...", true);
    else
    {
        menu.addItem(2, "MIDI CC " + juce::String(cc), false);
        menu.addItem(3, "Assign new CC... ", true);
        menu.addItem(4, "Remove Assignment", true);
    }
    return true;
}

// Learning is armed in the same way for a first and for a new controller. Other results do
// nothing, among them the 0 of a menu closed without a choice.
void PluginEditorBase::handleContextMenuResult(int index, int result)
{
    if (result == 2 || result == 3)
        midiLearn(index, true);
    else if (result == 4)
        midiLearn(index, false);
}

bool PluginEditorBase::showContextMenu(JSControlBase* control)
{
    juce::PopupMenu::dismissAllActiveMenus();
    int index = -1;
    if (!buildContextMenu(control, contextMenu, index))
        return false;
    // The menu is shown without a modal loop: the choice arrives later, and reaches an editor
    // that has closed in the meantime no more.
    contextMenu.showMenuAsync(juce::PopupMenu::Options().withMousePosition(), contextMenuCallback(index));
    return true;
}

// The index is captured by value, so the choice still applies to the control the menu was opened
// for, whichever control is used next.
std::function<void(int)> PluginEditorBase::contextMenuCallback(int index)
{
    return [safe = juce::Component::SafePointer<PluginEditorBase>(this), index](int result)
    {
        if (safe != nullptr)
            safe->handleContextMenuResult(index, result);
    };
}

// Both cases go through assign, with a special value in place of a controller number.
void PluginEditorBase::midiLearn(int index, bool learn)
{
    processor.getMidiLearnManager().assign(index, learn ? MidiLearnManager::armLearning
                                                        : MidiLearnManager::noController);
}

// The flag makes later state changes show and hide these labels along with their controls.
void PluginEditorBase::showCcAssignments()
{
    ccAssignmentsShown = true;
    for (const auto& [index, record] : boundControls)
        if (auto* control = dynamic_cast<JSControlBase*>(record.control))
            control->showCcAssignmentLabel();
}

// The container must exist by now, as the label becomes its child. It is added without being made
// visible and stays hidden until showParamInfoLabel.
void PluginEditorBase::setupParamInfoLabel()
{
    infoLabel = std::make_unique<juce::Label>();
    infoLabel->setSize(150, 55);
    infoLabel->setFont(juce::Font(11.0f, juce::Font::bold));
    infoLabel->setColour(juce::Label::textColourId, juce::Colours::white);
    infoLabel->setColour(juce::Label::backgroundColourId, juce::Colours::grey);
    infoLabel->setColour(juce::Label::outlineColourId, juce::Colours::greenyellow);
    infoLabel->setVisible(false);
    getMainControlContainer()->addChildComponent(infoLabel.get());
}

// Places the label 5 to the right of the component, plus the offset: x 25 and width 60 give 90.
// The coordinates are those of the component's parent, so they fit when that is the main
// container. The text is set before the label appears.
void PluginEditorBase::showParamInfoLabel(juce::Component* component, DSPParameter* parameter,
                                          juce::Point<int> offset)
{
    if (infoLabel == nullptr || component == nullptr)
        return;
    infoLabel->setTopLeftPosition(component->getX() + component->getWidth() + offset.x + 5,
                                  component->getY() + offset.y);
    updateParamInfoLabel(parameter);
    infoLabel->setVisible(true);
}

void PluginEditorBase::updateParamInfoLabel(DSPParameter* parameter)
{
    if (infoLabel == nullptr || parameter == nullptr)
        return;
    infoLabel->setText(parameter->getName() + "\n" + parameter->getText() + " " + parameter->getUnit(),
                       juce::dontSendNotification);
}

void PluginEditorBase::hideParamInfoLabel()
{
    if (infoLabel != nullptr)
        infoLabel->setVisible(false);
}

void PluginEditorBase::reLookupImagesOfRetinaControls()
{
    for (auto* control : retinaControls)
        control->reLookupImages();
}

void PluginEditorBase::paint(juce::Graphics& g)
{
    // Exactly 2 counts as double resolution; a scale of 1.5 or 3 uses the normal images.
    const bool twice = g.getInternalContext().getPhysicalPixelScaleFactor() == 2.0f;
    if (twice != doubleResolution)
    {
        // Stored at once, so further paints at the same scale don't request the lookup again. The
        // lookup goes through the message callback to keep image changes out of the painting, and
        // the safe pointer covers an editor that is deleted before it runs.
        doubleResolution = twice;
        UICallbackMessage::callOnMessageThread(
            [safe = juce::Component::SafePointer<PluginEditorBase>(this)]
            {
                if (safe != nullptr)
                    safe->reLookupImagesOfRetinaControls();
            });
    }
    g.fillAll(juce::Colours::white);
}
