/*
 * Runs a UI script and collects what it declares in three containers supplied by the caller.
 * eatThis points the members at those containers and registers a JSObject; while the script
 * executes, its calls pass through JSObject::call to addControl, setProperties or addUIStateGroup.
 * Order within the scripts matters: a control joins only state groups that have been declared
 * before it.
 */
#include "JSMuncher.h"

#include "JSControlBase.h"
#include "PluginEditorBase.h"
#include "PluginProcessorBase.h"
#include "StyleFactory.h"

UIState* UIStateGroup::find(const juce::String& stateName)
{
    // The map holds indices, which stay valid while the vector grows. The returned pointer does
    // not survive a later addition to the states.
    const auto found = byName.find(stateName);
    return found != byName.end() ? &states[found->second] : nullptr;
}

void UIStateGroup::forget(const juce::Component* component)
{
    // Only addresses are compared, and repeated entries of a component all go.
    for (auto& state : states)
        state.components.erase(std::remove(state.components.begin(), state.components.end(), component),
                               state.components.end());
}

JSMuncher::JSMuncher(PluginEditorBase* editor)
    : editor(editor), processor(editor != nullptr ? &editor->getProcessor() : nullptr)
{
    engine.maximumExecutionTime = juce::RelativeTime::seconds(5.0);
}

juce::Result JSMuncher::eatThis(const juce::String& script, std::vector<jsUIControl>& controlList,
                                GlobalProperties& globalProperties, UIStateGroups& stateGroups)
{
    // The native calls write through these pointers, so they must be set before the script runs.
    // They stay set afterwards and are valid only as long as the caller's containers live.
    controls = &controlList;
    properties = &globalProperties;
    groups = &stateGroups;
    // The engine shares ownership of the object by reference counting, and the next script's
    // object replaces it under the same name.
    engine.registerNativeObject("JSObject", new JSObject(*this));
    return engine.execute(script);
}

juce::String JSMuncher::stateName(const juce::var& name)
{
    return name.toString().replaceCharacter(' ', '_').toUpperCase();
}

void JSMuncher::addControl(juce::DynamicObject* entry)
{
    if (entry->hasProperty("type"))
        addControlFromProperties(entry);
}

void JSMuncher::addControlFromProperties(juce::DynamicObject* entry)
{
    // 1. The parameter the entry names, when the processor has one of that key.
    juce::String key;
    // Stays null for an unknown key. The control is made all the same, and its record still
    // carries the key.
    DSPParameter* parameter = nullptr;
    if (entry->hasProperty("param_identifier"))
        key = entry->getProperty("param_identifier").toString();
    if (key.isNotEmpty() && processor != nullptr)
        if (const int index = processor->getParameterIndex(key); index >= 0)
            parameter = processor->getDSPParameter(index);

    // 2. The control; its constructor and setup() read the rest of the entry.
    auto made = ControlFactory::instantiate(entry->getProperty("type").toString().toLowerCase(), editor,
                                            entry, parameter);
    // A control that could not be made leaves no record behind, and the rest of its entry is
    // skipped.
    if (made == nullptr)
        return;
    juce::Component* control = made.get();
    auto* base = dynamic_cast<JSControlBase*>(control);

    // The record owns nothing yet; the control list hands it to the editor in one piece.
    controls->push_back({key, {}, made.release()});
    // This reference points into the vector and holds only until the next push_back, which may
    // move the records.
    jsUIControl& record = controls->back();

    // 3. Its UI state group.
    if (entry->hasProperty("ui_state_group"))
        assignControlToUIState(entry, control);
    // 4. Its parent.
    if (entry->hasProperty("parent_component_id"))
        record.parentPath = entry->getProperty("parent_component_id").toString();
    // 5. Its action: a name, or an object with a name and more.
    if (entry->hasProperty("action") && editor != nullptr)
    {
        const auto value = entry->getProperty("action");
        // The counted pointer keeps a newly made object alive. A plain string "x" is wrapped as an
        // object whose name is "x", so registerAction receives one shape; a value that is neither
        // string nor object registers nothing.
        juce::DynamicObject::Ptr action;
        if (value.isString())
        {
            action = new juce::DynamicObject();
            action->setProperty("name", value);
        }
        else if (auto* object = value.getDynamicObject())
            action = object;
        if (action != nullptr)
            editor->registerAction(record, action);
    }
    // 6. Its component ID.
    if (entry->hasProperty("component_id"))
        control->setComponentID(entry->getProperty("component_id").toString());
    // 7. Its look.
    if (entry->hasProperty("style") && base != nullptr)
    {
        // An object names the style and is handed on with its further settings; any other value is
        // taken as the bare name.
        const auto value = entry->getProperty("style");
        if (auto* object = value.getDynamicObject())
            base->addLookAndFeel(
                StyleFactory::instantiate(object->getProperty("name").toString(), editor, object));
        else
            base->addLookAndFeel(StyleFactory::instantiate(value.toString(), editor));
    }
}

void JSMuncher::assignControlToUIState(juce::DynamicObject* entry, juce::Component* control)
{
    const auto group = entry->getProperty("ui_state_group");
    // Group names are compared exactly as written, unlike state names. An undeclared group is
    // skipped silently, and the control then belongs to no state.
    const auto found = groups->find(group.getProperty("name", {}).toString());
    if (found == groups->end())
        return;
    // States the group did not declare are passed over. A state listed twice adds the control
    // twice, which forget undoes in one go.
    if (const auto* states = group.getProperty("visible_in_states", {}).getArray())
        for (const auto& state : *states)
            if (auto* declared = found->second.find(stateName(state)))
                declared->components.push_back(control);
}

void JSMuncher::setProperties(juce::DynamicObject* object)
{
    // emplace leaves an existing entry alone: after "Width", a later "width" changes nothing.
    for (const auto& property : object->getProperties())
        properties->emplace(property.name.toString().toLowerCase(), property.value);
}

bool JSMuncher::uiStateGroupPropertiesSane(juce::DynamicObject* declaration)
{
    // addUIStateGroup dereferences the array without a further test, relying on this check. An
    // empty array passes and gives a group without states.
    return declaration->getProperty("name").isString() && declaration->getProperty("states").isArray();
}

void JSMuncher::addUIStateGroup(juce::DynamicObject* declaration)
{
    if (!uiStateGroupPropertiesSane(declaration))
        return;
    const auto name = declaration->getProperty("name").toString();
    // The first declaration of a group wins; a repeated one does not add states to it.
    if (groups->count(name) != 0)
        return;
    UIStateGroup group;
    for (const auto& state : *declaration->getProperty("states").getArray())
    {
        const auto upper = stateName(state);
        // Duplicates are judged after conversion, so "Page 1" and "PAGE_1" are one state.
        if (group.byName.count(upper) != 0)
            continue;
        // The index has to be taken before the push_back, while size() is still the position of
        // the new state.
        group.byName[upper] = group.states.size();
        group.states.push_back({upper, {}});
    }
    groups->emplace(name, std::move(group));
}

JSObject::JSObject(JSMuncher& muncher) : muncher(muncher)
{
    setMethod("addControl", [this](const juce::var::NativeFunctionArgs& args) { return call(args, 0); });
    setMethod("setProperties", [this](const juce::var::NativeFunctionArgs& args) { return call(args, 1); });
    setMethod("addUIStateGroup", [this](const juce::var::NativeFunctionArgs& args) { return call(args, 2); });
}

juce::var JSObject::call(const juce::var::NativeFunctionArgs& args, int method)
{
    if (args.numArguments < 1 || args.thisObject.getDynamicObject() != this)
        return {};
    auto* object = args.arguments[0].getDynamicObject();
    if (object == nullptr)
        return {};
    if (method == 0)
        muncher.addControl(object);
    else if (method == 1)
        muncher.setProperties(object);
    else
        muncher.addUIStateGroup(object);
    // The script gets undefined whether the call was carried out or ignored, so it cannot tell the
    // two apart.
    return {};
}
