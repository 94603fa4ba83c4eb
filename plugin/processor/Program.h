#pragma once

#include <juce_core/juce_core.h>

// One preset of the library: its name (the file's name without extension), its bank ("Factory"
// or "User", the bank of the folder it was found in), its category and author (from the file),
// the file, and whether the favourites file lists it.
struct Program
{
    juce::String name;
    juce::String bank;
    juce::String category;
    juce::String author;
    juce::File file;
    bool favourite = false;
};
