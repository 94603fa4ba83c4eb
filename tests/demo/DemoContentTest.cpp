// The demo content the build generates and packs: build*/demo/ (demo.blob, demo.mid, and the
// generator's sources for the packer).

#include "LosslessAudio.h"
#include "VEBlobFileReader.h"
#include "VEContentManager.h"
#include "VEContentWriter.h"
#include "demo/DemoFiles.h"
#include "scripting/ScriptEnvironment.h"
#include "scripting/ScriptProgram.h"
#include "scripting/UIControl.h"
#include "scripting/VM.h"
#include "state/InstrumentText.h"
#include "state/Module.h"
#include "state/ModuleFactory.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

using namespace VombrixEngine;
namespace fs = std::filesystem;

namespace
{
// Bound during static initialisation, before any test runs; the tests only read from this folder
// and write their own output to scratch folders.
const fs::path& demoDir = demofiles::dir();

// The names the product's editor shows for keys 36 to 51, which the kit's groups carry in key
// order.
const char* const instrumentNames[16] = {
    "bass drum 1", "bass drum 2", "snare 1", "snare 2", "snare 3", "tom low",  "hihat 1",  "tom mid",
    "hihat 2",     "tom high",    "hihat 3", "bass",    "fx",      "cymbal 1", "cymbal 2", "cymbal 3"};

std::string readFile(const fs::path& path)
{
    return demofiles::read(path);
}

// Parses the file afresh on each call. The parser throws on text that is not JSON, as at() does on
// a missing key, and GoogleTest reports either as a failure of the calling test.
nlohmann::json instrumentJson()
{
    return nlohmann::json::parse(readFile(demoDir / "demo-kit.txt"));
}

// The names of the script's parameters, in the order the editor's bindings need them to exist
// (the order itself is the script's choice).
std::vector<std::string> expectedControlNames()
{
    // Tests use a name's position here as its index into the program's variables, so this order
    // has to follow the script's declarations. There are 14 + 5 * 16 + 1 + 16 = 111 names; the
    // families come one after another, which puts volume1 at 14, tune1 at 30 and tune16 at 45.
    std::vector<std::string> names = {"kit",    "character", "characteramount", "special",   "filter",
                                      "reverb", "phrase",    "pitchwheel",      "modhwheel", "latch",
                                      "speed",  "swing",     "volume",          "style"};
    for (const char* family : {"volume", "tune", "decay", "mute", "solo"})
        for (int i = 1; i <= 16; ++i)
            names.push_back(family + std::to_string(i));
    names.push_back("phraseinque");
    for (int i = 1; i <= 16; ++i)
        names.push_back("solostate" + std::to_string(i));
    return names;
}

// The instrument text needs the script module types; until the script runtime is part of the
// build the factory does not know them.
bool scriptModulesKnown()
{
    const char* names[256];
    // Capped at the array's size, so the loop stays inside names even if the returned count is
    // larger.
    const int n = std::min(ModuleFactory::typeNames(names, 256), 256);
    bool script = false, midiFile = false;
    for (int i = 0; i < n; ++i)
    {
        script = script || std::strcmp(names[i], "Script") == 0;
        midiFile = midiFile || std::strcmp(names[i], "MidiFile") == 0;
    }
    return script && midiFile;
}

struct Content
{
    Content()
    {
        // The body runs after every member is initialised, so this result replaces the false given
        // to opened below. A failure does not throw; a test has to check opened before it uses the
        // manager.
        opened = file.setPath((demoDir / "demo.blob").string());
        manager.setBlobAccessAdapter(&adapter);
    }
    // The order of these members matters: the adapter is built with the address of file, and
    // destruction runs backwards, so the manager goes first, then the adapter it was given, then
    // the file.
    VEBlobFileReader file;
    BlobAccessAdapter adapter{&file};
    VEContentManager manager;
    bool opened = false;
};

// Lossless data read straight from the content file.
class BlobLossless : public LosslessAudio
{
public:
    // The base is where the sample's data starts in the content file, and later offsets count from
    // there. The manager is held by reference and must outlive this object.
    BlobLossless(VEContentManager& m, uint64_t base, uint32_t size)
        : manager(m), dataOffset(base), dataSize(size)
    {
    }
    // The bytes returned lie in the one member buffer, so the pointer holds only until the next
    // call. Null means that the range leaves the sample's data or that the read failed.
    const uint8_t* getCompressedData(int32_t offset, int32_t bytes) override
    {
        // Negative values are refused first, because the cast would turn them into huge offsets.
        // The sum is then made in 64 bits and cannot wrap. With 100 bytes of data, offset 90
        // allows 10 bytes but not 11.
        if (offset < 0 || bytes < 0 || static_cast<uint64_t>(offset) + bytes > dataSize)
            return nullptr;
        buffer.resize(static_cast<size_t>(bytes));
        if (!manager.readBlob(buffer.data(), dataOffset + offset, static_cast<uint32_t>(bytes)))
            return nullptr;
        return buffer.data();
    }

private:
    VEContentManager& manager;
    uint64_t dataOffset;
    uint32_t dataSize;
    std::vector<uint8_t> buffer;
};

// The source WAV's frames as floats at the engine's scale (1 / 2^(bits - 1)).
std::vector<float> sourceFrames(const ContentSample& s)
{
    // The format is the number of bits per sample, so 16 gives 2 bytes and 24 gives 3. The result
    // holds the samples of all channels in the order they are stored, not one entry per frame.
    const int bytes = s.format / 8;
    std::vector<float> out(s.data.size() / bytes);
    // The scale is a power of two, 1 / 32768 or 1 / 8388608, and a float holds any 24-bit integer
    // exactly. No rounding occurs, which is what lets the decode test compare for equality.
    const float scale = 1.0f / static_cast<float>(1 << (s.format - 1));
    for (size_t i = 0; i < out.size(); ++i)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(s.data.data()) + i * bytes;
        // Samples are little-endian. Three bytes are placed in the top of a 32-bit word and
        // shifted back by 8, which carries the sign down: FF FF FF becomes FFFFFF00 and then -1.
        // For two bytes the cast to int16_t does the same.
        int32_t v =
            bytes == 2
                ? static_cast<int16_t>(p[0] | (p[1] << 8))
                : static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
        out[i] = static_cast<float>(v) * scale;
    }
    return out;
}

// Only the last part of the name is kept, so file names must be unique across whatever folders the
// sample names use.
std::string sampleFileOf(const std::string& sampleName)
{
    // "Demo/Snare 1.wav" is samples/Snare 1.wav in the generator's output.
    return (demoDir / "samples" / fs::path(sampleName).filename()).string();
}
} // namespace

TEST(DemoContent, PacksAndReadsBackWithEveryFormatInUse)
{
    Content c;
    ASSERT_TRUE(c.opened);
    ASSERT_TRUE(c.manager.initialise()) << c.manager.getError();
    EXPECT_EQ(c.manager.getInstrumentIdentifiers(), std::vector<std::string>{"Demo Kit"});
    EXPECT_EQ(c.manager.getInstrumentState("Demo Kit"), readFile(demoDir / "demo-kit.txt"));

    std::vector<BlobSampleIndex> index;
    ASSERT_TRUE(c.manager.getSampleIndex(index));
    ASSERT_EQ(index.size(), 5u * 16u + 2u) << "five kits of sixteen sounds and the reverb's two impulses";
    // Sets keep the distinct values, so the comparisons after the loop fail both when an expected
    // variant is missing from the content and when an unexpected one turns up.
    std::set<uint32_t> compressions, channels;
    std::set<float> rates;
    std::set<int> formats;
    for (const auto& s : index)
    {
        compressions.insert(s.compression);
        channels.insert(s.channels);
        rates.insert(s.sampleRate);
        formats.insert(s.format);
        EXPECT_GT(s.frames, 0u) << s.nameText();
    }
    EXPECT_EQ(compressions, (std::set<uint32_t>{0, 1}));
    EXPECT_EQ(channels, (std::set<uint32_t>{1, 2}));
    EXPECT_EQ(rates, (std::set<float>{44100.0f, 48000.0f}));
    EXPECT_EQ(formats, (std::set<int>{16, 24}));
}

// Every sample of the content decodes, from the content file alone, to exactly the frames the
// generator wrote.
TEST(DemoContent, EverySampleDecodesToItsSourceFrames)
{
    Content c;
    ASSERT_TRUE(c.opened);
    std::vector<BlobSampleIndex> index;
    // Here the index is read without a call to initialise(), so getSampleIndex has to work on a
    // manager that has only been given its adapter.
    ASSERT_TRUE(c.manager.getSampleIndex(index));
    for (const auto& s : index)
    {
        SCOPED_TRACE(s.nameText());
        ContentSample source;
        std::string error;
        ASSERT_TRUE(VEContentWriter::sampleFromFile(sampleFileOf(s.nameText()), s.nameText(), source, error))
            << error;
        // The header must match before anything is decoded, since its frame and channel counts
        // size the buffers below.
        ASSERT_EQ(source.frames, s.frames);
        ASSERT_EQ(source.channels, s.channels);
        ASSERT_EQ(source.format, s.format);
        ASSERT_EQ(source.sampleRate, s.sampleRate);
        const std::vector<float> expected = sourceFrames(source);
        std::vector<float> decoded;
        // The start and data ranges mean different things by compression. For 1 the start range is
        // the table that expand needs and the data range is the packed stream; otherwise both are
        // plain sample bytes, one following the other.
        if (s.compression == 1)
        {
            std::vector<uint8_t> table(s.startSize);
            ASSERT_TRUE(c.manager.readBlob(table.data(), s.startOffset, s.startSize));
            BlobLossless lossless(c.manager, s.dataOffset, s.dataSize);
            decoded.resize(static_cast<size_t>(s.frames) * s.channels);
            ASSERT_TRUE(
                lossless.expand(decoded.data(), table, s.channels, 0, static_cast<int32_t>(s.frames)));
        }
        else
        {
            ContentSample plain = source;
            // The copy keeps the source's format, but its bytes are replaced with zeros of the
            // packed size, so that what is compared comes from the content file and not from the
            // source.
            plain.data.assign(s.startSize + s.dataSize, '\0');
            ASSERT_TRUE(c.manager.readBlob(plain.data.data(), s.startOffset, s.startSize));
            ASSERT_TRUE(c.manager.readBlob(plain.data.data() + s.startSize, s.dataOffset, s.dataSize));
            decoded = sourceFrames(plain);
        }
        ASSERT_EQ(decoded.size(), expected.size());
        EXPECT_TRUE(decoded == expected);
    }
}

// What a player hears of each one-shot: it starts at its first frame (so a note's onset is the
// sample it is played at), it peaks at -1 dBFS without clipping, and it has died away (its last
// 10 ms before the end at least 40 dB below its loudest 10 ms) instead of being cut off.
TEST(DemoContent, EverySoundStartsAtOnceAndDiesAway)
{
    constexpr double onsetWindowSeconds = 0.001, onsetLevel = 0.05; // -26 dBFS within 1 ms
    constexpr double tailDecibels = -40.0;
    for (const auto& entry : fs::directory_iterator(demoDir / "samples"))
    {
        SCOPED_TRACE(entry.path().filename().string());
        ContentSample s;
        std::string error;
        ASSERT_TRUE(VEContentWriter::sampleFromFile(entry.path().string(), "x", s, error)) << error;
        const std::vector<float> x = sourceFrames(s);
        // Cut to whole frames before multiplying by the channels, so that the window never splits
        // a frame: at 44100 Hz it is 44 frames, or 88 values in stereo.
        const size_t onset = static_cast<size_t>(onsetWindowSeconds * s.sampleRate) * s.channels;
        float early = 0, peak = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            peak = std::max(peak, std::fabs(x[i]));
            if (i < onset)
                early = std::max(early, std::fabs(x[i]));
        }
        EXPECT_GE(early, onsetLevel);
        // -1 dBFS is a peak of about 0.891, and the tolerance allows roughly 0.886 to 0.896.
        EXPECT_NEAR(20.0 * std::log10(peak), -1.0, 0.05);
        // The last frame must be exactly zero in every channel, so the sound ends without a step.
        for (int ch = 0; ch < s.channels; ++ch)
            EXPECT_EQ(x[x.size() - s.channels + ch], 0.0f);
        // 10 ms windows of all channels; the last full window before the final fade.
        const size_t window = static_cast<size_t>(0.01 * s.sampleRate) * s.channels;
        std::vector<double> rms;
        // An incomplete window at the end is left out; at 44100 Hz a window is 441 frames.
        for (size_t at = 0; at + window <= x.size(); at += window)
        {
            double sum = 0;
            for (size_t i = at; i < at + window; ++i)
                sum += static_cast<double>(x[i]) * x[i];
            rms.push_back(std::sqrt(sum / window));
        }
        // Guards the index size() - 2 below, which would wrap round with fewer than two windows.
        ASSERT_GE(rms.size(), 3u);
        const double loudest = *std::max_element(rms.begin(), rms.end());
        // -40 dB is a hundredth of the loudest window's RMS. A window of pure silence gives minus
        // infinity, which passes too.
        EXPECT_LE(20.0 * std::log10(rms[rms.size() - 2] / loudest), tailDecibels);
    }
}

// One group per instrument, in key order, with one zone per kit: kit k's zone lies 16 k keys
// above the instrument's key and has its root there, so that the script's mapping shift of
// -16 k plays it at its own pitch.
TEST(DemoContent, GroupsHoldOneZonePerKitAboveTheirKey)
{
    Content c;
    ASSERT_TRUE(c.opened);
    std::vector<BlobSampleIndex> index;
    ASSERT_TRUE(c.manager.getSampleIndex(index));
    std::map<std::string, uint32_t> framesByName;
    for (const auto& s : index)
        framesByName[s.nameText()] = s.frames;

    const char* const kits[] = {"Analog", "Acoustic", "Electro", "Lo-Fi", "Industrial"};
    const nlohmann::json kit = instrumentJson();
    ASSERT_EQ(kit.at("Groups").size(), 16u);
    std::set<std::string> samples;
    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE(instrumentNames[i]);
        const auto& group = kit.at("Groups").at(i);
        EXPECT_EQ(group.at("Name"), instrumentNames[i]);
        EXPECT_EQ(group.at("Output").get<int>(), -1);
        ASSERT_EQ(group.at("Zones").size(), 5u);
        for (int k = 0; k < 5; ++k)
        {
            const auto& zone = group.at("Zones").at(k);
            // The root stays on the instrument's own key for every kit; only the low and high keys
            // move up by 16 per kit. For snare 1 (i = 2) in Lo-Fi (k = 3) the root is 38 and the
            // zone answers to key 86 alone. The highest key used is 36 + 15 + 64 = 115, still
            // within MIDI's 127.
            EXPECT_EQ(zone.at("Root Key").get<int>(), 36 + i) << kits[k];
            EXPECT_EQ(zone.at("Low Key").get<int>(), 36 + i + 16 * k) << kits[k];
            EXPECT_EQ(zone.at("High Key").get<int>(), 36 + i + 16 * k) << kits[k];
            const std::string sample = zone.at("Sample");
            // rfind from position 0 finds the text only at the start, so this is a prefix test.
            EXPECT_EQ(sample.rfind(std::string("Demo/") + kits[k] + " ", 0), 0u) << sample;
            // Has to stop the test on an unknown name, because the [] below would quietly add it
            // with 0 frames.
            ASSERT_EQ(framesByName.count(sample), 1u) << sample;
            samples.insert(sample);
            // Sample headers are filled only after the text is read, so the zone says where it ends.
            EXPECT_EQ(zone.at("End").get<uint32_t>(), framesByName[sample]);
        }
        EXPECT_EQ(group.at("ModRoutings").at(0).at("Dest"), "Volume");
    }
    // The set drops repeats, so 16 * 5 = 80 entries mean that no two zones share a sample.
    EXPECT_EQ(samples.size(), 80u) << "every zone plays a sample of its own";
}

// The pattern words follow the layout the engine's pattern module reads: a 4/4 header of one
// track, then (tick, data 2 | data 1 << 8 | status << 16 | track << 24) pairs in tick order.
TEST(DemoContent, PatternsHoldTwentyFourPhrasesPerStyle)
{
    const nlohmann::json kit = instrumentJson();
    const auto& files = kit.at("MIDI Files");
    ASSERT_EQ(files.size(), 72u);
    const char* styles[] = {"Boom Bap", "House", "Trap"};
    for (size_t f = 0; f < files.size(); ++f)
    {
        const std::string name = files[f].at("Name");
        SCOPED_TRACE(name);
        // The files run through one style after another, 24 phrases each: index 25 is "House 2".
        EXPECT_EQ(name, std::string(styles[f / 24]) + " " + std::to_string(f % 24 + 1));
        const std::vector<int64_t> words = files[f].at("Data");
        // Two header words and at least one event pair; the loop below steps by two and reads w +
        // 1, so the count must be even.
        ASSERT_GE(words.size(), 4u);
        ASSERT_EQ(words.size() % 2, 0u);
        const int64_t header = words[1];
        EXPECT_EQ(header & 0xFF, 4);         // denominator
        EXPECT_EQ((header >> 8) & 0xFF, 4);  // numerator
        EXPECT_EQ((header >> 24) & 0xFF, 1); // tracks
        const int64_t length = words[0];
        // A 4/4 bar at 960 ticks per quarter note is 3840 ticks, so a phrase is one or two bars
        // long.
        EXPECT_TRUE(length == 3840 || length == 7680) << length;
        // Starting below zero lets the first event fall on tick 0. Equal ticks pass as well, since
        // sounds may be struck together.
        int64_t last = -1;
        int noteOns = 0, open = 0;
        for (size_t w = 2; w < words.size(); w += 2)
        {
            const int64_t tick = words[w], e = words[w + 1];
            ASSERT_GE(e, 0);
            EXPECT_GE(tick, last);
            last = tick;
            // A note-on for key 36 at velocity 100 is 0x90 << 16 | 36 << 8 | 100 = 9446500. The
            // track bits above must be 0, the only track.
            const int status = (e >> 16) & 0xFF, key = (e >> 8) & 0xFF, velocity = e & 0xFF;
            EXPECT_EQ(e >> 24, 0);
            EXPECT_TRUE(key >= 36 && key <= 51) << key;
            if (status == 0x90)
            {
                // In MIDI a note-on with velocity 0 counts as a note-off, which would upset the
                // count of open notes.
                EXPECT_GT(velocity, 0);
                ++noteOns;
                ++open;
            }
            else
            {
                EXPECT_EQ(status, 0x80);
                --open;
            }
        }
        EXPECT_GT(noteOns, 4);
        EXPECT_EQ(open, 0);
        // The script loops a phrase after the bar that holds its last event.
        EXPECT_EQ((last / 3840 + 1) * 3840, length);
    }
}

TEST(DemoContent, ScriptInTheTextIsTheExpandedScript)
{
    const nlohmann::json kit = instrumentJson();
    ASSERT_EQ(kit.at("Scripts").size(), 1u);
    EXPECT_EQ(kit.at("Scripts").at(0).at("Module"), "Script");
    // Compared after the parser has undone the JSON escapes, so quotes and line breaks in the
    // script must survive the trip into the text.
    EXPECT_EQ(kit.at("Scripts").at(0).at("Script").get<std::string>(), readFile(demoDir / "demo-kit.script"));
}

TEST(DemoContent, ScriptCompilesAndDeclaresTheEditorsParameters)
{
    LogCapture log;
    ScriptEnvironment environment;
    ScriptProgram program(&environment);
    ASSERT_TRUE(program.compile(readFile(demoDir / "demo-kit.script"))) << program.statusText;
    // An entry point of 0 stands for a callback the script does not have.
    for (int callback :
         {ScriptProgram::Init, ScriptProgram::Note, ScriptProgram::Release, ScriptProgram::Controller})
        EXPECT_NE(program.entryPoints[callback], 0) << callback;

    const std::vector<std::string> expected = expectedControlNames();
    // Must hold before the loops index expected by control number. The controls are the program's
    // first variables, in the order they are declared.
    ASSERT_EQ(program.controlCount, static_cast<int>(expected.size()));
    for (int i = 0; i < program.controlCount; ++i)
    {
        const UIControl* c = program.variables[i].control.get();
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(std::string(c->name.get()), expected[i]) << i;
    }
    // Per-instrument controls, the kit, the character and its amount, the latch, the filter and
    // the reverb have ui_control callbacks.
    for (int i = 0; i < program.controlCount; ++i)
    {
        const std::string& n = expected[i];
        // A digit marks a per-instrument control, and solostate is the one numbered family without
        // a callback. The check works both ways: a callback on a control not named here, such as
        // speed or style, fails as well.
        const bool callback =
            n == "kit" || n == "character" || n == "characteramount" || n == "latch" || n == "volume" ||
            n == "special" || n == "filter" || n == "reverb" ||
            (n.find_first_of("0123456789") != std::string::npos && n.rfind("solostate", 0) != 0);
        EXPECT_EQ(program.variables[i].control->callbackEntry != 0, callback) << n;
    }

    int wait = 0;
    VM vm(&program);
    // Names and callbacks are checked straight after compiling, but the ranges below are read only
    // once the init callback has run.
    ASSERT_EQ(vm.run(program.entryPoints[ScriptProgram::Init], wait), 0) << program.statusText;
    const struct
    {
        const char* name;
        int kind, min, max;
    } ranges[] = {
        {"special", UIControl::Knob, -6, 6},     {"phrase", UIControl::Knob, -1, 23},
        {"latch", UIControl::Button, 0, 1},      {"swing", UIControl::Knob, 0, 100},
        {"volume1", UIControl::Knob, 0, 1000},   {"tune16", UIControl::Knob, -1200, 1200},
        {"decay8", UIControl::Knob, 0, 1000},    {"mute3", UIControl::Button, 0, 1},
        {"solo16", UIControl::Button, 0, 1},     {"phraseinque", UIControl::Knob, -1, 23},
        {"solostate1", UIControl::Button, 0, 1},
    };
    for (const auto& r : ranges)
    {
        SCOPED_TRACE(r.name);
        // The position in the list is the variable's index. A name missing from the list would
        // give an index one past the controls, so each entry in ranges must also be in
        // expectedControlNames.
        const auto at = std::find(expected.begin(), expected.end(), r.name) - expected.begin();
        const UIControl* c = program.variables[at].control.get();
        EXPECT_EQ(c->kind, r.kind);
        EXPECT_EQ(c->min, r.min);
        EXPECT_EQ(c->max, r.max);
    }
}

// Values that need the script runtime's control built-ins (menu items, defaults, set-by).
TEST(DemoContent, ScriptControlsStartAtUsableValues)
{
    if (!scriptModulesKnown())
        GTEST_SKIP() << "needs the script runtime (Script and MidiFile modules)";
    LogCapture log;
    ScriptEnvironment environment;
    ScriptProgram program(&environment);
    ASSERT_TRUE(program.compile(readFile(demoDir / "demo-kit.script"))) << program.statusText;
    int wait = 0;
    VM vm(&program);
    ASSERT_EQ(vm.run(program.entryPoints[ScriptProgram::Init], wait), 0) << program.statusText;
    const std::vector<std::string> names = expectedControlNames();
    // Looks a control up by its place in the expected list, so it relies on the order that the
    // compile test checks and on the name being in the list.
    auto control = [&](const std::string& name)
    { return program.variables[std::find(names.begin(), names.end(), name) - names.begin()].control.get(); };
    auto value = [&](const std::string& name) { return control(name)->variable->ints()[0]; };

    // Every item ends with a bar, the last one included.
    EXPECT_STREQ(control("speed")->getValueStrings(), "Half|Normal|Double|");
    EXPECT_EQ(control("speed")->defaultValue, 1);
    EXPECT_EQ(value("speed"), 1);
    EXPECT_STREQ(control("style")->getValueStrings(), "Boom Bap|House|Trap|");
    EXPECT_STREQ(control("kit")->getValueStrings(), "Analog|Acoustic|Electro|Lo-Fi|Industrial|");
    EXPECT_EQ(value("kit"), 0);
    EXPECT_STREQ(control("character")->getValueStrings(), "Clean|Warm|Crunch|Lo-Fi|Tape|Noise|");
    EXPECT_EQ(value("characteramount"), 50);
    EXPECT_EQ(control("characteramount")->defaultValue, 50);
    EXPECT_EQ(value("phrase"), -1);
    EXPECT_EQ(control("phrase")->defaultValue, -1);
    EXPECT_EQ(value("phraseinque"), -1);
    EXPECT_EQ(control("phraseinque")->setBy, 8);
    for (int i = 1; i <= 16; ++i)
    {
        const std::string n = std::to_string(i);
        EXPECT_EQ(control("volume" + n)->defaultValue, 500) << n;
        EXPECT_EQ(value("volume" + n), 500) << n;
        EXPECT_EQ(control("decay" + n)->defaultValue, 1000) << n;
        EXPECT_EQ(value("tune" + n), 0) << n;
        EXPECT_EQ(value("solostate" + n), 1) << n;
        EXPECT_EQ(control("solostate" + n)->setBy, 8) << n;
    }
}

TEST(DemoContent, InstrumentTextReadsWithoutErrors)
{
    if (!scriptModulesKnown())
        GTEST_SKIP() << "needs the script runtime (Script and MidiFile modules)";
    LogCapture log;
    // The unique_ptr owns the module tree that comes back. The log capture is set up first, so
    // messages from reading the text are caught and can be searched afterwards.
    std::unique_ptr<Module> kit(deserialize(readFile(demoDir / "demo-kit.txt").c_str(), nullptr));
    ASSERT_NE(kit, nullptr) << log.text();
    // Leaving out the first letter matches both "Error" and "error".
    EXPECT_EQ(log.text().find("rror"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("failed"), std::string::npos) << log.text();
}

// The demo song: a type-0 file at 960 ticks per quarter note and 120 bpm that plays one-shots
// and style keys, every note ended by a note-off.
TEST(DemoContent, DemoSongIsAStandardMidiFile)
{
    const demofiles::Smf smf = demofiles::parseSmf(readFile(demoDir / "demo.mid"));
    ASSERT_TRUE(smf.wellFormed);
    EXPECT_EQ(smf.format, 0);
    EXPECT_EQ(smf.tracks, 1);
    EXPECT_EQ(smf.division, 960);
    // Microseconds per quarter note: 60000000 / 500000 = 120 bpm.
    EXPECT_EQ(smf.tempo, 500000u);
    // Notes held per key: a note-on adds one and a note-off takes one away. Each key has to end at
    // 0, so a surplus on one key cannot hide a lack on another.
    std::map<int, int> held;
    int oneShots = 0, styleKeys = 0;
    for (const auto& e : smf.events)
    {
        ASSERT_TRUE(e.status == 0x90 || e.status == 0x80) << e.status;
        const int key = e.data1;
        // The one-shots are the kit's sixteen keys, 36 to 51; the style keys are the 24 from 60 to
        // 83, as many as a style has phrases.
        EXPECT_TRUE((key >= 36 && key <= 51) || (key >= 60 && key <= 83)) << key;
        if (e.status == 0x90)
        {
            ++held[key];
            (key >= 60 ? styleKeys : oneShots) += 1;
        }
        else
            --held[key];
    }
    EXPECT_GE(styleKeys, 2);
    EXPECT_GE(oneShots, 8);
    for (const auto& [key, count] : held)
        EXPECT_EQ(count, 0) << key;
    ASSERT_FALSE(smf.events.empty());
    // Six bars of 3840 ticks are 23040 ticks, which is 12 seconds at 120 bpm. The check above
    // keeps back() from being called on an empty list.
    EXPECT_GE(smf.events.back().tick, 6u * 3840u);
}
// Two runs of the generator write the same bytes: the content is made from fixed rules.
TEST(DemoContent, GeneratorWritesTheSameBytesEveryRun)
{
    const ScratchFolder folder;
    const fs::path dir = folder / "out";
    // The escaped quotes keep each path one argument for the shell, even with spaces in it. The
    // macros are string literals, joined to their neighbours at compile time.
    const std::string command = std::string(VOMBRIX_DEMO_GENERATOR) +
                                " --script \"" VOMBRIX_DEMO_SOURCE_DIR
                                "/demo-kit.script\" --text \"" VOMBRIX_DEMO_SOURCE_DIR
                                "/demo-kit.txt\" --out \"" +
                                dir.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
    int files = 0;
    // Walks the new output rather than demoDir, which also holds demo.blob, a file that is not
    // among those the generator writes here.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
    {
        if (!entry.is_regular_file())
            continue;
        const fs::path relative = fs::relative(entry.path(), dir);
        EXPECT_TRUE(readFile(entry.path()) == readFile(demoDir / relative)) << relative;
        ++files;
    }
    // 80 sounds, 2 impulses and 4 other files make 86. The loop sees only files that were written,
    // so this count is what catches a missing one.
    EXPECT_EQ(files, 5 * 16 + 2 + 4) << "the five kits, the two impulses, the script, text, manifest and song";
}

// Bad input to the generator: exit status 1 and one line on standard error naming the problem.
TEST(DemoContent, GeneratorReportsBadInputInOneLine)
{
    const ScratchFolder folder;
    const fs::path dir = folder.path();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // generator reads it. It is valid JSON and lacks only the markers.
    std::ofstream(dir / "no-markers.txt") << "{ \"Module\": \"Instrument\" }";
    const std::string source = VOMBRIX_DEMO_SOURCE_DIR;
    const struct
    {
        const char* name;
        std::string args;
        const char* message;
    } cases[] = {
        {"no arguments", "", "usage"},
        {"missing template",
         "--script " + (dir / "none.script").string() + " --text " + source + "/demo-kit.txt --out " +
             (dir / "out").string(),
         "cannot read"},
        {"template without markers",
         "--script " + source + "/demo-kit.script --text " + (dir / "no-markers.txt").string() + " --out " +
             (dir / "out").string(),
         "@GROUPS@"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string command =
            std::string(VOMBRIX_DEMO_GENERATOR) + " " + c.args + " 2>" + (dir / "err.txt").string();
        // std::system returns a wait status on POSIX, in which exit code 1 is usually stored as
        // 256; WEXITSTATUS takes the code out.
        EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
        // The shell's redirection empties err.txt for every case, so the text read here belongs to
        // this run alone. Exactly one newline means one finished line.
        const std::string err = readFile(dir / "err.txt");
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}
