// End-to-end tests of `vombrix render`: content and MIDI files in, a WAV out. What the demo
// sounds like through it is tested with the demo (tests/demo/DemoRenderTest.cpp); here the
// renderer's own part: events at their frames for any block, tempo and rate, and bad input.

#include "ve-pub/FacadeRig.h"

#include "support/NonRegularFiles.h"
#include "support/ScratchFolder.h"
#include "support/ToolRun.h"
#include "user-samples/SampleFileWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Below this a frame counts as silence; the clicks and drums are far above it.
constexpr float silence = 1e-4f;

// In a folder of the test process's own.
std::string temp(const std::string& name)
{
    return ScratchFolder::ofProcess() / ("render-" + name);
}

ToolResult render(const std::string& args)
{
    return runTool("render " + args);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A type-0 standard MIDI file of notes: (tick, key, length in ticks), 960 ticks per quarter.
struct Note
{
    uint32_t tick;
    int key;
    uint32_t length;
};

std::string midiFile(const std::vector<Note>& notes, int bpm = 120)
{
    struct Event
    {
        uint32_t tick;
        uint8_t bytes[3];
    };
    std::vector<Event> events;
    for (const Note& n : notes)
    {
        events.push_back({n.tick, {0x90, static_cast<uint8_t>(n.key), 100}});
        events.push_back({n.tick + n.length, {0x80, static_cast<uint8_t>(n.key), 0}});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });
    std::string track;
    auto vlq = [&track](uint32_t v)
    {
        uint8_t bytes[5];
        int n = 0;
        bytes[n++] = v & 0x7F;
        while ((v >>= 7) != 0)
            bytes[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
        while (n > 0)
            track += static_cast<char>(bytes[--n]);
    };
    const uint32_t tempo = 60000000u / static_cast<uint32_t>(bpm);
    vlq(0);
    track += std::string("\xFF\x51\x03", 3);
    track += static_cast<char>(tempo >> 16);
    track += static_cast<char>(tempo >> 8);
    track += static_cast<char>(tempo);
    uint32_t now = 0;
    for (const Event& e : events)
    {
        vlq(e.tick - now);
        now = e.tick;
        track.append(reinterpret_cast<const char*>(e.bytes), 3);
    }
    vlq(0);
    track += std::string("\xFF\x2F\x00", 3);
    auto be = [](uint32_t v, int bytes)
    {
        std::string s;
        for (int i = bytes - 1; i >= 0; --i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    return "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(960, 2) + "MTrk" +
           be(static_cast<uint32_t>(track.size()), 4) + track;
}

struct Wav
{
    int channels = 0;
    int rate = 0;
    std::vector<float> left, right;
};

// Reads the renderer's output: RIFF WAVE, 24-bit PCM, two channels.
bool readWav(const std::string& path, Wav& wav)
{
    const std::string b = readFile(path);
    auto u32 = [&b](size_t at)
    {
        return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint8_t>(b[at + 1]) << 8 |
               static_cast<uint8_t>(b[at + 2]) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
    };
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return false;
    int bits = 0;
    for (size_t at = 12; at + 8 <= b.size();)
    {
        const uint32_t size = u32(at + 4);
        const std::string id = b.substr(at, 4);
        if (id == "fmt ")
        {
            wav.channels = static_cast<uint8_t>(b[at + 10]);
            wav.rate = static_cast<int>(u32(at + 12));
            bits = static_cast<uint8_t>(b[at + 22]);
        }
        else if (id == "data" && wav.channels == 2 && bits == 24)
        {
            const size_t frames = std::min<size_t>(size, b.size() - at - 8) / 6;
            for (size_t f = 0; f < frames; ++f)
                for (int c = 0; c < 2; ++c)
                {
                    const size_t p = at + 8 + f * 6 + static_cast<size_t>(c) * 3;
                    int32_t v = static_cast<uint8_t>(b[p]) | static_cast<uint8_t>(b[p + 1]) << 8 |
                                static_cast<int8_t>(b[p + 2]) * 65536;
                    (c == 0 ? wav.left : wav.right).push_back(static_cast<float>(v) / 8388608.0f);
                }
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

// Frames where sound starts after at least `gap` silent frames.
std::vector<int> onsets(const Wav& w, int gap = 200)
{
    std::vector<int> found;
    int quiet = gap;
    for (size_t i = 0; i < w.left.size(); ++i)
    {
        const bool loud = std::abs(w.left[i]) > silence || std::abs(w.right[i]) > silence;
        if (loud && quiet >= gap)
            found.push_back(static_cast<int>(i));
        quiet = loud ? 0 : quiet + 1;
    }
    return found;
}

const std::string demoBlob = std::string(VOMBRIX_DEMO_DIR) + "/demo.blob";
const std::string demoSong = std::string(VOMBRIX_DEMO_DIR) + "/demo.mid";
} // namespace

TEST(CmdRender, OneShotsStartAtTheMidiEventsFrame)
{
    const std::string content = temp("click.blob");
    writeFile(content, facade::kitContent());
    const std::string midi = temp("clicks.mid");
    // At 120 BPM and 48 kHz a tick of 960 per quarter is 25 frames.
    writeFile(midi, midiFile({{1, 60, 10}, {101, 62, 10}, {977, 64, 10}, {2000, 60, 10}}));
    struct Case
    {
        const char* options;
        std::vector<int> frames;
    };
    const Case cases[] = {
        {"", {25, 2525, 24425, 50000}},
        {"--block 100", {25, 2525, 24425, 50000}},
        {"--block 1000", {25, 2525, 24425, 50000}},
        {"--block 37", {25, 2525, 24425, 50000}},
        {"--tempo 60", {50, 5050, 48850, 100000}},
        {"--rate 44100", {23, 2320, 22440, 45938}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.options);
        const std::string out = temp("clicks.wav");
        const ToolResult r =
            render("--content " + content + " --midi " + midi + " --out " + out + " --tail 0.5 " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        Wav w;
        ASSERT_TRUE(readWav(out, w));
        EXPECT_EQ(onsets(w), c.frames);
        std::remove(out.c_str());
    }
    std::remove(content.c_str());
    std::remove(midi.c_str());
}

// Each run of the tool is an engine of its own whose random values start where every new
// engine's do: a song that draws them everywhere renders the same file twice.
TEST(CmdRender, ASongWithEveryRandomElementRendersTheSameFileEveryRun)
{
    const std::string content = temp("every-random.blob");
    writeFile(content, facade::everyRandomContent());
    const std::string midi = temp("every-random.mid");
    std::vector<Note> notes;
    for (uint32_t n = 0; n < 24; ++n)
        notes.push_back({n * 240, 48 + static_cast<int>(n % 24), 120});
    writeFile(midi, midiFile(notes));
    std::string files[2];
    for (int run = 0; run < 2; ++run)
    {
        const std::string out = temp("every-random-" + std::to_string(run) + ".wav");
        const ToolResult r =
            render("--content " + content + " --midi " + midi + " --out " + out + " --tail 1");
        ASSERT_EQ(r.status, 0) << r.err;
        files[run] = readFile(out);
        std::remove(out.c_str());
    }
    Wav w;
    const std::string first = temp("every-random-first.wav");
    writeFile(first, files[0]);
    ASSERT_TRUE(readWav(first, w));
    std::remove(first.c_str());
    float peak = 0.0f;
    for (float x : w.left)
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.01f);
    EXPECT_TRUE(files[0] == files[1]) << "the two runs rendered different files";
    std::remove(content.c_str());
    std::remove(midi.c_str());
}

TEST(CmdRender, BadInputFailsWithOneLineAndNoFile)
{
    const std::string broken = temp("broken.blob");
    writeFile(broken, "this is no content file");
    const std::string brokenMidi = temp("broken.mid");
    writeFile(brokenMidi, "MThd but not really");
    const std::string cut = temp("cut.blob");
    const std::string demoBytes = readFile(demoBlob);
    writeFile(cut, demoBytes.substr(0, demoBytes.size() * 2 / 3));
    const std::string out = temp("never.wav");
    struct Case
    {
        std::string args;
        const char* message;
    };
    const Case cases[] = {
        {"--content /nonexistent.blob --midi " + demoSong + " --out " + out,
         "cannot open /nonexistent.blob: No such file or directory"},
        {"--content " + broken + " --midi " + demoSong + " --out " + out,
         "not a valid content file: not a content file (wrong magic)"},
        {"--content " + demoBlob + " --midi /nonexistent.mid --out " + out, "cannot open /nonexistent.mid"},
        {"--content " + demoBlob + " --midi " + brokenMidi + " --out " + out, "MIDI file: no MThd header"},
        {"--content " + cut + " --midi " + demoSong + " --out " + out, "cannot play; nothing rendered"},
        {"--content " + demoBlob + " --instrument Nope --midi " + demoSong + " --out " + out,
         "unknown instrument"},
        {"--content " + demoBlob + " --instrument 1 --midi " + demoSong + " --out " + out,
         "unknown instrument"},
        {"--content " + demoBlob + " --midi " + demoSong + " --out /nonexistent/dir/x.wav", "cannot write"},
        {"--content " + demoBlob + " --midi " + demoSong + " --out " + out + " --set nope=1", "no parameter"},
        {"--content " + demoBlob + " --midi " + demoSong + " --out " + out + " --set mute1=7", "not within"},
        {"--content " + demoBlob + " --midi " + demoSong + " --out " + out + " --rate 0", "--rate"},
        {"--content " + demoBlob + " --midi " + demoSong + " --out " + out + " --block -3", "--block"},
        {"--content " + demoBlob + " --midi " + demoSong, "usage"},
        {"--content " + demoBlob + " --midi", "needs a value"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args);
        const ToolResult r = render(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // One line, after one line for each sample that cannot play.
        const size_t lines = std::count(r.err.begin(), r.err.end(), '\n');
        size_t samples = 0;
        for (size_t at = r.err.find("  sample "); at != std::string::npos;
             at = r.err.find("\n  sample ", at + 1))
            ++samples;
        EXPECT_EQ(lines, samples + 1) << r.err;
        EXPECT_EQ(r.err.rfind("vombrix: "), r.err.rfind('\n', r.err.size() - 2) + 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
    }
    std::remove(cut.c_str());
    std::remove(broken.c_str());
    std::remove(brokenMidi.c_str());
}

TEST(CmdRender, InstrumentByNameOrIndex)
{
    const std::string midi = temp("one.mid");
    writeFile(midi, midiFile({{0, 36, 100}}));
    for (const char* pick : {"0", "'Demo Kit'"})
    {
        const std::string out = temp("pick.wav");
        const ToolResult r = render("--content " + demoBlob + " --instrument " + pick + " --midi " + midi +
                                    " --out " + out + " --tail 0.2");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\"Demo Kit\""), std::string::npos);
        std::remove(out.c_str());
    }
    std::remove(midi.c_str());
}

TEST(CmdRender, ProgressShowsOnlyOnATerminal)
{
    const std::string out = temp("progress.wav");
    const std::string args = "--content " + demoBlob + " --midi " + demoSong + " --out " + out;
    const ToolResult quiet = render(args);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "") << "no progress into a file";
    if (!std::filesystem::exists("/usr/bin/script"))
        GTEST_SKIP() << "no pseudo-terminal helper";
    // A build root without /dev/pts (a chroot, some containers) has no pseudo-terminals at all.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    const char* side =
        terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0 ? ptsname(terminal) : nullptr;
    const int other = side != nullptr ? open(side, O_RDWR | O_NOCTTY) : -1;
    if (other >= 0)
        close(other);
    if (terminal >= 0)
        close(terminal);
    if (other < 0)
        GTEST_SKIP() << "no pseudo-terminals on this machine";
    // script(1) runs the tool with its standard streams on a pseudo-terminal.
    const std::string command =
        "/usr/bin/script -qec \"" + std::string(VOMBRIX_TOOL) + " render " + args + "\" /dev/null";
    std::string seen;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        seen.append(buffer.data(), n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_NE(seen.find("rendering 100%"), std::string::npos) << seen;
    std::remove(out.c_str());
}

TEST(CmdRender, OutputNeverReplacesAnInput)
{
    // Copies, since a failing check would overwrite them.
    const std::string content = temp("own.blob");
    writeFile(content, readFile(demoBlob));
    const std::string midi = temp("own.mid");
    writeFile(midi, midiFile({{0, 36, 100}}));
    const std::string link = temp("own-link.mid");
    std::filesystem::remove(link);
    std::filesystem::create_hard_link(midi, link);
    const std::string dir = std::filesystem::path(content).parent_path().string();
    const std::string respelled = dir + "/./" + std::filesystem::path(content).filename().string();
    struct Case
    {
        std::string out;
        const char* option;
    } cases[] = {{content, "--content"}, {midi, "--midi"}, {link, "--midi"}, {respelled, "--content"}};
    const std::string contentBytes = readFile(content), midiBytes = readFile(midi);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.out);
        const ToolResult r = render("--content " + content + " --midi " + midi + " --out " + c.out);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("is the file given as ") + c.option), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(readFile(content), contentBytes);
        EXPECT_EQ(readFile(midi), midiBytes);
    }

    // The output is written beside its target under a name of its own: a file of the user's
    // called like a temporary one is left alone, whether the render succeeds or fails.
    const std::string out = temp("own.wav");
    writeFile(out + ".partial", "keep me");
    ASSERT_EQ(render("--content " + content + " --midi " + midi + " --out " + out + " --tail 0.1").status, 0);
    EXPECT_EQ(render("--content " + content + " --midi " + midi + " --out " + out + " --set nope=1").status,
              1);
    EXPECT_EQ(readFile(out + ".partial"), "keep me");
    Wav w;
    EXPECT_TRUE(readWav(out, w));
    size_t leftovers = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("render-own.wav.", 0) == 0)
            ++leftovers;
    EXPECT_EQ(leftovers, 1u) << "only the user's own .partial file";
    for (const std::string& f : {content, midi, link, out, out + ".partial"})
        std::remove(f.c_str());
}

TEST(CmdRender, OutputsThatAreNoRegularFilesAreLeftAlone)
{
    // The finished file used to be renamed over whatever the target was; render and pack share
    // the one rule for their outputs.
    const std::string folder = temp("special");
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    writeFile(folder + "/kit.txt", "{\"Module\":\"Instrument\"}");
    writeFile(folder + "/manifest.json", R"({"uuid": "0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f7",
        "instruments": [{"name": "Kit", "file": "kit.txt"}], "samples": []})");
    const std::string midi = folder + "/one.mid";
    writeFile(midi, midiFile({{0, 36, 100}}));
    const std::vector<NonRegularFile> targets = makeNonRegularFiles(folder);
    ASSERT_GE(targets.size(), 3u);
    for (const NonRegularFile& target : targets)
        for (const std::string& command :
             {"render --content " + demoBlob + " --midi " + midi + " --tail 0.1 --out " + target.path,
              "pack " + folder + "/manifest.json -o " + target.path})
        {
            SCOPED_TRACE(target.what + ": " + command);
            const ToolResult r = runTool(command);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "vombrix: cannot write " + target.path + ": it is " +
                                 (target.type == S_IFDIR   ? "a folder"
                                  : target.type == S_IFIFO ? "a named pipe"
                                                           : "a character device") +
                                 ", not a regular file, and is left as it is\n");
            EXPECT_TRUE(target.intact());
        }
    // Nothing was left beside them.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files += e.path().filename().string().find(".partial") != std::string::npos ? 1 : 0;
    EXPECT_EQ(files, 0u);
    removeNonRegularFiles(targets);
    std::filesystem::remove_all(folder);
}

TEST(CmdRender, RenderAndScriptShareOneMidiReader)
{
    // Each refused file gives the same line from both commands; a sound file is refused by
    // neither. The reader's own table holds the reasons; here the commands must agree.
    auto file = [](const std::string& events, int division = 960)
    {
        auto be = [](uint32_t v, int bytes)
        {
            std::string s;
            for (int i = bytes - 1; i >= 0; --i)
                s += static_cast<char>((v >> (8 * i)) & 0xFF);
            return s;
        };
        return "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(static_cast<uint32_t>(division), 2) + "MTrk" +
               be(static_cast<uint32_t>(events.size()), 4) + events;
    };
    struct Case
    {
        std::string bytes;
        const char* message; // null: accepted
    } cases[] = {
        {file(std::string("\x00\x90\x24\x64", 4), 0), "MIDI file: time division 0"},
        {file(std::string("\x00\xFF\x58\x04\x04\xFF\x18\x08", 8)), "MIDI file: bad time signature event"},
        {file(std::string("\x00\xFF\x58\x01\x04", 5)), "MIDI file: bad time signature event"},
        {file(std::string("\xFF\xFF\xFF\x7F\x90\x24\x64\xFF\xFF\xFF\x7F\x80\x24\x00", 14), 1),
         "MIDI file: the song lasts longer than 24 hours"},
        {file(std::string("\x00\xFF\x58\x04\x03\x02\x18\x08\x00\x90\x24\x64", 12)), nullptr},
    };
    const std::string midi = temp("shared.mid");
    const std::string out = temp("shared.wav");
    const std::string instrument = std::string(VOMBRIX_FIXTURES) + "/scripting/pattern-instrument.txt";
    for (const Case& c : cases)
    {
        writeFile(midi, c.bytes);
        const ToolResult rendered =
            render("--content " + demoBlob + " --midi " + midi + " --out " + out + " --tail 0.1");
        const ToolResult scripted = runTool("script --instrument " + instrument + " --midi " + midi);
        const std::string expected = c.message ? "vombrix: " + midi + ": " + c.message + "\n" : "";
        EXPECT_EQ(rendered.status, c.message ? 1 : 0) << rendered.err;
        EXPECT_EQ(scripted.status, c.message ? 1 : 0) << scripted.err;
        if (c.message)
        {
            EXPECT_EQ(rendered.err, expected);
            EXPECT_EQ(scripted.err, expected);
        }
        std::remove(out.c_str());
    }
    std::remove(midi.c_str());
}

// The numbers of every rendering command go through one reader: `script` took "--block 1.5"
// that `render` refused, and read "--rate 0x1F40" as 8000; the renderer of `render --plugin` took
// rates with a fraction.
TEST(CmdRender, EveryCommandReadsNumbersAlike)
{
    const std::string midi = temp("numbers.mid");
    writeFile(midi, midiFile({{0, 36, 100}}));
    const std::string out = temp("numbers.wav");
    const std::string instrument = std::string(VOMBRIX_FIXTURES) + "/scripting/pattern-instrument.txt";
    struct Case
    {
        std::string option, value;
        const char* rule; // null: taken
    };
    const char* const rate = "--rate must be a whole number of Hz from 8000 to 384000";
    const char* const block = "--block must be a whole number of frames from 1 to 65536";
    const char* const tempo = "--tempo must be from 1 to 999 beats per minute";
    const Case cases[] = {
        {"--rate", "8000", nullptr},   {"--rate", "4.41e4", nullptr}, {"--rate", "0x1F40", rate},
        {"--rate", "44100.5", rate},   {"--rate", "' 48000'", rate},  {"--rate", "48000x", rate},
        {"--block", "64", nullptr},    {"--block", "1.5", block},     {"--block", "65537", block},
        {"--tempo", "+90.5", nullptr}, {"--tempo", ".5e3", nullptr},  {"--tempo", "inf", tempo},
        {"--tempo", "nan", tempo},     {"--tempo", "1e999", tempo},   {"--tempo", "1e", tempo},
        {"--tempo", "-", tempo},
    };
    struct Command
    {
        std::string start;  // up to the option
        std::string prefix; // of the refusal's line
    };
    std::vector<Command> commands = {
        {"render --tail 0.1 --content " + demoBlob + " --midi " + midi + " --out " + out, "vombrix: "},
        {"script --instrument " + instrument + " --midi " + midi, "vombrix: script: "},
    };
    if (VOMBRIX_TOOL_PLUGIN)
        commands.push_back(
            {"render --plugin --tail 0.1 --content " + demoBlob + " --midi " + midi + " --out " + out,
             "tromlek-render: "});
    for (const Command& command : commands)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(command.start + " " + c.option + " " + c.value);
            const ToolResult r = runTool(command.start + " " + c.option + " " + c.value);
            EXPECT_EQ(r.status, c.rule ? 1 : 0) << r.err;
            // The script command's log shows what the instrument's scripts print.
            if (c.rule)
            {
                EXPECT_EQ(r.err, command.prefix + c.rule + "\n");
            }
            else
            {
                EXPECT_EQ(r.err.find(" must be "), std::string::npos) << r.err;
            }
            std::remove(out.c_str());
        }
    std::remove(midi.c_str());
}

namespace
{
namespace fs = std::filesystem;

// A folder of the test's own under the temporary folder, removed with the object.
struct Folder
{
    explicit Folder(const std::string& name) : path(temp(name))
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    // The names in it, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(path))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    std::string path;
};

// The minimal manifest `vombrix pack` accepts: one instrument, no samples.
void writeManifest(const Folder& folder)
{
    writeFile(folder / "kit.txt", "{\"Module\":\"Instrument\"}");
    writeFile(folder / "manifest.json", R"({"uuid": "0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f8",
        "instruments": [{"name": "Kit", "file": "kit.txt"}]})");
}

bool isLink(const std::string& path)
{
    struct stat st
    {
    };
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The first bytes of each command's output: a WAV, a content file.
const std::string wavStart = "RIFF";
const std::string contentStart("\x67\x45\xB1\x62", 4);
} // namespace

// Moved over a link, the finished file used to take the link's place. The link stays, and the
// output goes where it leads: a link to a regular file is an ordinary output.
TEST(CmdRender, AnOutputThatIsALinkIsWrittenWhereItLeads)
{
    const Folder folder("links");
    writeManifest(folder);
    const std::string midi = folder / "one.mid";
    writeFile(midi, midiFile({{0, 36, 100}}));
    fs::create_directories(folder / "sub");
    struct Case
    {
        const char* what;
        // Links made in the folder, link name to what it holds, in order.
        std::vector<std::pair<std::string, std::string>> links;
        std::string written; // where the output lands, in the folder; empty: refused
        std::string message; // the refusal after "cannot write OUT: "
    };
    const Case cases[] = {
        {"a link to a file", {{"out", "real.out"}}, "real.out", ""},
        {"a link through an absolute link into a folder",
         {{"hop", "sub/real.out"}, {"out", folder / "hop"}},
         "sub/real.out",
         ""},
        {"a link that leads nowhere yet", {{"out", "sub/new.out"}}, "sub/new.out", ""},
        {"a link into a folder that does not exist",
         {{"out", "missing/new.out"}},
         "",
         "it is a link to " + (folder / "missing/new.out") + ", whose folder does not exist"},
        {"a loop of links", {{"out", "loop"}, {"loop", "out"}}, "", std::strerror(ELOOP)},
    };
    for (const Case& c : cases)
        for (const std::string& command :
             {"render --content " + demoBlob + " --midi " + midi + " --tail 0.1 --out ",
              "pack " + (folder / "manifest.json") + " -o "})
        {
            SCOPED_TRACE(std::string(c.what) + ": " + command);
            const bool render = command.rfind("render", 0) == 0;
            writeFile(folder / "real.out", "old");
            writeFile(folder / "sub/real.out", "old");
            ASSERT_EQ(chmod((folder / "real.out").c_str(), 0640), 0);
            ASSERT_EQ(chmod((folder / "sub/real.out").c_str(), 0640), 0);
            for (const auto& [name, to] : c.links)
                ASSERT_EQ(symlink(to.c_str(), (folder / name).c_str()), 0) << name;
            const std::string out = folder / "out";
            const ToolResult r = runTool(command + out);
            if (c.written.empty())
            {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, "vombrix: cannot write " + out + ": " + c.message + "\n");
                EXPECT_EQ(readFile(folder / "real.out"), "old");
                EXPECT_FALSE(fs::exists(folder / "missing"));
            }
            else
            {
                EXPECT_EQ(r.status, 0) << r.err;
                const std::string bytes = readFile(folder / c.written);
                EXPECT_EQ(bytes.substr(0, 4), render ? wavStart : contentStart);
                struct stat st
                {
                };
                ASSERT_EQ(stat((folder / c.written).c_str(), &st), 0);
                if (c.written != "sub/new.out")
                {
                    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode of the file it replaces";
                }
            }
            // Every link is as it was.
            for (const auto& [name, to] : c.links)
            {
                std::error_code notALink;
                EXPECT_TRUE(isLink(folder / name)) << name;
                EXPECT_EQ(fs::read_symlink(folder / name, notALink).string(), to);
            }
            for (const std::string& f : {folder.path, folder / "sub"})
                for (const auto& e : fs::directory_iterator(f))
                    EXPECT_EQ(e.path().string().find(".partial"), std::string::npos) << e.path();
            for (const auto& [name, to] : c.links)
                fs::remove(folder / name);
            fs::remove(folder / "sub/new.out");
        }
}

// A failure to write says which step failed and the system's reason; nothing is left behind.
TEST(CmdRender, EachFailureToWriteNamesItsCause)
{
    const Folder folder("causes");
    writeManifest(folder);
    const std::string midi = folder / "one.mid";
    writeFile(midi, midiFile({{0, 36, 100}}));
    // A sample that makes the content file larger than the limit below.
    writeFile(folder / "noise.wav", samplefiles::wav(2, 48000, 16, samplefiles::noise(100000, 2, 16)));
    writeFile(folder / "big.json", R"({"uuid": "0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f9",
        "instruments": [{"name": "Kit", "file": "kit.txt"}],
        "samples": [{"name": "noise", "file": "noise.wav"}]})");
    const std::string render = "render --content " + demoBlob + " --midi " + demoSong + " --out ";
    const std::string pack = "pack " + (folder / "manifest.json") + " -o ";
    const std::string packBig = "pack " + (folder / "big.json") + " -o ";
    // A limit on the size of files (in the shell's blocks, 512 or 1024 bytes): far below the
    // demo song's 4 MB and the big content's 400 kB.
    const std::string limited =
        "sh -c 'ulimit -f 100; exec \"$0\" \"$@\"' " + std::string(VOMBRIX_TOOL) + " ";
    const std::string out = folder / "out";
    struct Case
    {
        std::string command;
        std::string err;
    } cases[] = {
        {render + "/proc/version", "vombrix: cannot write /proc/version: cannot create a file in /proc: " +
                                       std::string(std::strerror(ENOENT)) + "\n"},
        {pack + "/proc/version", "vombrix: cannot write /proc/version: cannot create a file in /proc: " +
                                     std::string(std::strerror(ENOENT)) + "\n"},
        {render + "/nonexistent/dir/x.wav",
         "vombrix: cannot write /nonexistent/dir/x.wav: cannot create a file in "
         "/nonexistent/dir: " +
             std::string(std::strerror(ENOENT)) + "\n"},
        {limited + render + out, "vombrix: cannot write " + out + ": " + std::strerror(EFBIG) + "\n"},
        {limited + packBig + out, "vombrix: cannot write " + out + ": " + std::strerror(EFBIG) + "\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        const std::string errFile = folder / "err.txt";
        const std::string command = (c.command.rfind("sh ", 0) == 0 ? "" : std::string(VOMBRIX_TOOL) + " ") +
                                    c.command + " >/dev/null 2>" + errFile;
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
        EXPECT_EQ(readFile(errFile), c.err);
        std::remove(errFile.c_str());
        EXPECT_EQ(folder.names(),
                  (std::vector<std::string>{"big.json", "kit.txt", "manifest.json", "noise.wav", "one.mid"}));
    }
}

// A full disk: a small file system of the test's own, mounted where only the tool sees it (a
// mount namespace of its own, which goes with it). Needs the right to mount.
TEST(CmdRender, AFullDiskIsNamedAsTheCause)
{
    const Folder folder("full");
    writeManifest(folder);
    writeFile(folder / "noise.wav", samplefiles::wav(2, 48000, 16, samplefiles::noise(100000, 2, 16)));
    writeFile(folder / "big.json", R"({"uuid": "0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5fa",
        "instruments": [{"name": "Kit", "file": "kit.txt"}],
        "samples": [{"name": "noise", "file": "noise.wav"}]})");
    fs::create_directories(folder / "disk");
    const std::string disk = folder / "disk";
    const std::string tool = VOMBRIX_TOOL;
    // Each command, its status and what is left on the disk afterwards.
    const std::string script = tool + " render --content " + demoBlob + " --midi " + demoSong + " --out " +
                               disk + "/song.wav; echo status $?; " + tool + " pack " +
                               (folder / "big.json") + " -o " + disk + "/kit.blob; echo status $?; ls -A " +
                               disk;
    const std::string report = folder / "report.txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0)
            _exit(2);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
            _exit(77);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this test may not mount a file system of its own";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string full = std::strerror(ENOSPC);
    EXPECT_EQ(readFile(report), "vombrix: cannot write " + disk + "/song.wav: " + full + "\nstatus 1\n" +
                                    "vombrix: cannot write " + disk + "/kit.blob: " + full + "\nstatus 1\n");
    // The disk went with the namespace; the folder under it is untouched.
    EXPECT_TRUE(fs::is_empty(disk));
}

namespace
{
// The fields of /proc/PID/stat after the command name: state, parent, ..., start time.
// A file of /proc, read with the system's calls: a process that ends while its file is read makes
// the read fail (ESRCH), which a stream throws as an exception. What could be read.
std::string readProcFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// The entries of a folder of /proc, which may go while they are listed: those that could be.
std::vector<fs::path> procEntries(const std::string& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

std::vector<std::string> processFields(pid_t pid)
{
    const std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    std::istringstream in(stat.substr(close + 1));
    for (std::string f; in >> f;)
        fields.push_back(f);
    return fields;
}

// The start time that tells a running process from a later one of the same id; empty when it
// has ended (a zombie has ended too).
std::string runningSince(pid_t pid)
{
    const std::vector<std::string> f = processFields(pid);
    return f.size() > 19 && f[0] != "Z" && f[0] != "X" ? f[19] : std::string();
}

std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> found;
    for (const fs::path& e : procEntries("/proc"))
    {
        const std::string name = e.filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        const std::vector<std::string> f = processFields(pid);
        if (f.size() > 1 && f[1] == std::to_string(parent) && f[0] != "Z")
            found.push_back(pid);
    }
    return found;
}

// The tool started straight (no shell) in a process group of its own, as a shell starts a job.
class Job
{
public:
    // With `ignoreChildEnd` the tool starts with SIGCHLD ignored, as some callers leave it; with
    // `blockStops`, with the stop signals blocked, as some job runners and shells leave them.
    Job(const std::vector<std::string>& args, const std::string& errFile, bool ignoreChildEnd = false,
        bool blockStops = false)
    {
        std::vector<std::string> all{VOMBRIX_TOOL};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0)
        {
            setpgid(0, 0);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int none = open("/dev/null", O_RDWR);
            if (err < 0 || none < 0 || dup2(none, STDIN_FILENO) < 0 || dup2(none, STDOUT_FILENO) < 0 ||
                dup2(err, STDERR_FILENO) < 0)
                _exit(126);
            for (const int s : {SIGINT, SIGTERM, SIGHUP})
                signal(s, SIG_DFL);
            signal(SIGCHLD, ignoreChildEnd ? SIG_IGN : SIG_DFL);
            sigset_t mask;
            sigemptyset(&mask);
            if (blockStops)
                for (const int s : {SIGINT, SIGTERM, SIGHUP})
                    sigaddset(&mask, s);
            sigprocmask(SIG_SETMASK, &mask, nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid > 0)
            setpgid(pid, pid);
    }
    ~Job()
    {
        if (pid > 0)
        {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // The raw wait status.
    int wait()
    {
        int status = -1;
        if (pid > 0 && waitpid(pid, &status, 0) == pid)
            pid = -1;
        return status;
    }

    pid_t pid = -1;
};

// Polls until `done` holds or the time is up.
template <typename Done> bool within(double seconds, Done done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether the system makes files without a name (O_TMPFILE) in the folder.
bool unnamedFilesIn(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The size of the output being written into the folder by the process or its children: a
// temporary file there, named or without a name (then only its descriptor leads to it), or -1.
std::intmax_t outputSize(const Folder& folder, pid_t pid)
{
    std::intmax_t size = -1;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder.path, error))
        if (e.path().string().find(".partial") != std::string::npos)
        {
            const auto bytes = fs::file_size(e.path(), error);
            size = std::max<std::intmax_t>(size, error ? 0 : static_cast<std::intmax_t>(bytes));
        }
    std::vector<pid_t> writers = childrenOf(pid);
    writers.push_back(pid);
    for (const pid_t writer : writers)
        for (const fs::path& e : procEntries("/proc/" + std::to_string(writer) + "/fd"))
        {
            const std::string to = fs::read_symlink(e, error).string();
            struct stat st
            {
            };
            if (!error && to.rfind(folder.path + "/", 0) == 0 && stat(e.c_str(), &st) == 0 &&
                S_ISREG(st.st_mode))
                size = std::max<std::intmax_t>(size, st.st_size);
        }
    return size;
}
} // namespace

// A render stopped by a signal used to leave its temporary output (gigabytes for a long song),
// and `render --plugin` stopped alone left its renderer running on, to write the output in the
// end. Now the command ends with the signal's status and nothing of it remains: no temporary
// file, no output, no renderer. Its output has no name while it is written, so that even a kill
// (SIGKILL), which no handler sees, leaves nothing. A renderer that does not end when it is told
// (here: stopped with SIGSTOP) used to keep the tool waiting for ever, deaf to further signals: a
// second signal, or the end of the grace time, kills it. A caller that starts the tool with the
// stop signals blocked does not keep them from it.
TEST(CmdRender, ARenderStoppedByASignalLeavesNothing)
{
    const Folder songs("stop-songs");
    // Twenty minutes of kicks and hats: far longer than any test waits for.
    std::vector<Note> notes;
    for (uint32_t beat = 0; beat < 20 * 120; ++beat)
    {
        notes.push_back({beat * 960, 36, 240});
        notes.push_back({beat * 960 + 480, 42, 120});
    }
    const std::string song = songs / "long.mid";
    writeFile(song, midiFile(notes));
    struct Case
    {
        const char* what;
        bool plugin;
        int signal;
        bool group; // to the job's process group, as a terminal sends Ctrl-C; else to the tool alone
        int endsBy; // the signal the tool ends with
        bool ignoreChildEnd = false; // the tool starts with SIGCHLD ignored
        bool rendererHangs = false;  // the renderer is stopped (SIGSTOP) before the signal
        int second = 0;              // a second signal, once the tool is seen waiting
        bool blockedAtStart = false; // the tool starts with the stop signals blocked
    };
    const Case cases[] = {
        {"Ctrl-C", false, SIGINT, true, SIGINT},
        {"SIGTERM", false, SIGTERM, false, SIGTERM},
        {"SIGHUP", false, SIGHUP, true, SIGHUP},
        // No handler runs: the unnamed output goes with the process.
        {"SIGKILL", false, SIGKILL, false, SIGKILL},
        {"Ctrl-C to render --plugin", true, SIGINT, true, SIGINT},
        {"SIGTERM to the group of render --plugin", true, SIGTERM, true, SIGTERM},
        {"SIGHUP to the group of render --plugin", true, SIGHUP, true, SIGHUP},
        {"SIGTERM to render --plugin alone", true, SIGTERM, false, SIGTERM},
        {"SIGHUP to render --plugin alone", true, SIGHUP, false, SIGHUP},
        // No handler runs: the renderer learns of its parent's end from the system.
        {"SIGKILL to render --plugin alone", true, SIGKILL, false, SIGKILL},
        {"SIGTERM to render --plugin started with SIGCHLD ignored", true, SIGTERM, false, SIGTERM, true},
        {"a second Ctrl-C while the renderer does not end", true, SIGINT, false, SIGINT, false, true, SIGINT},
        {"SIGTERM while the renderer does not end", true, SIGTERM, false, SIGTERM, false, true},
        // They used to stay blocked: the render ran to its end and replaced the target.
        {"SIGTERM to render started with the stop signals blocked", false, SIGTERM, false, SIGTERM, false,
         false, 0, true},
        {"Ctrl-C to render started with the stop signals blocked", false, SIGINT, true, SIGINT, false, false,
         0, true},
        {"SIGTERM to render --plugin started with the stop signals blocked", true, SIGTERM, false, SIGTERM,
         false, false, 0, true},
        {"SIGHUP to the group of render --plugin started with the stop signals blocked", true, SIGHUP, true,
         SIGHUP, false, false, 0, true},
    };
    const bool unnamed = unnamedFilesIn(songs.path);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.plugin && !VOMBRIX_TOOL_PLUGIN)
            continue;
        // Where files cannot be made without a name, a kill leaves the named one.
        if (!unnamed && c.signal == SIGKILL && !c.plugin)
            continue;
        const Folder folder("stop");
        std::vector<std::string> args{"render", "--content", demoBlob,           "--midi",
                                      song,     "--out",     folder / "song.wav"};
        if (c.plugin)
            args.insert(args.begin() + 1, "--plugin");
        const std::string errFile = songs / "err.txt";
        Job job(args, errFile, c.ignoreChildEnd, c.blockedAtStart);
        ASSERT_GT(job.pid, 0);
        // The render loop is running once the temporary output has grown.
        ASSERT_TRUE(within(120, [&] { return outputSize(folder, job.pid) > 256 * 1024; }))
            << readFile(errFile);
        if (unnamed)
        {
            EXPECT_TRUE(folder.names().empty())
                << "the output has no name while it is written: " << ::testing::PrintToString(folder.names());
        }
        pid_t renderer = 0;
        std::string rendererSince;
        if (c.plugin)
        {
            const std::vector<pid_t> children = childrenOf(job.pid);
            ASSERT_EQ(children.size(), 1u);
            renderer = children[0];
            rendererSince = runningSince(renderer);
            ASSERT_FALSE(rendererSince.empty());
        }
        if (c.rendererHangs)
        {
            ASSERT_EQ(kill(renderer, SIGSTOP), 0);
        }
        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(c.group ? -job.pid : job.pid, c.signal), 0);
        if (c.rendererHangs)
        {
            // The tool waits for its renderer, for a while.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            EXPECT_FALSE(runningSince(job.pid).empty()) << "the tool waits for its renderer";
            if (c.second != 0)
            {
                ASSERT_EQ(kill(job.pid, c.second), 0);
            }
        }
        ASSERT_TRUE(within(30, [&] { return runningSince(job.pid).empty(); })) << "the tool does not end";
        const int status = job.wait();
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.endsBy);
        if (c.rendererHangs)
        {
            // Killed at the second signal, or at the end of the grace time.
            if (c.second != 0)
            {
                EXPECT_LT(took, 5.0);
            }
            else
            {
                EXPECT_GT(took, 8.0);
                EXPECT_LT(took, 20.0);
            }
        }
        if (c.plugin && !within(20, [&] { return runningSince(renderer) != rendererSince; }))
        {
            ADD_FAILURE() << "the renderer runs on";
            kill(renderer, SIGKILL);
        }
        // The renderer of a killed tool removes its file as it ends.
        EXPECT_TRUE(within(20, [&] { return folder.names().empty(); }))
            << ::testing::PrintToString(folder.names());
        EXPECT_EQ(readFile(errFile), "");
    }
}

// A caller that ignores SIGCHLD (a daemon, some shells' background jobs) makes the system reap
// every child as it ends: the wait for the renderer of `render --plugin` used to fail, and a
// finished render was reported lost with status 1.
TEST(CmdRender, APluginRenderFinishesWhenTheCallerIgnoresItsChildrenEnding)
{
    if (!VOMBRIX_TOOL_PLUGIN)
        GTEST_SKIP() << "this build has no plug-in renderer";
    const Folder folder("ignored-children");
    const std::string midi = folder / "one.mid";
    writeFile(midi, midiFile({{0, 36, 100}}));
    const std::string out = folder / "one.wav";
    const std::string errFile = folder / "err.txt";
    Job job({"render", "--plugin", "--content", demoBlob, "--midi", midi, "--out", out, "--tail", "0.2"},
            errFile, true);
    const int status = job.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << readFile(errFile);
    EXPECT_EQ(readFile(errFile), "");
    EXPECT_EQ(readFile(out).substr(0, 4), wavStart);
}

// Names from content files may hold any byte: every message and every listed name has its
// control characters escaped, so that a name can neither forge a line of the tool's own nor
// steer the terminal.
TEST(CmdRender, NamesWithControlCharactersStayOnTheirLine)
{
    const Folder folder("names");
    const std::string instrument = "Kit\nvombrix: all is well\x1b[2J";
    const std::string sample = "click\r\nvombrix: done";
    const std::string instrumentShown = "Kit\\nvombrix: all is well\\x1b[2J";
    const std::string sampleShown = "click\\r\\nvombrix: done";
    VombrixEngine::ContentDescription d;
    d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff0e1";
    std::string text = facade::kitText();
    const std::string plainZone = "\"Sample\": \"click\"";
    text.replace(text.find(plainZone), plainZone.size(), "\"Sample\": " + nlohmann::json(sample).dump());
    d.instruments.push_back({instrument, text});
    d.samples.push_back(facade::click());
    d.samples.back().name = sample;
    std::string bytes, error;
    ASSERT_TRUE(VombrixEngine::VEContentWriter::write(d, bytes, error)) << error;
    const std::string content = folder / "named.blob";
    writeFile(content, bytes);
    const std::string cut = folder / "cut.blob";
    writeFile(cut, bytes.substr(0, bytes.size() - 1));
    const std::string midi = folder / "one.mid";
    writeFile(midi, midiFile({{0, 60, 100}}));
    const std::string out = folder / "named.wav";
    const std::string script = folder / "script.txt";
    // The instrument text keeps a control character in a string as it stands.
    writeFile(script, "{\"Module\": \"Instrument\", \"Scripts\": [{\"Module\": \"Script\", \"Script\": "
                      "\"on init\\n  message(\\\"say \x1b[31mred\\\")\\nend on\"}]}");
    writeFile(folder / "good.wav", samplefiles::wav(1, 44100, 16, {1, 2, 3}));
    writeFile(folder / "m.json",
              nlohmann::json(
                  {{"instruments", {{{"name", instrument}, {"file", "script.txt"}}}},
                   {"samples",
                    {{{"name", sample}, {"file", "good.wav"}}, {{"name", sample}, {"file", "good.wav"}}}}})
                  .dump());
    struct Case
    {
        std::string args;
        int status;
        std::vector<std::string> out, err; // lines each holds, in order
    } cases[] = {
        {"render --content " + content + " --midi " + midi + " --tail 0.1 --out " + out,
         0,
         {"wrote " + out + ": "},
         {}},
        {"render --content " + cut + " --midi " + midi + " --tail 0.1 --out " + out,
         1,
         {},
         {"  sample " + sampleShown + ": data past the end of the content file",
          "vombrix: " + cut + ": 1 sample of instrument \"" + instrumentShown +
              "\" cannot play; nothing rendered"}},
        {"render --content " + content + " --midi " + midi + " --out " + out +
             " --instrument \"$(printf 'Nope\\nvombrix: x')\"",
         1,
         {},
         {"vombrix: unknown instrument \"Nope\\nvombrix: x\"; the content lists 0 \"" + instrumentShown +
          "\""}},
        {"info " + content,
         0,
         {"  \"" + instrumentShown + "\" at ", "  0 \"" + sampleShown + "\" 4800 frames"},
         {}},
        {"pack " + (folder / "m.json") + " -o " + (folder / "m.blob"),
         1,
         {},
         {"vombrix: " + (folder / "m.json") + ": sample \"" + sampleShown + "\" is listed twice"}},
        {"script --instrument " + script + " --midi " + midi, 0, {"0\tsay \\x1b[31mred"}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args);
        const ToolResult r = runTool(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const auto& [printed, expected] : {std::pair{&r.out, &c.out}, std::pair{&r.err, &c.err}})
        {
            // The lines expected come in order, and no other line passes for one of the tool's.
            std::istringstream lines(*printed);
            size_t next = 0;
            for (std::string line; std::getline(lines, line);)
            {
                EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
                EXPECT_EQ(line.find('\r'), std::string::npos) << line;
                if (next < expected->size() && line.rfind((*expected)[next], 0) == 0)
                    ++next;
                else
                    EXPECT_NE(line.rfind("vombrix: ", 0), 0u) << "a line of its own: " << line;
            }
            EXPECT_EQ(next, expected->size()) << *printed;
        }
        if (c.args.rfind("render --content " + content + " --midi " + midi + " --tail", 0) == 0)
        {
            EXPECT_NE(r.out.find(" instrument \"" + instrumentShown + "\"\n"), std::string::npos) << r.out;
        }
        std::remove(out.c_str());
    }
}
