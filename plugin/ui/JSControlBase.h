#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class DSPParameter;
class PluginEditorBase;

// A control the editor ticks every 50 ms.
class ITimerCallback
{
public:
    virtual ~ITimerCallback() = default;
    virtual void timerCallback() = 0;
};

// The base of every control the UI script creates. A control class derives from its widget first
// and from this base second (so the widget outlives the base while the control is destroyed); the
// two reach each other by run-time casts. The base keeps the control's script entry, its bound
// parameter, its action, its UI-state trigger, an owned look and the small label that shows the
// parameter's MIDI controller, and it defines what the editor asks of every control.
class JSControlBase
{
public:
    // For controls without a parameter.
    JSControlBase(PluginEditorBase* editor, juce::DynamicObject::Ptr properties);
    JSControlBase(PluginEditorBase* editor, juce::DynamicObject::Ptr properties, DSPParameter* parameter);
    virtual ~JSControlBase();
    JSControlBase(const JSControlBase&) = delete;
    JSControlBase& operator=(const JSControlBase&) = delete;

    // True when the control shows its parameter as text: the editor then updates it with its text.
    virtual bool isTextual() = 0;
    // A new parameter value in the parameter's own units, or its display text.
    virtual void update(float) {}
    virtual void update(const juce::String&) {}
    // Once all controls are in the editor.
    virtual void afterAddHook() {}
    // After the display's pixel scale switched (for controls registered for it).
    virtual void reLookupImages() {}
    // Fires the control's UI-state trigger for its current value; after every value change.
    virtual void triggerUIStateChanges() {}
    // Whether the parameter info label may show while the control is dragged.
    virtual bool paramInfoEnabled();
    // Sets the widget's colour of that id from a hexadecimal colour text.
    virtual void setHexColour(int colourId, const juce::String& hex);
    // A value kept across editors for a control without a parameter; undefined for none.
    virtual juce::var getValueToPersist() { return {}; }
    virtual void setPersistedValue(const juce::var&) {}
    // Whether the script entry is complete enough to apply.
    virtual bool propertiesSane();
    // Reads the control's keys and configures the widget.
    virtual void applyProperties() {}

    // Called once by every creator right after construction: applies the properties when sane.
    void setup();

    // The trigger object a control finds under its "ui_state_trigger" key.
    void setupStateTriggers(const juce::var& trigger);
    bool hasStateTriggers() const noexcept { return hasTriggers; }
    const juce::String& getTriggerGroup() const noexcept { return triggerGroup; }
    const juce::StringArray& getTriggerStates() const noexcept { return triggerStates; }

    void setAction(juce::DynamicObject::Ptr newAction);
    juce::DynamicObject* getAction() const noexcept { return action.get(); }

    // Sets the look on the widget (null restores the default) and keeps it.
    void addLookAndFeel(std::unique_ptr<juce::LookAndFeel> newLook);
    // Takes the owned look off the widget; the editor does so before it deletes the control.
    void detachLookAndFeel();

    // "3d8ba5" is opaque; eight digits are alpha, red, green, blue.
    static juce::Colour colourFromHex(const juce::String& hex);

    DSPParameter* getDspParam() const noexcept { return parameter; }
    PluginEditorBase* getEditor() const noexcept { return editor; }
    juce::DynamicObject& getScriptProperties() const noexcept { return *scriptProperties; }
    // The widget this base belongs to (null before setup() for a control not yet complete).
    juce::Component* getComponent();

    // Sets the parameter to its default through the host (alt-click).
    void resetToParamDefaultValue();
    // On a right-button press, asks the editor for the parameter's MIDI-learn menu; true when
    // one was shown.
    bool triggerContextMenu(const juce::MouseEvent& event);
    // The host's change gesture around a drag, and the info label next to the control.
    void handleUserGrabsControl();
    void handleUserReleasesControl();
    // From "param_info_label_offset_x" and "param_info_label_offset_y".
    juce::Point<int> getCCLabelOffset() const;

    // The label showing the parameter's MIDI controller.
    void showCcAssignmentLabel();
    juce::Label* getCcAssignmentLabel() const noexcept { return ccLabel.get(); }
    void updateCcAssignment();

    bool hasPlacementProperties() const;
    bool hasDimensionProperties() const;

protected:
    PluginEditorBase* const editor;
    juce::DynamicObject::Ptr scriptProperties;
    juce::DynamicObject::Ptr action;
    DSPParameter* const parameter;
    juce::String triggerGroup;
    juce::StringArray triggerStates;
    bool hasTriggers = false;
    std::unique_ptr<juce::Label> ccLabel;
    std::unique_ptr<juce::LookAndFeel> look;
    bool gestureOpen = false;

private:
    juce::String ccText() const;

    juce::Component* component = nullptr;
};
