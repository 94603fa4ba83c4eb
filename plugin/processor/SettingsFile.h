#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// The small settings files in JUCE's XML properties form: a "PROPERTIES" element holding one
// "VALUE" element per key, with the key in "name" and the text in "val" (a value that JUCE kept
// as XML, an element's child, is none of ours and is left out). They lie in the user's and the
// system's folders, so they
// are read through UserFile, bounded and checked before JUCE's recursive XML reader sees them,
// and never by opening the file a second time.
namespace SettingsFile
{
enum class State
{
    missing, // no file: every key reads as unset
    read,    // read: an empty file holds no keys
    refused  // a file that is there but was not read, or is no properties document: said in one
             // line through the log, and never written over
};

struct Contents
{
    State state = State::missing;
    juce::StringPairArray values{false}; // keys compared with their case, as JUCE does
};

// What becomes of a value that JUCE kept as XML (an element's child): left out, or kept as the
// child's text. Only the stand-alone program's settings hold such values (its audio device
// set-up), and only it reads them.
enum class XmlValues
{
    leftOut,
    kept
};

// `consequence`, when given, ends the line of a refusal (what the caller then does).
Contents read(const juce::File& file, const juce::String& consequence = {},
              XmlValues xmlValues = XmlValues::leftOut);

// The keys of a properties document's bytes (a byte-order mark first is stepped over); false
// when the bytes are refused or are not one.
bool parse(const char* data, std::size_t size, juce::StringPairArray& values,
           XmlValues xmlValues = XmlValues::leftOut);

// Writes the keys as the whole file (through a temporary file moved over it), every value as the
// "val" text, an XML one too (JUCE reads that form back as well); false when it was not written.
bool write(const juce::File& file, const juce::StringPairArray& values);

// Sets the keys given over those the file holds and writes it whole (through a temporary file
// moved over it). False when nothing was written: the file could not be written, or it is there
// and was refused or could not be read as a properties document, which leaves it as it is: a
// file of the user's that this process cannot read is not replaced by one that holds only the
// changed keys.
bool update(const juce::File& file, const juce::StringPairArray& changes);
} // namespace SettingsFile
