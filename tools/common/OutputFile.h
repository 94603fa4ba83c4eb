#pragma once

#include <functional>
#include <string>

#include <sys/types.h>

// Output files of the tool's commands. An output is written to a fresh file beside its target
// and moved over the target only when it is complete, so that a failed or stopped command leaves
// the old file as it was and never touches a file of the user's under a guessed temporary name.
//
// Where the system offers it (O_TMPFILE), the fresh file has no name while it is written: the
// system removes it however the program ends, also when it is killed (SIGKILL), and it takes a
// name only once it is complete. Elsewhere it is a named file beside the target, which a stop
// signal removes (StopSignals) but a kill leaves.

// True when both paths name one existing file (the same device and inode, so also through links
// or different spellings of the path).
bool sameFile(const std::string& a, const std::string& b);

// What an existing path is when it is no regular file once links are followed ("a named pipe",
// "a folder", ...), or null for a regular file or a path that names nothing.
const char* notRegularFile(const std::string& path);

// Outputs are regular files: a target that exists as anything else (a folder, a named pipe, a
// device, a socket) is refused with one line and never touched. A target that is a link stays a
// link: the output is written where it leads (also where a dangling link leads, when that folder
// exists). Every failure names the step that failed and the system's reason.
//
// What stands where the output goes is checked when it is replaced, not only before: a look
// just before a rename still leaves a moment in which another program can put a pipe, a device
// node or a link there, which the rename would then replace (a pipe was lost within 10 runs, a
// link turned into a file within 6). So the finished file is swapped with the old one in one step
// (RENAME_EXCHANGE), the file swapped out is looked at, and only when it is the file that was
// there at the start is it removed; anything else gets its name back, untouched, and the output
// is refused. A new output takes a name that nothing holds without replacing anything put there
// meanwhile. The output keeps the mode and the owner (as root) of the file it replaces.
class TemporaryOutput
{
public:
    enum class Naming
    {
        unnamedWhereSupported,
        // Always the named file beside the target, as where the system cannot make an unnamed
        // one; for the tests of that way.
        named
    };

    explicit TemporaryOutput(Naming naming = Naming::unnamedWhereSupported) : naming(naming) {}
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    // Removes the temporary file unless it was committed.
    ~TemporaryOutput();

    // Creates an empty file, without a name or of a name no other file has, beside `target` (or
    // beside the file a link there leads to), open for writing. A stop signal removes it
    // (StopSignals). False with a reason.
    bool create(const std::string& target, std::string& error);
    // The temporary file's descriptor, for the writer. It stays this object's: the writer
    // neither syncs nor closes it.
    int descriptor() const { return fd; }
    // "cannot write TARGET: REASON" for a writer's failure with the system's error number.
    std::string writeFailure(int error) const;
    // Makes the written file durable, closes it and moves it over the target (an unnamed file is
    // linked in place: under the target's name when the target does not exist, else under a
    // fresh name beside it that is then moved over the target). False with a reason.
    bool commit(std::string& error);

    // True while the file being written has no name.
    bool unnamed() const { return fd >= 0 && isUnnamed; }

    // For the tests of a target swapped at the last moment: runs in commit after the last look
    // at the target, just before the output is moved in place.
    void setBeforeMove(std::function<void()> hook) { beforeMove = std::move(hook); }

private:
    void discard();
    bool createUnnamed(const std::string& folder);
    bool createNamed(std::string& error);
    bool commitUnnamed(std::string& error);
    bool moveOver(const std::string& from, std::string& error);
    void removeIfOurs(const std::string& name) const;
    void rememberOwn();

    std::string target;      // as the user gave it, for messages
    std::string destination; // where the output goes: the target, or where its links lead
    std::string temporary;   // the named file, while there is one
    int fd = -1;
    int ticket = -1;
    Naming naming;
    bool isUnnamed = false;
    // The file that stood where the output goes when it was created (device and inode), if any.
    bool replacing = false;
    dev_t replacedDevice = 0;
    ino_t replacedInode = 0;
    // The output's own file.
    dev_t ownDevice = 0;
    ino_t ownInode = 0;
    std::function<void()> beforeMove;
};

// Writes `bytes` to `path` through a temporary file beside it. False with a reason.
bool writeFileReplacing(const std::string& path, const std::string& bytes, std::string& error);
