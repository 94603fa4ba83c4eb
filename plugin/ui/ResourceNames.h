#pragma once

#include <juce_core/juce_core.h>

// The one rule by which the editor's resources, control types and styles are named: lower case,
// blanks and dots become underscores, and every character outside a to z, 0 to 9 and the
// underscore is dropped (image names also keep "@", which marks a double-resolution twin). So
// "Poppins-Regular.ttf", "POPPINS-REGULAR.TTF" and "poppinsregular_ttf" name one font.
namespace ResourceNames
{
juce::String normaliseImageName(const juce::String& name);
// Fonts, control types and styles.
juce::String normaliseName(const juce::String& name);
// The name of an image's double-resolution twin: "@2x" appended to the stem of the file-name part
// (unless it ends so already), the extension kept: "Icon Close.png" gives "Icon Close@2x.png".
juce::String twinName(const juce::String& name);
} // namespace ResourceNames
