/*
 * Reduces differently spelled resource names to one lookup key, and derives double-resolution file
 * names.
 */
#include "ResourceNames.h"

namespace ResourceNames
{
namespace
{
// Lower-casing must come first: the allowed sets hold no capitals, so they would be dropped.
juce::String normalise(const juce::String& name, const char* allowed)
{
    return name.toLowerCase().replaceCharacter(' ', '_').replaceCharacter('.', '_').retainCharacters(allowed);
}
} // namespace

juce::String normaliseImageName(const juce::String& name)
{
    return normalise(name, "abcdefghijklmnopqrstuvwxyz_0123456789@");
}

juce::String normaliseName(const juce::String& name)
{
    return normalise(name, "abcdefghijklmnopqrstuvwxyz_0123456789");
}

juce::String twinName(const juce::String& name)
{
    const auto file = name.fromLastOccurrenceOf("/", false, false);
    const int dot = file.lastIndexOfChar('.');
    auto stem = dot >= 0 ? file.substring(0, dot) : file;
    const auto extension = dot >= 0 ? file.substring(dot) : juce::String();
    if (!stem.endsWith("@2x"))
        stem << "@2x";
    return stem + extension;
}
} // namespace ResourceNames
