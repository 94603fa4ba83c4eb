#pragma once

#include <cstdint>
#include <string>

// Input files of the command-line programs: every file a command is given or a manifest names is
// read here, the same bounded way. Anything may stand under a name the user gives: a named pipe
// or a device that never ends (/dev/zero), a sparse file of gigabytes, a folder, a file whose
// reads fail (/proc/self/mem). Only a regular file (links followed) is read, and only up to the
// bound of its kind; a pipe or device is never opened, so a command cannot hang on one. Every
// refusal is one line that names the file and says why, with the system's reason where the
// system gave one.
namespace InputFile
{
// What a file is read as, and so how large it may be. The bounds lie far above any real file of
// the kind and far below what would exhaust memory or run for minutes.
enum class Kind
{
    instrumentText, // an instrument text (`text`, `script --instrument`, a manifest's instruments)
    script,         // a script's source (`script FILE`)
    midi,           // a standard MIDI file
    manifest,       // a content manifest (`pack`)
    sample,         // a sample file a manifest names: the engine's own bound on sample files
    content         // a content file, read in pieces by the engine: looked at and opened only
};

// The largest file of the kind, in bytes.
std::int64_t largest(Kind kind);
// What the kind is called in a refusal ("a MIDI file").
const char* kindName(Kind kind);

// A descriptor open for reading on the regular file under `path` (links followed) of at most
// `largest(kind)` bytes, or -1 with the one line in `error`: "cannot open PATH: REASON" when it
// cannot be opened or looked at, "cannot read PATH: REASON" when it is no regular file or too
// large. The caller closes the descriptor.
int open(const std::string& path, Kind kind, std::string& error);

// The whole file in `bytes`, read as open() opens it; a file that grows while it is read is read
// no further than its bound. False with the one line in `error` ("cannot read PATH: REASON" for
// a read that fails) and `bytes` empty.
bool read(const std::string& path, Kind kind, std::string& bytes, std::string& error);

// Whether the file can be read at all: open() and a read of its first byte (a file whose reads
// fail, or an empty one, is refused). For files read later in pieces, such as content files.
bool check(const std::string& path, Kind kind, std::string& error);
} // namespace InputFile
