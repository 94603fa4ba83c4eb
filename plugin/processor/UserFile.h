#pragma once

#include "SavedFile.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>

// Files from the user's and the system's folders (settings, presets, the web base override) are
// outside input: anything may stand under a name we read, a link to a device, a named pipe, a
// file of gigabytes or a document nested deep enough to run JUCE's recursive parsers off the
// stack. Every such file is read here, whole and bounded, and only when it is a regular file
// (links followed); a file that is refused is named with its reason in one line on standard
// error, and the caller goes on as if it were missing.
namespace UserFile
{
// No preset or settings file of ours comes near either bound.
constexpr std::int64_t largestFile = 4 * 1024 * 1024;
constexpr int deepestNesting = 32;

// The walk of one bank's preset folder, which runs while a processor is constructed: a bank
// holds a few hundred presets, so a folder that goes past these is not one we can list whole,
// and the walk stops there (with one line) rather than hold up the host.
constexpr int mostPresetFiles = 4096;                       // preset files read per bank
constexpr int mostPresetFolderEntries = 65536;              // names looked at per bank, folders and others
constexpr int deepestPresetFolder = 16;                     // folders below the bank's own
constexpr std::int64_t mostPresetBytes = 256 * 1024 * 1024; // read per bank, all files together

enum class Format
{
    text, // UTF-8 text, no nesting to bound
    json, // UTF-8 JSON, brackets nested at most deepestNesting deep
    xml   // UTF-8 XML as JUCE writes it, elements nested at most deepestNesting deep
};

// The file's bytes in `bytes`, or false: quietly for a missing file, with one line for a file
// that is refused (not a regular file, a link to nothing, larger than `largest`, not UTF-8,
// nested too deep) or cannot be read. A named pipe or device is never opened, and a file swapped
// for one between the look and the open is not read either. A byte-order mark that some editors
// put first is not part of the bytes. `consequence`, when given, ends the refusal's line (what
// the caller does about it, such as leaving the file as it is).
// `byteOrderMark`, when given, tells whether the file began with one. `identity`, when given,
// takes the identity of the file the bytes were read from (as the open descriptor has it).
bool read(const juce::File& file, Format format, juce::MemoryBlock& bytes, std::int64_t largest = largestFile,
          const juce::String& consequence = {}, bool* byteOrderMark = nullptr,
          SavedFile::Identity* identity = nullptr);

// A short digest of a document's bytes: what tells a file that is as it was read from one that
// was changed or replaced since.
std::uint64_t digest(const char* data, std::size_t size);
// The digest of what the file holds now, of the bytes read() would hand on (a byte-order mark
// first stepped over), read quietly; none for a file that read() would refuse before looking at
// its bytes (missing, not a regular file, larger than `largest`, unreadable).
std::optional<std::uint64_t> digestOf(const juce::File& file, std::int64_t largest = largestFile);

// What stands under the name without following a link at its end.
enum class Standing
{
    nothing, // no such name (or a folder on the way is missing)
    regular, // a regular file, or a link that leads to one
    other    // anything else: a folder, a pipe, a device, a socket, a link to nothing or a cycle, or
             // a name that cannot be looked at
};
Standing lookAt(const juce::File& file);

// Steps over a UTF-8 byte-order mark at the start of the text.
void skipByteOrderMark(const char*& data, std::size_t& size);

// Whether the path names a regular file (links followed) that this process may open for reading;
// opening it cannot block. With a `consequence`, a name under which anything else stands is said
// in one line, as read() says it.
bool isReadableRegularFile(const juce::File& file, const juce::String& consequence = {});

// Why the bytes would be refused as a document of the format, or "" when they are fine.
juce::String checkDocument(const char* data, std::size_t size, Format format, int deepest = deepestNesting);

// Well-formed UTF-8: no stray, overlong or surrogate sequences, nothing above U+10FFFF.
bool isUtf8(const char* data, std::size_t size);
// Brackets of a JSON text nest at most `deepest` deep (strings skipped).
bool jsonNestingWithin(const char* data, std::size_t size, int deepest);
// The elements of an XML text nest at most `deepest` deep. Also false for anything that would let
// JUCE's reader nest further than the tags show: a DOCTYPE (its entities), an entity other than
// the five named ones and character references, markup in a tag, a processing instruction inside
// an element (on which the reader loops for ever) or an unterminated construct.
bool xmlNestingWithin(const char* data, std::size_t size, int deepest);

// The one line a refusal writes through JUCE's log: "Tromlek: PATH was not read: WHY."
void reportRefusal(const juce::File& file, const juce::String& reason, const juce::String& consequence = {});
// The same for a path that names no file JUCE can hold (a relative one).
void reportRefusal(const juce::String& path, const juce::String& reason,
                   const juce::String& consequence = {});
} // namespace UserFile
