#pragma once

#include <string>

// Output files of the tool's commands. An output is written to a fresh file beside its target
// and moved over the target only when it is complete, so that a failed or stopped command leaves
// the old file as it was and never touches a file of the user's under a guessed temporary name.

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
class TemporaryOutput
{
public:
    TemporaryOutput() = default;
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    // Removes the temporary file unless it was committed.
    ~TemporaryOutput();

    // Creates an empty file of a name no other file has, beside `target` (or beside the file a
    // link there leads to), open for writing. A stop signal removes it (StopSignals). False with
    // a reason.
    bool create(const std::string& target, std::string& error);
    // The temporary file's descriptor, for the writer. It stays this object's: the writer
    // neither syncs nor closes it.
    int descriptor() const { return fd; }
    // "cannot write TARGET: REASON" for a writer's failure with the system's error number.
    std::string writeFailure(int error) const;
    // Makes the written file durable, closes it and moves it over the target. False with a
    // reason.
    bool commit(std::string& error);

private:
    void discard();

    std::string target;      // as the user gave it, for messages
    std::string destination; // where the output goes: the target, or where its links lead
    std::string temporary;
    int fd = -1;
    int ticket = -1;
};

// Writes `bytes` to `path` through a temporary file beside it. False with a reason.
bool writeFileReplacing(const std::string& path, const std::string& bytes, std::string& error);
