#pragma once

#include "ControlFactory.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <map>
#include <vector>

class PluginEditorBase;
class PluginProcessorBase;

// One control made by a UI script: the parameter key it names (empty for none), the "/"-separated
// component IDs of its parent (empty for none), and the control, which the editor owns once it
// adds the record.
struct jsUIControl
{
    juce::String paramKey;
    juce::String parentPath;
    juce::Component* control = nullptr;
};

// A UI state group: its states in declaration order (the first is the initial one), each with the
// components shown in it; state names are upper case with blanks as underscores.
struct UIState
{
    juce::String name;
    std::vector<juce::Component*> components;
};

struct UIStateGroup
{
    std::vector<UIState> states;
    std::unordered_map<juce::String, size_t, StringHasher> byName;

    UIState* find(const juce::String& stateName);
    // Takes the component out of every state (a control about to be deleted).
    void forget(const juce::Component* component);
};

using UIStateGroups = std::map<juce::String, UIStateGroup>;
// Global properties by lower-case name; the first value of a name wins.
using GlobalProperties = std::map<juce::String, juce::var>;

// Runs the editor's UI scripts in the framework's JavaScript interpreter, which gives up after 5
// seconds. A script builds the editor through one native object, "JSObject": "addControl" creates
// a control through the control registry and binds it to its parameter, "setProperties" records
// global properties, "addUIStateGroup" declares a group of mutually exclusive visibility states.
// The runner only produces records; the editor base turns them into the window. Message thread.
class JSMuncher
{
public:
    explicit JSMuncher(PluginEditorBase* editor);
    JSMuncher(const JSMuncher&) = delete;
    JSMuncher& operator=(const JSMuncher&) = delete;

    // Runs one script into the three containers; the interpreter's result.
    juce::Result eatThis(const juce::String& script, std::vector<jsUIControl>& controls,
                         GlobalProperties& properties, UIStateGroups& groups);

    void addControl(juce::DynamicObject* entry);
    void addControlFromProperties(juce::DynamicObject* entry);
    void setProperties(juce::DynamicObject* object);
    void addUIStateGroup(juce::DynamicObject* declaration);
    static bool uiStateGroupPropertiesSane(juce::DynamicObject* declaration);
    void assignControlToUIState(juce::DynamicObject* entry, juce::Component* control);

    // A state name as groups store it: blanks as underscores, upper case.
    static juce::String stateName(const juce::var& name);

private:
    juce::JavascriptEngine engine;
    PluginEditorBase* const editor;
    PluginProcessorBase* const processor;
    std::vector<jsUIControl>* controls = nullptr;
    GlobalProperties* properties = nullptr;
    UIStateGroups* groups = nullptr;
};

// The native object the scripts call. It answers only calls made on itself with an object as
// their first argument.
class JSObject final : public juce::DynamicObject
{
public:
    explicit JSObject(JSMuncher& muncher);

private:
    juce::var call(const juce::var::NativeFunctionArgs& args, int method);

    JSMuncher& muncher;
};
