/*
 * Makes look-and-feel objects by style name. Registrars enter creator functions in one shared
 * table, and instantiate looks them up under the same normalised name.
 */
#include "StyleFactory.h"

#include "ResourceNames.h"

// Created on first use, so registrars that run during static initialisation find it ready in
// whatever order they come.
std::unordered_map<juce::String, StyleFactory::Creator, StringHasher>& StyleFactory::registry()
{
    static std::unordered_map<juce::String, Creator, StringHasher> creators;
    return creators;
}

void StyleFactory::add(const juce::String& styleName, Creator creator)
{
    // A later creator replaces an earlier one of the same normalised name.
    registry()[ResourceNames::normaliseName(styleName)] = creator;
}

std::unique_ptr<juce::LookAndFeel> StyleFactory::instantiate(const juce::String& styleName,
                                                             PluginEditorBase* editor,
                                                             juce::DynamicObject* properties)
{
    const auto found = registry().find(ResourceNames::normaliseName(styleName));
    if (found == registry().end() || found->second == nullptr)
        return nullptr;
    // The caller owns the new object.
    return std::unique_ptr<juce::LookAndFeel>(found->second(editor, properties));
}

StyleRegistrar::StyleRegistrar(const juce::String& styleName, StyleFactory::Creator creator)
{
    StyleFactory::add(styleName, creator);
}
