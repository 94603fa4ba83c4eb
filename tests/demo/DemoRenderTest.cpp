// The demo content end to end through `vombrix render`: MIDI in, a beat out.

#include "demo/DemoFiles.h"
#include "support/ScratchFolder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr int rate = 48000;
constexpr int samplesPerTick = 25; // 120 bpm at 48 kHz: 24000 samples to 960 ticks
// Levels: "silent" is below -90 dBFS, "sounding" above -40 dBFS.
constexpr double silentLevel = 3.2e-5, soundingLevel = 0.01;

struct Note
{
    uint32_t tick;
    int key, velocity;
    uint32_t length;
};

std::string be(uint32_t v, int bytes)
{
    std::string s;
    for (int i = bytes - 1; i >= 0; --i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// A type-0 file at 960 ticks per quarter note and 120 bpm.
std::string smf(std::vector<Note> notes)
{
    std::vector<demofiles::SmfEvent> events;
    for (const Note& n : notes)
    {
        events.push_back({n.tick, 0x90, n.key, n.velocity});
        events.push_back({n.tick + n.length, 0x80, n.key, 0});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.tick < b.tick; });
    std::string track = std::string("\x00\xFF\x51\x03", 4) + be(500000, 3);
    uint32_t last = 0;
    for (const auto& e : events)
    {
        uint32_t delta = e.tick - last;
        std::string v(1, static_cast<char>(delta & 0x7F));
        while (delta >>= 7)
            v.insert(v.begin(), static_cast<char>((delta & 0x7F) | 0x80));
        track += v;
        track += static_cast<char>(e.status);
        track += static_cast<char>(e.data1);
        track += static_cast<char>(e.data2);
        last = e.tick;
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    return "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(960, 2) + "MTrk" + be(track.size(), 4) + track;
}

struct Wav
{
    int channels = 0, sampleRate = 0, bits = 0;
    std::vector<float> left, right;
};

// Reads a PCM WAV of 16 or 24 bits (plain or extensible header) into floats.
bool readWav(const std::string& bytes, Wav& out)
{
    auto le = [&](size_t at, int n)
    {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
        return v;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    size_t at = 12;
    bool haveFormat = false;
    while (at + 8 <= bytes.size())
    {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = le(at + 4, 4);
        const size_t body = at + 8;
        if (body + size > bytes.size())
            return false;
        if (id == "fmt ")
        {
            out.channels = static_cast<int>(le(body + 2, 2));
            out.sampleRate = static_cast<int>(le(body + 4, 4));
            out.bits = static_cast<int>(le(body + 14, 2));
            haveFormat = true;
        }
        else if (id == "data" && haveFormat && out.channels == 2 && (out.bits == 16 || out.bits == 24))
        {
            const int width = out.bits / 8;
            const float scale = 1.0f / static_cast<float>(1 << (out.bits - 1));
            for (size_t p = body; p + 2 * width <= body + size; p += 2 * width)
                for (int ch = 0; ch < 2; ++ch)
                {
                    uint32_t u = le(p + ch * width, width) << (32 - out.bits);
                    const float x = static_cast<float>(static_cast<int32_t>(u) >> (32 - out.bits)) * scale;
                    (ch == 0 ? out.left : out.right).push_back(x);
                }
            return true;
        }
        at = body + size + (size & 1);
    }
    return false;
}

class DemoRender : public testing::Test
{
protected:
    void SetUp() override { dir = scratch.path(); }

    // Renders `midi` (a file path) with extra arguments; the exit status, the output in `wav`.
    int render(const std::string& midi, const std::string& extra, Wav& wav,
               const std::string& name = "out.wav")
    {
        const fs::path out = dir / name;
        const std::string command = std::string(VOMBRIX_TOOL) + " render --content " +
                                    (demofiles::dir() / "demo.blob").string() + " --midi " + midi +
                                    " --out " + out.string() + " --rate 48000 " + extra + " 2>" +
                                    (dir / "err.txt").string();
        const int status = WEXITSTATUS(std::system(command.c_str()));
        err = demofiles::read(dir / "err.txt");
        if (status == 0)
        {
            EXPECT_TRUE(readWav(demofiles::read(out), wav)) << "no readable stereo WAV";
        }
        return status;
    }
    std::string writeMidi(const std::vector<Note>& notes, const std::string& name = "in.mid")
    {
        std::ofstream(dir / name, std::ios::binary) << smf(notes);
        return (dir / name).string();
    }

    const ScratchFolder scratch;
    fs::path dir;
    std::string err;
};

// The loudest sample of both channels in [from, to).
double peak(const Wav& w, size_t from, size_t to)
{
    double p = 0;
    for (size_t i = from; i < std::min(to, w.left.size()); ++i)
        p = std::max(
            {p, static_cast<double>(std::fabs(w.left[i])), static_cast<double>(std::fabs(w.right[i]))});
    return p;
}
} // namespace

// The demo song renders to a stereo beat, the same bits every time.
TEST_F(DemoRender, DemoSongRendersTheSameEveryTime)
{
    Wav first, second;
    const std::string song = (demofiles::dir() / "demo.mid").string();
    ASSERT_EQ(render(song, "", first, "a.wav"), 0) << err;
    ASSERT_EQ(render(song, "", second, "b.wav"), 0) << err;
    EXPECT_EQ(first.sampleRate, rate);
    EXPECT_GE(first.left.size(), static_cast<size_t>(7 * 2 * rate)) << "seven bars at 120 bpm";
    EXPECT_GT(peak(first, 0, first.left.size()), soundingLevel);
    for (size_t bar = 0; bar < 7; ++bar)
        EXPECT_GT(peak(first, bar * 2 * rate, (bar + 1) * 2 * rate), soundingLevel) << "bar " << bar + 1;
    EXPECT_TRUE(demofiles::read(dir / "a.wav") == demofiles::read(dir / "b.wav"));
}

// A one-shot starts at its note's sample: silence before it, sound right after, whatever the
// sound's own rate and format and wherever the note falls in the host's blocks.
TEST_F(DemoRender, OneShotsStartAtTheirNotesSample)
{
    const struct
    {
        int key;
        uint32_t tick;
        const char* block;
    } cases[] = {
        {37, 961, "512"},  // 48 kHz mono 24-bit plain
        {36, 1000, "512"}, // 44.1 kHz mono 16-bit lossless
        {49, 1234, "97"},  // 48 kHz stereo 16-bit lossless, odd host block
        {42, 3001, "64"},  // 44.1 kHz mono 16-bit lossless hat
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "key " << c.key);
        Wav w;
        ASSERT_EQ(render(writeMidi({{c.tick, c.key, 127, 240}}), std::string("--block ") + c.block, w), 0)
            << err;
        const size_t onset = static_cast<size_t>(c.tick) * samplesPerTick;
        ASSERT_GT(w.left.size(), onset + 4800);
        EXPECT_EQ(peak(w, 0, onset), 0.0) << "nothing before the note";
        EXPECT_GT(peak(w, onset, onset + 2), silentLevel) << "sound from the note's sample on";
        EXPECT_GT(peak(w, onset, onset + 480), soundingLevel);
    }
}

// Mute and solo: a snare a quarter note in and a kick at 1 s, each measured in its own window.
TEST_F(DemoRender, MuteAndSoloSilenceWhatTheyShould)
{
    const std::string midi = writeMidi({{960, 38, 120, 240}, {3840, 37, 120, 240}});
    const size_t snareAt = 960 * samplesPerTick, kickAt = 3840 * samplesPerTick;
    const struct
    {
        const char* settings;
        bool snare, kick;
    } cases[] = {
        {"", true, true},
        {"--set mute3=1", false, true},
        {"--set solo2=1", false, true},
        {"--set solo3=1", true, false},
        {"--set solo2=1 --set solo3=1", true, true},
        {"--set solo3=1 --set mute3=1", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.settings);
        Wav w;
        ASSERT_EQ(render(midi, c.settings, w), 0) << err;
        const double snare = peak(w, snareAt, kickAt), kick = peak(w, kickAt, kickAt + rate / 2);
        if (c.snare)
            EXPECT_GT(snare, soundingLevel);
        else
            EXPECT_LT(snare, silentLevel);
        if (c.kick)
            EXPECT_GT(kick, soundingLevel);
        else
            EXPECT_LT(kick, silentLevel);
    }
}

// A held style key plays its phrase in time with the tempo: the first phrase of the first style
// opens each pass with a kick on the downbeat, so the level jumps by more than 20 dB at the key's
// sample and again exactly one bar later; once the key is up and the tails are over, silence.
TEST_F(DemoRender, StyleKeyPlaysItsPhraseInTime)
{
    constexpr double jump = 10.0;  // 20 dB
    constexpr size_t window = 480; // 10 ms either side of a bar line
    for (int tempo : {120, 90})
    {
        SCOPED_TRACE(testing::Message() << tempo << " bpm");
        Wav w;
        ASSERT_EQ(render(writeMidi({{960, 60, 100, 2 * 3840 - 10}}),
                         "--tail 3 --tempo " + std::to_string(tempo), w),
                  0)
            << err;
        // 960 ticks to a quarter note: a quarter is 60 / tempo seconds.
        const size_t quarter = static_cast<size_t>(rate * 60 / tempo), start = quarter,
                     barSamples = 4 * quarter;
        ASSERT_GT(w.left.size(), start + 2 * barSamples + 2 * rate);
        EXPECT_EQ(peak(w, 0, start), 0.0);
        EXPECT_GT(peak(w, start, start + window), soundingLevel);
        const size_t second = start + barSamples;
        EXPECT_GT(peak(w, second, second + window), jump * peak(w, second - window, second));
        EXPECT_LT(peak(w, start + 2 * barSamples + 2 * rate, w.left.size()), silentLevel);
    }
}

// The filter control drives the master filter on the whole kit: left of the centre it darkens a
// closed hat, right of it it thins a bass drum, and at the centre the kit passes untouched.
TEST_F(DemoRender, FilterDarkensOrThinsTheKitAndItsCentreIsDry)
{
    const std::string midi = writeMidi({{960, 42, 120, 240}, {3840, 36, 120, 240}});
    const size_t hatAt = 960 * samplesPerTick, kickAt = 3840 * samplesPerTick, window = rate / 4;
    auto rms = [](const Wav& w, size_t from, size_t count)
    {
        double sum = 0.0;
        for (size_t i = from; i < std::min(from + count, w.left.size()); ++i)
            sum += static_cast<double>(w.left[i]) * w.left[i] + static_cast<double>(w.right[i]) * w.right[i];
        return std::sqrt(sum / (2.0 * static_cast<double>(count)));
    };
    Wav plain, centre, dark, thin;
    ASSERT_EQ(render(midi, "", plain, "plain.wav"), 0) << err;
    ASSERT_EQ(render(midi, "--set filter=0", centre, "centre.wav"), 0) << err;
    ASSERT_EQ(render(midi, "--set filter=-60", dark, "dark.wav"), 0) << err;
    ASSERT_EQ(render(midi, "--set filter=60", thin, "thin.wav"), 0) << err;
    EXPECT_EQ(centre.left, plain.left);
    EXPECT_EQ(centre.right, plain.right);
    // 20 dB down: a low-pass at about 350 Hz on the hat, a high-pass at about 1.4 kHz on the kick.
    const double hat = rms(plain, hatAt, window), kick = rms(plain, kickAt, window);
    ASSERT_GT(hat, silentLevel);
    ASSERT_GT(kick, silentLevel);
    EXPECT_LT(rms(dark, hatAt, window), 0.1 * hat);
    EXPECT_GT(rms(dark, kickAt, window), 0.3 * kick);
    EXPECT_LT(rms(thin, kickAt, window), 0.1 * kick);
}
