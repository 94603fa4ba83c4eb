#pragma once

#include "ControlFactory.h"

// The looks the UI script may name by "style", each with the function that creates it; names are
// normalised as control types are. A control that receives a look owns it.
class StyleFactory
{
public:
    // The style's script properties may be null.
    using Creator = juce::LookAndFeel* (*)(PluginEditorBase* editor, juce::DynamicObject* properties);

    // The new look, or null when no style of that name is registered.
    static std::unique_ptr<juce::LookAndFeel>
    instantiate(const juce::String& styleName, PluginEditorBase* editor, juce::DynamicObject* properties);
    static std::unique_ptr<juce::LookAndFeel> instantiate(const juce::String& styleName,
                                                          PluginEditorBase* editor)
    {
        return instantiate(styleName, editor, nullptr);
    }
    // A later registration of the same name replaces the earlier one.
    static void add(const juce::String& styleName, Creator creator);

private:
    static std::unordered_map<juce::String, Creator, StringHasher>& registry();
};

// A style's registration record, as Registrar is a control type's.
class StyleRegistrar
{
public:
    StyleRegistrar(const juce::String& styleName, StyleFactory::Creator creator);
};
