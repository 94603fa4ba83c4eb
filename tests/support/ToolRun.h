#pragma once

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs the vombrix tool as a separate process and collects what it printed.
struct ToolResult
{
    int status = -1;
    std::string out;
    std::string err;
};

// `args` are appended to the tool's path as they stand (already shell-quoted). With a time limit
// the tool is killed after that many seconds (a command that waits on a pipe then fails the test
// instead of hanging the run).
inline ToolResult runTool(const std::string& args, int killAfterSeconds = 0)
{
    // Every call gets its own file for standard error, in the test process's own folder.
    static int calls = 0;
    const std::string errFile = ScratchFolder::ofProcess() / ("stderr-" + std::to_string(++calls) + ".txt");
    const std::string limit =
        killAfterSeconds > 0 ? "timeout -s KILL " + std::to_string(killAfterSeconds) + " " : std::string();
    const std::string command = limit + std::string(VOMBRIX_TOOL) + " " + args + " 2>" + errFile;
    ToolResult r;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return r;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        r.out.append(buffer.data(), n);
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream err(errFile);
    r.err.assign(std::istreambuf_iterator<char>(err), {});
    std::remove(errFile.c_str());
    return r;
}
