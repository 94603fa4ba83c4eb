#include "support/ScratchFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
ToolResult runScript(const std::string& arguments)
{
    return runTool("script " + arguments);
}

std::string fixture(const char* name)
{
    return std::string(VOMBRIX_FIXTURES) + "/scripting/" + name;
}
} // namespace

TEST(CmdScript, CompilesAndRunsInit)
{
    // What the script prints goes to standard output; a failure ends with one line on standard
    // error that names the file.
    struct Case
    {
        std::string arguments;
        int status;
        const char* out;
        std::string err;
    };
    const Case cases[] = {
        {fixture("hello.txt"), 0, "OK\n", ""},
        {fixture("hello.txt") + " --run-init", 0, "OK\nhello drums\ncount 3\ncount 2\ncount 1\nsteps 1011\n",
         ""},
        {fixture("endless.txt") + " --run-init", 1, "OK\nbefore\n",
         "vombrix: " + fixture("endless.txt") + ": Infinite loop?\n"},
        {fixture("broken.txt"), 1, "", "vombrix: " + fixture("broken.txt") + ": Syntax Error at line 3\n"},
        {fixture("broken.txt") + " --run-init", 1, "",
         "vombrix: " + fixture("broken.txt") + ": Syntax Error at line 3\n"},
        {fixture("controls.txt") + " --run-init", 0, "OK\ncontrols 0 631\n", ""},
        {fixture("functions.txt") + " --run-init", 0, "OK\nplain\naccent\nplain\n", ""},
        {fixture("no-such-file.txt"), 1, "",
         "vombrix: cannot open " + fixture("no-such-file.txt") + ": No such file or directory\n"},
        {"", 1, "", "vombrix: script: missing FILE\n"},
    };
    for (const Case& c : cases)
    {
        const ToolResult r = runScript(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_EQ(r.out, c.out) << c.arguments;
        if (c.status != 0)
        {
            EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1), c.err) << r.err;
        }
    }
}

namespace
{
// A format-0 file at 480 ticks per quarter: note-on at 0, note-off at 480 (half a second at
// 120 bpm), and a tempo change to 60 bpm at 480 so the second note, 480 ticks later, falls at
// 1.5 seconds. The file has a name of its own in the temporary folder, which others share, and
// is removed with the object.
class MidiFile
{
public:
    MidiFile()
    {
        const unsigned char bytes[] = {'M',  'T',  'h',  'd',  0,    0,   0,  6,    0,    0,    0,    1,
                                       0x01, 0xE0, 'M',  'T',  'r',  'k', 0,  0,    0,    25,   0x00, 0x90,
                                       36,   100,  0x83, 0x60, 0x80, 36,  0,  0x00, 0xFF, 0x51, 0x03, 0x0F,
                                       0x42, 0x40, 0x83, 0x60, 0x90, 38,  90, 0x00, 0xFF, 0x2F, 0x00};
        std::string pattern = ::testing::TempDir() + "cmd-script-test-XXXXXX.mid";
        const int fd = mkstemps(pattern.data(), 4);
        if (fd < 0)
            return;
        path = pattern;
        const bool written = write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
        if (close(fd) != 0 || !written)
            path.clear();
    }
    ~MidiFile()
    {
        if (!path.empty())
            std::remove(path.c_str());
    }
    MidiFile(const MidiFile&) = delete;
    MidiFile& operator=(const MidiFile&) = delete;

    // Empty when the file could not be written.
    std::string path;
};
} // namespace

TEST(CmdScript, PlaysAMidiFileThroughAnInstrument)
{
    const MidiFile file;
    ASSERT_FALSE(file.path.empty()) << "cannot write a MIDI file in " << ::testing::TempDir();
    const std::string& midi = file.path;
    const std::string instrument = fixture("pattern-instrument.txt");
    struct Case
    {
        std::string arguments;
        int status;
        const char* out;
    };
    const Case cases[] = {
        {"--instrument " + instrument + " --midi " + midi + " --rate 48000 --block 64", 0,
         "0\tready 0 2\n0\tnote 36\n48\tlater 36\n24000\trelease 36\n72000\tnote 38\n72048\tlater 38\n"},
        // With 512-frame blocks MIDI lands at the start of its block.
        {"--instrument " + instrument + " --midi " + midi + " --rate 48000", 0,
         "0\tready 0 2\n0\tnote 36\n48\tlater 36\n23552\trelease 36\n71680\tnote 38\n71728\tlater 38\n"},
        {"--instrument " + instrument + " --midi " + fixture("hello.txt"), 1, ""},
        {"--instrument " + fixture("hello.txt") + " --midi " + midi, 1, ""},
        {"--instrument " + instrument + " --midi " + midi + " --rate 0", 1, ""},
        {"--instrument " + instrument, 1, ""},
    };
    for (const Case& c : cases)
    {
        const ToolResult r = runScript(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_EQ(r.out, c.out) << c.arguments;
    }
}

// A text that does not read as an instrument is refused in one line, which says why; the
// reader's own log lines (and the blank line after its report) used to come before it.
TEST(CmdScript, AnInstrumentTextThatDoesNotReadIsRefusedInOneLine)
{
    const MidiFile midi;
    ASSERT_FALSE(midi.path.empty());
    const ScratchFolder folder;
    struct Case
    {
        const char* what;
        std::string text;
        std::string reason; // after "PATH"
    };
    const Case cases[] = {
        {"an unknown module", "{\"Module\": \"Nope\"}",
         ": not a valid instrument text: could not create module, at line 1"},
        {"a block cut short", "{\"Module\": \"Instrument\",\n \"Groups\": [{\"Module\": \"Group\"",
         ": not a valid instrument text: a block is cut short, at line 2"},
        {"no module block", "[1, 2]", ": not a valid instrument text: it does not begin with a module block"},
        {"a module of another kind", "{\"Module\": \"Script\"}", " is no instrument text"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = folder / "kit.txt";
        std::ofstream(path, std::ios::binary) << c.text;
        const ToolResult r = runScript("--instrument " + path + " --midi " + midi.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vombrix: script: " + path + c.reason + "\n");
    }
}
