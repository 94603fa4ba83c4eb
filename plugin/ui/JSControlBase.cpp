/*
 * Supplies what scripted controls share whatever their widget is. A creator constructs the control
 * and then calls setup(), which finds the widget by a run-time cast and, when propertiesSane()
 * accepts the script entry, has applyProperties() read it. Later the grab and release handlers
 * wrap parameter changes in a host gesture, with gestureOpen keeping begin and end in pairs. The
 * MIDI controller label is made on first demand, placed beside the widget in the same parent, and
 * reused from then on.
 */
#include "JSControlBase.h"

#include "DSPParameter.h"
#include "PluginEditorBase.h"

JSControlBase::JSControlBase(PluginEditorBase* editor, juce::DynamicObject::Ptr properties)
    : JSControlBase(editor, std::move(properties), nullptr)
{
}

JSControlBase::JSControlBase(PluginEditorBase* editor, juce::DynamicObject::Ptr properties,
                             DSPParameter* parameter)
    : editor(editor),
      scriptProperties(properties != nullptr ? std::move(properties)
                                             : juce::DynamicObject::Ptr(new juce::DynamicObject())),
      parameter(parameter)
{
}

JSControlBase::~JSControlBase()
{
    // The label is a child of the widget's parent, not of the widget, so it is taken out there
    // before ccLabel deletes it.
    if (ccLabel != nullptr)
        if (auto* parent = ccLabel->getParentComponent())
            parent->removeChildComponent(ccLabel.get());
}

juce::Component* JSControlBase::getComponent()
{
    // The widget is a sibling base: the cast works once the whole control is constructed.
    if (component == nullptr)
        component = dynamic_cast<juce::Component*>(this);
    return component;
}

void JSControlBase::setup()
{
    // Construction is complete here, so the cast succeeds and the virtual calls below reach the
    // derived class, which they would not do from the base's constructor. An entry that is not
    // sane leaves the widget as its constructor made it.
    getComponent();
    if (scriptProperties != nullptr && propertiesSane())
        applyProperties();
}

bool JSControlBase::propertiesSane()
{
    // Presence is what counts: one of the three keys is enough, even with a false or empty value.
    const bool bound = scriptProperties->hasProperty("param_identifier") ||
                       scriptProperties->hasProperty("ui_state_trigger") ||
                       scriptProperties->hasProperty("no_default_listener");
    return bound && hasPlacementProperties() && hasDimensionProperties();
}

bool JSControlBase::hasPlacementProperties() const
{
    return scriptProperties->hasProperty("x") && scriptProperties->hasProperty("y");
}

bool JSControlBase::hasDimensionProperties() const
{
    return scriptProperties->hasProperty("width") && scriptProperties->hasProperty("height");
}

bool JSControlBase::paramInfoEnabled()
{
    if (editor == nullptr || !editor->paramInfoEnabled())
        return false;
    // Judged by value, not by presence: the key set to false leaves the info label on.
    return !(scriptProperties->hasProperty("param_info_disabled") &&
             static_cast<bool>(scriptProperties->getProperty("param_info_disabled")));
}

void JSControlBase::setHexColour(int colourId, const juce::String& hex)
{
    if (auto* widget = getComponent())
        widget->setColour(colourId, colourFromHex(hex));
}

juce::Colour JSControlBase::colourFromHex(const juce::String& hex)
{
    // The top two of eight digits are the alpha, so six digits read as they stand would be fully
    // transparent: "3d8ba5" is turned into "FF3d8ba5".
    return juce::Colour::fromString(hex.length() == 6 ? "FF" + hex : hex);
}

void JSControlBase::setupStateTriggers(const juce::var& trigger)
{
    triggerGroup = trigger.getProperty("group_name", {}).toString().trim();
    // Cleared first, so a second call replaces the states instead of adding to them. A state "
    // Page two " is stored as "PAGE_TWO", while the group name is trimmed but keeps its case.
    triggerStates.clear();
    if (const auto* states = trigger.getProperty("states", {}).getArray())
        for (const auto& state : *states)
        {
            // Trimmed before the blanks become underscores, so a state of blanks only is no state.
            const auto name = state.toString().trim().replaceCharacter(' ', '_').toUpperCase();
            if (name.isNotEmpty())
                triggerStates.add(name);
        }
    hasTriggers = triggerGroup.isNotEmpty() && !triggerStates.isEmpty();
}

void JSControlBase::setAction(juce::DynamicObject::Ptr newAction)
{
    // Null keeps the action set before.
    if (newAction != nullptr)
        action = std::move(newAction);
}

void JSControlBase::addLookAndFeel(std::unique_ptr<juce::LookAndFeel> newLook)
{
    // The widget must get the new look before the assignment below deletes the old one, or it
    // would still be using a deleted look.
    if (auto* widget = getComponent())
        widget->setLookAndFeel(newLook.get());
    look = std::move(newLook);
}

void JSControlBase::detachLookAndFeel()
{
    // The look is a member of this base, which is destroyed before the widget, so the widget has
    // to let go of it first. Ownership stays here.
    if (look != nullptr)
        if (auto* widget = getComponent())
            widget->setLookAndFeel(nullptr);
}

void JSControlBase::resetToParamDefaultValue()
{
    if (parameter != nullptr)
        parameter->setValueNotifyingHost(parameter->getDefaultValue());
}

bool JSControlBase::triggerContextMenu(const juce::MouseEvent& event)
{
    if (!event.mods.isRightButtonDown() || editor == nullptr)
        return false;
    return editor->showContextMenu(this);
}

void JSControlBase::handleUserGrabsControl()
{
    if (parameter == nullptr || editor == nullptr ||
        (parameter->getFlags() & DSPParameter::flagHostVisible) == 0)
        return;
    // A second grab without a release in between must not open a second gesture, as the host
    // expects begin and end in pairs.
    if (!gestureOpen)
    {
        parameter->beginChangeGesture();
        gestureOpen = true;
    }
    if (paramInfoEnabled())
        editor->showParamInfoLabel(getComponent(), parameter, getCCLabelOffset());
}

void JSControlBase::handleUserReleasesControl()
{
    if (parameter == nullptr || editor == nullptr ||
        (parameter->getFlags() & DSPParameter::flagHostVisible) == 0)
        return;
    if (gestureOpen)
    {
        parameter->endChangeGesture();
        gestureOpen = false;
    }
    editor->hideParamInfoLabel();
}

juce::Point<int> JSControlBase::getCCLabelOffset() const
{
    // A missing key reads as 0, so without offsets the label keeps its standard place.
    return {static_cast<int>(scriptProperties->getProperty("param_info_label_offset_x")),
            static_cast<int>(scriptProperties->getProperty("param_info_label_offset_y"))};
}

juce::String JSControlBase::ccText() const
{
    // Needs a parameter, which both callers check. Controller 0 is a real assignment and shows as
    // "0"; a negative number, or no editor, shows as "-".
    const int cc = editor != nullptr ? editor->getAssignedCC(parameter->getParamIndexFromAllSources()) : -1;
    return cc < 0 ? juce::String("-") : juce::String(cc);
}

void JSControlBase::showCcAssignmentLabel()
{
    if (parameter == nullptr || !parameter->isAutomatable())
        return;
    auto* widget = getComponent();
    if (ccLabel == nullptr)
    {
        // Without a parent there is nowhere to put the label. Nothing is created then, so a later
        // call can try again.
        if (widget == nullptr || widget->getParentComponent() == nullptr)
            return;
        ccLabel = std::make_unique<juce::Label>();
        ccLabel->setFont(juce::Font(11.0f, juce::Font::bold));
        ccLabel->setBorderSize(juce::BorderSize<int>(1));
        ccLabel->setColour(juce::Label::backgroundColourId, juce::Colours::white);
        ccLabel->setColour(juce::Label::textColourId, juce::Colours::black);
        ccLabel->setColour(juce::Label::outlineColourId, juce::Colours::forestgreen);
        ccLabel->setJustificationType(juce::Justification::centred);
        ccLabel->setInterceptsMouseClicks(false, false);
        const auto offset = getCCLabelOffset();
        const auto bounds = widget->getBounds();
        // Lower left corner of the widget, one pixel further in when it is wider than 21. A widget
        // of 40 by 40 at (100, 50) without offsets gets its label at (101, 76); one lower than 14
        // pixels has it level with its top edge.
        ccLabel->setBounds(bounds.getX() + offset.x + (bounds.getWidth() > 21 ? 1 : 0),
                           bounds.getY() + offset.y + juce::jmax(0, bounds.getHeight() - 14), 20, 14);
        ccLabel->setVisible(false);
        widget->getParentComponent()->addChildComponent(ccLabel.get());
    }
    ccLabel->setText(ccText(), juce::dontSendNotification);
    ccLabel->setVisible(true);
}

void JSControlBase::updateCcAssignment()
{
    // A hidden label can keep an old text, because showCcAssignmentLabel() sets it afresh before
    // showing it.
    if (parameter != nullptr && ccLabel != nullptr && ccLabel->isVisible())
        ccLabel->setText(ccText(), juce::dontSendNotification);
}
