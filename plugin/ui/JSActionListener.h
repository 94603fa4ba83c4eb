#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

class JSControlBase;
class PluginEditorBase;

// The editor's one action dispatcher. Derived editors register named actions; a control whose
// script entry names an action fires it by name when the mouse is released (or pressed) over it,
// a combo box when its selection changes. Names without an action do nothing, so registering
// before or after the UI is built works alike.
class JSActionListener final : public juce::MouseListener, public juce::ComboBox::Listener
{
public:
    // (the control, its action object)
    using ActionCallback = std::function<void(JSControlBase*, juce::DynamicObject*)>;

    explicit JSActionListener(PluginEditorBase* editor) : editor(editor) {}

    // A later registration of the same name replaces the earlier one.
    void addAction(const juce::String& name, ActionCallback callback, bool onMouseDown);

    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void comboBoxChanged(juce::ComboBox* box) override;

private:
    void fire(const std::map<juce::String, ActionCallback>& actions, juce::Component* component,
              const juce::MouseEvent* event);

    PluginEditorBase* const editor;
    std::map<juce::String, ActionCallback> mouseUpActions;
    std::map<juce::String, ActionCallback> mouseDownActions;
};
