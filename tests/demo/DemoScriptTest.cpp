// The demo kit's first script at work inside the instrument built from the generated text. A
// second script behind it logs every note that reaches it with the sample it arrives at: the
// one-shots passed on and the phrase notes the first script plays.

#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "demo/DemoFiles.h"
#include "scripting/Script.h"
#include "scripting/ScriptInterface.h"
#include "scripting/UIControl.h"
#include "state/InstrumentText.h"
#include "state/ModuleFactory.h"
#include "support/LogCapture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

namespace fs = std::filesystem;

namespace
{
constexpr int rate = 48000;
// At 120 bpm and 48 kHz a quarter note is 24000 samples: 25 samples to a tick of 960 per
// quarter.
constexpr int samplesPerTick = 25;
constexpr int bar = 3840;

std::string readFile(const fs::path& path)
{
    return demofiles::read(path);
}

struct Heard
{
    int64_t sample;
    int note;
    int velocity;
    bool operator==(const Heard&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Heard& h)
{
    return os << "{" << h.sample << ", " << h.note << ", " << h.velocity << "}";
}

// Script waits are whole microseconds, so a note may land up to one sample from its tick.
constexpr int64_t sampleTolerance = 1;

// Empty when both lists agree (samples within the tolerance); else where they first differ.
std::string firstDifference(const std::vector<Heard>& heard, const std::vector<Heard>& want)
{
    std::ostringstream s;
    auto same = [](const Heard& a, const Heard& b) {
        return a.note == b.note && a.velocity == b.velocity &&
               std::abs(a.sample - b.sample) <= sampleTolerance;
    };
    for (size_t i = 0; i < std::max(heard.size(), want.size()); ++i)
        if (i >= heard.size() || i >= want.size() || !same(heard[i], want[i]))
        {
            s << "note " << i << " of " << heard.size() << " heard, " << want.size() << " wanted: heard ";
            if (i < heard.size())
                s << heard[i];
            s << ", wanted ";
            if (i < want.size())
                s << want[i];
            break;
        }
    return s.str();
}

bool runtimeInBuild()
{
    const char* names[256];
    const int n = std::min(ModuleFactory::typeNames(names, 256), 256);
    return std::count_if(names, names + n,
                         [](const char* t)
                         { return std::strcmp(t, "Script") == 0 || std::strcmp(t, "MidiFile") == 0; }) == 2;
}

class DemoKit : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!runtimeInBuild())
            GTEST_SKIP() << "needs the script runtime (Script and MidiFile modules)";
        // Other tests swap the instrument's runtime factory for their own; this one needs the
        // real runtime.
        Instrument::setScriptHostFactory([](Instrument& i) -> ScriptHost* { return new ScriptInterface(i); });
        kit = nlohmann::json::parse(readFile(demofiles::dir() / "demo-kit.txt"));
        nlohmann::ordered_json text =
            nlohmann::ordered_json::parse(readFile(demofiles::dir() / "demo-kit.txt"));
        text["Scripts"].push_back(
            {{"Module", "Script"},
             {"Script", "on note\n    message(EVENT_NOTE & \" \" & EVENT_VELOCITY)\nend on\n"}});
        Module* module = deserialize(text.dump().c_str(), nullptr);
        instrument.reset(dynamic_cast<Instrument*>(module));
        ASSERT_NE(instrument, nullptr) << log.text();
        ASSERT_EQ(instrument->getScripts().size(), 2);
        script = static_cast<Script*>(instrument->getScripts()[0]);
        ASSERT_STREQ(script->getStatus(), "");
        context.setSampleRate(static_cast<float>(rate));
        context.setTempo(120.0);
        instrument->initAudio(&context);
        auto* runtime = static_cast<ScriptInterface*>(instrument->getScriptInterface());
        runtime->setMessageListener(
            [](void* user, const char* line, int64_t sample)
            {
                int note = 0, velocity = 0;
                std::sscanf(line, "%d %d", &note, &velocity);
                static_cast<DemoKit*>(user)->heard.push_back({sample, note, velocity});
            },
            this);
    }

    void send(int status, int data1, int data2) { instrument->midi(MIDI{status, data1, data2}, 0.0f); }
    // Renders in engine blocks, advancing the clock as the facade does.
    void render(int frames)
    {
        while (frames > 0)
        {
            const int n = std::min(frames, 64);
            instrument->renderVoices(0, n);
            instrument->renderEffects(n);
            context.sampleClock += n;
            frames -= n;
        }
    }
    void renderTicks(int ticks) { render(ticks * samplesPerTick); }

    int controlIndex(const std::string& name)
    {
        for (int i = 0; i < script->controlCount(); ++i)
            if (name == script->getUIControls()[i].control->name.get())
                return i;
        ADD_FAILURE() << "no control " << name;
        return 0;
    }
    int value(const std::string& name) { return script->getUIControls()[controlIndex(name)].ints()[0]; }
    // Sets a control as the host does, through its parameter row.
    void set(const std::string& name, int v)
    {
        const int i = controlIndex(name);
        const UIControl& c = *script->getUIControls()[i].control;
        if (c.kind == UIControl::Knob)
        {
            double normalised = static_cast<double>(v - c.min) / (c.max - c.min);
            ParamValue p{&normalised, 0};
            script->setParameter(Script::FirstControlRow + i, p);
        }
        else
        {
            int32_t plain = v;
            ParamValue p{&plain, 0};
            script->setParameter(Script::FirstControlRow + i, p);
        }
        render(64); // the ui_control callback runs in the next render
    }

    // The note-ons of pattern `file` as heard from sample `start` on, for `loops` passes of
    // `length` ticks, with off-beat sixteenths moved by `swing` ticks and ticks scaled by
    // `scale` (2 half speed, 1 normal, 0.5 double).
    std::vector<Heard> expected(int file, int64_t start, int loops, int length, int swing = 0,
                                double scale = 1.0)
    {
        std::vector<Heard> out;
        const std::vector<int64_t> words = kit.at("MIDI Files").at(file).at("Data");
        for (int loop = 0; loop < loops; ++loop)
            for (size_t w = 2; w + 1 < words.size(); w += 2)
            {
                const int64_t e = words[w + 1];
                if (((e >> 16) & 0xF0) != 0x90)
                    continue;
                int64_t tick = words[w] + static_cast<int64_t>(loop) * length;
                if (tick % 480 == 240)
                    tick += swing;
                out.push_back({start + static_cast<int64_t>(tick * scale * samplesPerTick),
                               static_cast<int>((e >> 8) & 0xFF), static_cast<int>(e & 0xFF)});
            }
        return out;
    }
    int phraseLength(int file) { return static_cast<int>(kit.at("MIDI Files").at(file).at("Data").at(0)); }

    LogCapture log;
    nlohmann::json kit;
    Context context;
    std::unique_ptr<Instrument> instrument;
    Script* script = nullptr;
    std::vector<Heard> heard;
};
} // namespace

TEST_F(DemoKit, OneShotsPassOnAtTheirSampleAndStyleKeysSoundNothing)
{
    render(1000);
    send(0x90, 38, 90);
    render(500);
    send(0x80, 38, 0);
    send(0x90, 51, 127);
    EXPECT_EQ(heard, (std::vector<Heard>{{1000, 38, 90}, {1500, 51, 127}}));
    heard.clear();
    send(0x90, 61, 100); // a fill phrase; its notes come from the pattern, not from the key
    for (const Heard& h : heard)
        EXPECT_NE(h.note, 61);
    EXPECT_EQ(value("phrase"), 1);
}

// A held style key plays its phrase from the key-down on, looping in time with the tempo, and
// stops at the key-up (latch off).
TEST_F(DemoKit, HeldStyleKeyLoopsItsPhraseInTimeAndStopsOnRelease)
{
    struct Case
    {
        int key, style, speed, swing;
        double scale;
    } cases[] = {
        {60, 0, 1, 0, 1.0},   // Boom Bap 1, normal speed
        {72, 1, 1, 0, 1.0},   // House 13: two bars
        {62, 2, 0, 0, 2.0},   // Trap 3 at half speed
        {64, 0, 2, 0, 0.5},   // double speed
        {61, 1, 1, 100, 1.0}, // full swing: off-beat sixteenths 80 ticks late
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " style " << c.style << " speed " << c.speed);
        set("style", c.style);
        set("speed", c.speed);
        set("swing", c.swing);
        heard.clear();
        const int file = c.style * 24 + (c.key - 60);
        const int length = phraseLength(file);
        const int64_t start = context.sampleClock;
        send(0x90, c.key, 100);
        EXPECT_EQ(value("phrase"), c.key - 60);
        // Two passes and a bit, then the key is let go: nothing more after that.
        const int held = static_cast<int>((2 * length + 100) * c.scale);
        renderTicks(held);
        send(0x80, c.key, 0);
        renderTicks(2 * bar);
        std::vector<Heard> want = expected(file, start, 3, length, c.swing * 40 / 100 * 2, c.scale);
        want.erase(std::remove_if(want.begin(), want.end(),
                                  [&](const Heard& h) { return h.sample >= start + held * samplesPerTick; }),
                   want.end());
        EXPECT_EQ(firstDifference(heard, want), "");
        EXPECT_EQ(value("phrase"), -1);
    }
}

TEST_F(DemoKit, LatchedPhraseKeepsPlayingQueuesTheNextAndStopsOnItsOwnKey)
{
    set("latch", 1);
    const int64_t start = context.sampleClock;
    send(0x90, 60, 100);
    renderTicks(100);
    send(0x80, 60, 0);
    renderTicks(bar);
    // Still playing after the key-up; another key waits for the end of the running phrase.
    send(0x90, 62, 100);
    send(0x80, 62, 0);
    EXPECT_EQ(value("phrase"), 0);
    EXPECT_EQ(value("phraseinque"), 2);
    renderTicks(bar - 100); // to the end of the second pass of phrase 1
    EXPECT_EQ(value("phraseinque"), 2);
    renderTicks(10);
    EXPECT_EQ(value("phrase"), 2);
    EXPECT_EQ(value("phraseinque"), -1);
    renderTicks(bar - 10);
    std::vector<Heard> want = expected(0, start, 2, bar);
    const std::vector<Heard> second = expected(2, start + 2 * bar * samplesPerTick, 1, bar);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(firstDifference(heard, want), "");

    // Its own key again stops it at once.
    heard.clear();
    send(0x90, 62, 100);
    EXPECT_EQ(value("phrase"), -1);
    renderTicks(2 * bar);
    EXPECT_TRUE(heard.empty());

    // All notes off also ends a latched phrase.
    send(0x90, 65, 100);
    renderTicks(bar / 2);
    send(0xB0, 123, 0);
    heard.clear();
    renderTicks(2 * bar);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(value("phrase"), -1);
}

// Mute and solo act on the groups' volume, so that they silence one-shots, phrase notes and
// ringing voices alike; the solo states say which instruments the solos leave audible.
TEST_F(DemoKit, MuteSoloVolumeTuneAndDecayDriveTheGroups)
{
    // Module values come from the script in millionths and thousandths.
    constexpr double tolerance = 1e-9;
    render(64);
    auto expectVolumes = [&](const std::vector<double>& want)
    {
        for (int g = 0; g < 16; ++g)
            EXPECT_NEAR(instrument->getGroup(g)->volume, want[g], tolerance) << "group " << g;
    };
    expectVolumes(std::vector<double>(16, 0.5)); // unity gain from the default volume

    set("mute3", 1);
    std::vector<double> want(16, 0.5);
    want[2] = 0.0;
    expectVolumes(want);

    set("solo5", 1);
    set("solo9", 1);
    want.assign(16, 0.0);
    want[4] = want[8] = 0.5;
    expectVolumes(want);
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(value("solostate" + std::to_string(i)), i == 5 || i == 9 ? 1 : 0) << i;

    set("solo5", 0);
    set("solo9", 0);
    set("mute3", 0);
    set("volume7", 250);
    want.assign(16, 0.5);
    want[6] = 0.25;
    expectVolumes(want);
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(value("solostate" + std::to_string(i)), 1) << i;

    set("tune4", 1200);
    set("special", -2);
    EXPECT_NEAR(instrument->getGroup(3)->tune, 10.0, tolerance);
    EXPECT_NEAR(instrument->getGroup(0)->tune, -2.0, tolerance);

    set("decay2", 0);
    // The envelope's "Decay" row.
    auto decay = [&](int g) { return instrument->getGroup(g)->getModSources()[0]->getDouble(6); };
    EXPECT_NEAR(decay(1), 0.3, tolerance);
    EXPECT_NEAR(decay(0), 0.8, tolerance);

    set("volume", 1000);
    render(64 * 200); // the instrument volume glides to its new value
    EXPECT_NEAR(instrument->getDouble(Instrument::RowVolume), 1.0, tolerance);
}

// The demo song through the kit: its one-shots pass on at their exact samples, and each style
// key plays its phrase (of the first style) from its key-down to its key-up.
TEST_F(DemoKit, DemoSongPlaysItsOneShotsAndPhrases)
{
    const demofiles::Smf song = demofiles::parseSmf(demofiles::read(demofiles::dir() / "demo.mid"));
    ASSERT_TRUE(song.wellFormed);
    ASSERT_EQ(song.tempo, 500000u); // 120 bpm: samplesPerTick holds
    const int64_t origin = context.sampleClock;
    std::vector<Heard> want;
    std::map<int, int64_t> styleDown;
    for (const auto& e : song.events)
    {
        const int64_t at = origin + static_cast<int64_t>(e.tick) * samplesPerTick;
        render(static_cast<int>(at - context.sampleClock));
        send(e.status, e.data1, e.data2);
        if (e.data1 < 60 && e.status == 0x90)
            want.push_back({at, e.data1, e.data2});
        else if (e.data1 >= 60 && e.status == 0x90)
            styleDown[e.data1] = at;
        else if (e.data1 >= 60)
        {
            const int file = e.data1 - 60;
            for (const Heard& h : expected(file, styleDown[e.data1], 4, phraseLength(file)))
                if (h.sample < at)
                    want.push_back(h);
        }
    }
    render(2 * bar * samplesPerTick);
    auto bySample = [](const Heard& a, const Heard& b)
    { return std::tie(a.sample, a.note, a.velocity) < std::tie(b.sample, b.note, b.velocity); };
    std::sort(want.begin(), want.end(), bySample);
    std::vector<Heard> got = heard;
    std::sort(got.begin(), got.end(), bySample);
    EXPECT_EQ(firstDifference(got, want), "");
    EXPECT_GT(want.size(), 60u);
}
