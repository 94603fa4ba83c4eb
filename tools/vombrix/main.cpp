#include "Command.h"
#include "StandardOutput.h"
#include "StopSignals.h"

#include "state/Log.h"

#include <algorithm>
#include <cstdio>

namespace
{
std::vector<Command>& commandList()
{
    static std::vector<Command> commands;
    return commands;
}

void logToStandardError(const char* line)
{
    std::fputs(line, stderr);
}

int printUsage(FILE* out)
{
    std::fprintf(out, "usage: vombrix <command> [arguments]\n");
    auto commands = commandList();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return std::string(a.name) < b.name; });
    for (const auto& c : commands)
        std::fprintf(out, "  vombrix %s\n", c.usage);
    return out == stdout ? 0 : 1;
}
} // namespace

CommandRegistrar::CommandRegistrar(const Command& command)
{
    commandList().push_back(command);
}

const std::vector<Command>& registeredCommands()
{
    return commandList();
}

int fail(const std::string& message)
{
    // Messages name files, instruments and samples, which may hold any byte.
    std::fprintf(stderr, "vombrix: %s\n", escapeControls(message).c_str());
    return 1;
}

bool readWholeFile(const std::string& path, InputFile::Kind kind, std::string& out)
{
    std::string error;
    if (!InputFile::read(path, kind, out, error))
    {
        fail(error);
        return false;
    }
    return true;
}

bool reportWritten(const std::string& line)
{
    std::string error;
    if (StandardOutput::report(line, error))
        return true;
    fail(error);
    return false;
}

namespace
{
int runCommand(int argc, char** argv)
{
    if (argc < 2)
        return printUsage(stderr);
    const std::string name = argv[1];
    if (name == "help" || name == "--help" || name == "-h")
        return printUsage(stdout);
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& c : commandList())
        if (name == c.name)
            return c.run(args);
    fail("unknown command '" + name + "' (see 'vombrix help')");
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    // Before any command writes a file: a stopped command leaves nothing of its own behind.
    StopSignals::install();
    StandardOutput::install();
    setLogSink(logToStandardError);
    const int status = runCommand(argc, argv);
    // What a command printed is its result: one that did not all arrive is a failure, said once
    // (a command that failed already has said why).
    std::string error;
    if (!StandardOutput::finish(error) && status == 0)
        return fail(error);
    return status;
}
