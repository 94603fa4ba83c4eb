#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// The small settings files in JUCE's XML properties form: a "PROPERTIES" element holding one
// "VALUE" element per key, with the key in "name" and the text in "val" (a value that JUCE kept
// as XML, an element's child, is none of ours: it is not read, and is kept when the file is
// written). They lie in the user's and the system's folders, so they are read through UserFile,
// bounded and checked before JUCE's recursive XML reader sees them, and never by opening the file
// a second time.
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

// Writes the keys as the whole file, every value as the "val" text, an XML one too (JUCE reads
// that form back as well), the way update() saves rewrite()'s bytes: through a link, keeping the
// mode and a file's other names, the old file whole when the save fails. False, with a line, when
// it was not written.
bool write(const juce::File& file, const juce::StringPairArray& values);

// The bytes of a properties document with the keys given set: every other element, attribute
// and value it holds stays, and so do its line ends (CR LF when it has any, else LF) and a
// byte-order mark first. Its own text stays byte for byte (comments, declaration, layout): each
// value element of a key given is written anew where it stands, and a key it lacks is added
// before the end tag. Blank or no bytes make a new document, with LF. False when the bytes are
// refused or are no properties document.
bool rewrite(const char* data, std::size_t size, const juce::StringPairArray& changes,
             juce::MemoryBlock& result);

// Sets the keys given in the file as rewrite() does and writes it whole, as SavedFile saves: a
// save that fails (a full disc) leaves the file as it was, byte for byte, and says why in one
// line. A link is written through to the file it leads to and stays a link; the file keeps its
// mode and, where this process may, its owner. A file of one name is replaced by a temporary file
// written beside it and moved over it, and a file put in its place since it was read is not
// replaced; a file of several names (hard links) is written in place, so that it stays one file
// under all of them. False when nothing was written: the file could not be written, or it is
// there and was refused or could not be read as a properties document, which leaves it as it is:
// a file of the user's that this process cannot read is not replaced by one that holds only the
// changed keys.
bool update(const juce::File& file, const juce::StringPairArray& changes);
} // namespace SettingsFile
