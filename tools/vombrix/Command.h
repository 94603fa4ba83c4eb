#pragma once

#include "InputFile.h"

#include <string>
#include <vector>

// A subcommand of the vombrix tool. Each subcommand lives in its own Cmd*.cpp file and
// registers itself with a static CommandRegistrar.
struct Command
{
    const char* name;
    const char* usage; // one line, shown by "vombrix help"
    // Arguments after the subcommand name. Returns the exit status: 0 success, 1 bad input or
    // failure (after one clear line on standard error).
    int (*run)(const std::vector<std::string>& args);
};

struct CommandRegistrar
{
    explicit CommandRegistrar(const Command& command);
};

const std::vector<Command>& registeredCommands();

// Prints "vombrix: " + message to standard error, its control characters escaped (the message
// may hold names from the user's files), and returns 1.
int fail(const std::string& message);
// The line on standard output that reports a command's file as written. The file is in place:
// a report that cannot be written is said on standard error (false) but does not fail the
// command.
bool reportWritten(const std::string& line);
// Reads a whole input file of the kind, bounded as InputFile reads it; false (with a message from
// fail()) when it is refused or cannot be read.
bool readWholeFile(const std::string& path, InputFile::Kind kind, std::string& out);
