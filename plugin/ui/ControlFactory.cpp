/*
 * Keeps one map from normalised control type names to creator functions, filled through Registrar
 * objects and read whenever a control is made by name.
 */
#include "ControlFactory.h"

#include "ResourceNames.h"

std::unordered_map<juce::String, ControlFactory::Creator, StringHasher>& ControlFactory::registry()
{
    static std::unordered_map<juce::String, Creator, StringHasher> creators;
    return creators;
}

void ControlFactory::add(const juce::String& typeName, Creator creator)
{
    registry()[ResourceNames::normaliseName(typeName)] = creator;
}

std::unique_ptr<juce::Component> ControlFactory::instantiate(const juce::String& typeName,
                                                             PluginEditorBase* editor,
                                                             juce::DynamicObject* properties,
                                                             DSPParameter* parameter)
{
    const auto found = registry().find(ResourceNames::normaliseName(typeName));
    // A name registered with a null creator counts as unknown, so callers have one failure to test
    // for.
    if (found == registry().end() || found->second == nullptr)
        return nullptr;
    // The creator returns a bare heap pointer; wrapping it here passes ownership to the caller.
    return std::unique_ptr<juce::Component>(found->second(editor, properties, parameter));
}

Registrar::Registrar(const juce::String& typeName, ControlFactory::Creator creator)
{
    ControlFactory::add(typeName, creator);
}
