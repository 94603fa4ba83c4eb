#pragma once

#include <string>

// Output files of the tool's commands. An output is written to a fresh file beside its target
// and moved over the target only when it is complete, so that a failed command leaves the old
// file as it was and never touches a file of the user's under a guessed temporary name.

// True when both paths name one existing file (the same device and inode, so also through links
// or different spellings of the path).
bool sameFile(const std::string& a, const std::string& b);

// What an existing path is when it is no regular file once links are followed ("a named pipe",
// "a folder", ...), or null for a regular file or a path that names nothing.
const char* notRegularFile(const std::string& path);

// Outputs are regular files: a target that exists as anything else (a folder, a named pipe, a
// device, a socket) is refused with one line and never touched.
class TemporaryOutput
{
public:
    TemporaryOutput() = default;
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    // Removes the temporary file unless it was committed.
    ~TemporaryOutput();

    // Creates an empty file of a name no other file has, beside `target`. False with a reason.
    bool create(const std::string& target, std::string& error);
    // The temporary file's path, for the writer.
    const std::string& path() const { return temporary; }
    // Moves the temporary file over the target. False with a reason.
    bool commit(std::string& error);

private:
    std::string target;
    std::string temporary;
};

// Writes `bytes` to `path` through a temporary file beside it. False with a reason.
bool writeFileReplacing(const std::string& path, const std::string& bytes, std::string& error);
