#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

// Saving a file of the user's (settings, presets) so that a save that fails, on a full disc, over
// a quota or on a failing device, leaves the file as it was, byte for byte, and a save that
// succeeds leaves it whole on disc. The bytes go to a new file beside the old one, which is synced
// and moved over the old name, and the folder is synced after the move. Only where no file may be
// made in the folder (for want of permission, or a read-only folder with a writable file bind
// mounted into it) is the file written where it stands, and then so that it is either the new
// bytes or, after a failure, the old ones again: never cut short.
//
// What stands under the name is checked when it is replaced, not only before: the caller names
// the file it read (or that there was none), and a file put in its place meanwhile is never
// replaced: a new name is made without replacing anything, and an old file is swapped for the
// new one, looked at, and swapped back when it is not the one that was read. Whatever goes
// wrong, only the file this save wrote is ever removed.
//
// The new file's temporary name (".saving-" and a random suffix) is held locked while it is
// written; one that a save killed on the way left behind (SIGKILL, a power cut) is removed by the
// next save into the folder, once it is not locked and a while old.
namespace SavedFile
{
// A file as the system tells files apart: its device and inode.
struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity& other) const noexcept
    {
        return device == other.device && inode == other.inode;
    }
    bool operator!=(const Identity& other) const noexcept { return !(*this == other); }
};

// The identity of the file the path leads to (links followed), or none.
std::optional<Identity> identityOf(const std::string& path);
// The identity of the name itself (a link is not followed), or none.
std::optional<Identity> entryIdentityOf(const std::string& path);

enum class OtherNames
{
    shared, // a file of several names (hard links) is written where it stands: every name shows it
    parted  // it is replaced under this name only, and its other names keep the old bytes
};

struct Request
{
    // The regular file to replace, links already resolved, or the name of a new one.
    std::string path;
    // The file that was read, which must still stand under the name; none when there was none,
    // and then nothing may stand there.
    std::optional<Identity> expected;
    OtherNames otherNames = OtherNames::shared;
};

struct Outcome
{
    bool saved = false;
    // Why it was not saved, as a line says it ("No space left on device").
    juce::String why;
    // The file under the name now: the new one, or the old one written in place.
    Identity written;
};

// A save that succeeds but whose folder could not be synced, or that leaves a file beside the
// name, says so in a line of its own (the file under the name is the new one).
Outcome save(const Request& request, const void* data, std::size_t size);

// The moments of a save at which another process may put a file in place; for the tests of
// those races, which set a hook that runs at each (in this process, on the saving thread).
enum class Moment
{
    lookedAt, // a settings file was looked at and is about to be read
    written,  // the new file is complete under its temporary name, about to be moved in place
    exchanged // the new file was swapped in; the old one, under the temporary name, is about to be looked at
};
void setRaceHook(std::function<void(Moment, const std::string& path)> hook);
void atMoment(Moment moment, const std::string& path);
// How old a temporary file left by a save must be before another save removes it, in seconds.
constexpr int staleTemporarySeconds = 60;

// The one line a settings file that was not saved gets: "Tromlek: PATH was not saved: WHY; it is
// left as it was."
void reportNotSaved(const juce::String& path, const juce::String& why, bool existed);
} // namespace SavedFile
