// What the commands print on standard output when it cannot take it: a full disk, an output that
// was closed, a reader that went away. A command whose printout is its result fails with one line
// that says why; a render, whose result is its file, keeps the file and says only that its report
// was lost.
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace
{
const std::string demoBlob = std::string(VOMBRIX_DEMO_DIR) + "/demo.blob";

enum class Output
{
    full,       // /dev/full: every write fails with "No space left on device"
    closed,     // no descriptor 1 at all
    pipeClosed, // a pipe whose reader has gone before the first write
};

const char* nameOf(Output o)
{
    return o == Output::full     ? "/dev/full"
           : o == Output::closed ? "standard output closed"
                                 : "a pipe closed early";
}

const char* reasonOf(Output o)
{
    return o == Output::full     ? "No space left on device"
           : o == Output::closed ? "Bad file descriptor"
                                 : "Broken pipe";
}

struct Ran
{
    int status = -1; // the exit status, or -1 when the program ended by a signal
    int signal = 0;
    std::string err;
};

// Runs the tool with its standard output as `output` and its standard error into a file.
Ran runWithOutput(const std::string& args, Output output, const ScratchFolder& folder)
{
    const std::string errFile = folder / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (output == Output::full)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
    else if (output == Output::closed)
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    else
    {
        if (pipe(pipeFds) != 0)
            return {};
        close(pipeFds[0]);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The shell splits the arguments as the other tool tests give them.
    const std::string command = std::string("exec ") + VOMBRIX_TOOL + " " + args;
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[1] >= 0)
        close(pipeFds[1]);
    Ran r;
    if (spawned != 0)
        return r;
    int raw = 0;
    waitpid(pid, &raw, 0);
    if (WIFEXITED(raw))
        r.status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        r.signal = WTERMSIG(raw);
    std::ifstream in(errFile);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    unlink(errFile.c_str());
    return r;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Two notes, half a second apart, at 480 ticks per quarter.
void writeSong(const std::string& path)
{
    const unsigned char bytes[] = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,
                                   1,    0x01, 0xE0, 'M',  'T',  'r',  'k',  0,    0,    0,    22,
                                   0x00, 0x90, 36,   100,  0x83, 0x60, 0x80, 36,   0,    0x00, 0x90,
                                   38,   90,   0x83, 0x60, 0x80, 38,   0,    0x00, 0xFF, 0x2F, 0x00};
    writeFile(path, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}
} // namespace

// Every command whose printout is what it was asked for exits 1 with one line naming the reason
// when that printout did not arrive. They used to exit 0 having written part of it, or nothing.
TEST(StandardOutput, ACommandWhosePrintoutIsLostFailsWithTheReason)
{
    const ScratchFolder folder;
    const std::string text = folder / "bus.txt";
    writeFile(text, "{ 'Module' 'EffectBus' 'Name' 'Room' 'Output' -1 }");
    const std::string script = std::string(VOMBRIX_FIXTURES) + "/scripting/hello.txt";
    const std::string instrument = std::string(VOMBRIX_FIXTURES) + "/scripting/pattern-instrument.txt";
    const std::string song = folder / "song.mid";
    writeSong(song);
    const std::vector<std::string> commands = {"text " + text,
                                               "text --full " + text,
                                               "types",
                                               "info " + demoBlob,
                                               "script " + script + " --run-init",
                                               "script --instrument " + instrument + " --midi " + song +
                                                   " --rate 48000",
                                               "help"};
    for (const Output output : {Output::full, Output::closed, Output::pipeClosed})
        for (const std::string& command : commands)
        {
            SCOPED_TRACE(command + ", " + nameOf(output));
            const Ran r = runWithOutput(command, output, folder);
            EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
            EXPECT_EQ(r.status, 1) << r.err;
            // A script's messages go to standard error as well, as lines of the engine's log.
            const std::string line =
                std::string("vombrix: cannot write standard output: ") + reasonOf(output) + "\n";
            EXPECT_TRUE(r.err.size() >= line.size() &&
                        r.err.compare(r.err.size() - line.size(), line.size(), line) == 0)
                << r.err;
            EXPECT_EQ(r.err.find("vombrix: "), r.err.size() - line.size()) << "one line of the tool's own";
        }
}

// A render's result is its file: once that is in place, a report that cannot be printed does not
// undo it, and no signal ends the render on the way (a closed pipe used to end it by SIGPIPE, with
// the file left in place and the exit status saying it failed). The lost report is said.
TEST(StandardOutput, ARenderWhoseReportIsLostKeepsItsFile)
{
    const ScratchFolder folder;
    const std::string song = folder / "song.mid";
    writeSong(song);
    const std::string out = folder / "out.wav";
    struct Way
    {
        std::string option;
        std::string program;
    };
    std::vector<Way> ways = {{"", "vombrix"}};
    if (VOMBRIX_TOOL_PLUGIN)
        ways.push_back({" --plugin", "tromlek-render"});
    for (const Way& way : ways)
        for (const Output output : {Output::full, Output::closed, Output::pipeClosed})
        {
            SCOPED_TRACE("render" + way.option + ", " + nameOf(output));
            unlink(out.c_str());
            const Ran r = runWithOutput("render" + way.option + " --content " + demoBlob + " --midi " + song +
                                            " --out " + out + " --tail 0.1",
                                        output, folder);
            EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, way.program + ": cannot write standard output: " + reasonOf(output) + "\n");
            struct stat st
            {
            };
            ASSERT_EQ(stat(out.c_str(), &st), 0) << "the render's file is in place";
            EXPECT_GT(st.st_size, 44);
            // Nothing printed went into the file that took the closed descriptor's place.
            std::ifstream in(out, std::ios::binary);
            const std::string bytes(std::istreambuf_iterator<char>(in), {});
            EXPECT_EQ(bytes.find("wrote "), std::string::npos);
        }
}
