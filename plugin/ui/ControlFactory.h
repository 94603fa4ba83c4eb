#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <unordered_map>

class DSPParameter;
class PluginEditorBase;

// Hashes a string by its own hash value, for the registries' maps.
struct StringHasher
{
    size_t operator()(const juce::String& text) const noexcept { return static_cast<size_t>(text.hash()); }
};

// The control types the UI script may name, each with the function that creates it. Every control
// class registers itself from its own source file with a static Registrar, so a new type needs no
// change anywhere else. Names are normalised (lower case, blanks and dots as underscores, nothing
// but a to z, 0 to 9 and underscores), both when registering and when creating.
class ControlFactory
{
public:
    // Makes the control on the heap, applies its script properties (its base's setup()) and hands
    // it over; the parameter is null when the control names none.
    using Creator = juce::Component* (*)(PluginEditorBase* editor, juce::DynamicObject* properties,
                                         DSPParameter* parameter);

    // The new control, or null when no type of that name is registered.
    static std::unique_ptr<juce::Component> instantiate(const juce::String& typeName,
                                                        PluginEditorBase* editor,
                                                        juce::DynamicObject* properties,
                                                        DSPParameter* parameter);
    // A later registration of the same name replaces the earlier one.
    static void add(const juce::String& typeName, Creator creator);

private:
    // Made on first use, so the order of the registering files' initialisers does not matter.
    static std::unordered_map<juce::String, Creator, StringHasher>& registry();
};

// A control type's registration record: `static Registrar registrar;` in the control's class,
// defined in its source file with the type name and the creator.
class Registrar
{
public:
    Registrar(const juce::String& typeName, ControlFactory::Creator creator);
};
