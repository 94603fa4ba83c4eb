// The facade over the demo content the build generates: who may store its parameters, and the
// whole demo song rendered without an allocation on the audio thread.

#include "VEPub.h"
#include "demo/DemoFiles.h"
#include "state/Log.h"
#include "support/AllocationCounter.h"
#include "support/QuietLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

using VombrixEngine::VEParameter;
using VombrixEngine::VEPub;

namespace
{

bool openDemo(VEPub& pub)
{
    if (!pub.initialiseFromBlobFile((demofiles::dir() / "demo.blob").string()))
        return false;
    const auto names = pub.getInstrumentNames();
    return !names.empty() && pub.loadInstrument(names.front());
}

// The demo song and where its events fall at a sample rate.
struct DemoSong
{
    explicit DemoSong(double sampleRate)
        : smf(demofiles::parseSmf(demofiles::read(demofiles::dir() / "demo.mid"))),
          tempo(smf.tempo > 0 ? 60e6 / smf.tempo : 120.0), rate(sampleRate),
          framesPerTick(sampleRate * 60.0 / tempo / smf.division)
    {
    }
    int64_t frameOf(size_t event) const { return std::llround(smf.events[event].tick * framesPerTick); }

    demofiles::Smf smf;
    double tempo;
    double rate;
    double framesPerTick;
};

// The song's first `frames` frames as a host with blocks of `hostBlock` frames plays them through
// a facade whose outputs are `left` and `right` (an engine block each): the transport each
// block, the block cut at every MIDI event, spans of at most one engine block, each handed to
// `heard(from, n)` once rendered. Allocates nothing of its own.
template <typename Heard>
void playDemoSong(VEPub& pub, const DemoSong& song, int64_t frames, int hostBlock, bool offline, float* left,
                  float* right, Heard&& heard)
{
    VEPub::TransportInfo t;
    t.tempo = song.tempo;
    t.playing = true;
    size_t next = 0;
    const auto& events = song.smf.events;
    for (int64_t start = 0; start < frames; start += hostBlock)
    {
        const int64_t end = std::min<int64_t>(start + hostBlock, frames);
        pub.setOfflineRenderingMode(offline);
        t.songPosition = start / (song.rate * 60.0 / song.tempo);
        t.barStart = std::floor(t.songPosition / 4.0) * 4.0;
        pub.syncToHostTransport(t);
        for (int64_t from = start; from < end;)
        {
            while (next < events.size() && song.frameOf(next) <= from)
            {
                const auto& e = events[next++];
                pub.receiveMidi(e.status, e.data1, e.data2, 0.0f);
            }
            int64_t until = end;
            if (next < events.size())
                until = std::min<int64_t>(until, song.frameOf(next));
            const int n = static_cast<int>(std::min<int64_t>(64, until - from));
            std::fill(left, left + n, 0.0f);
            std::fill(right, right + n, 0.0f);
            pub.renderVoices(0, n);
            pub.renderEffects(n);
            heard(from, n);
            from += n;
        }
    }
}

} // namespace

// Who may store each parameter follows its control's set-by flags: the editor's controls go to
// the host, its session and presets; the script's own read-outs go nowhere.
TEST(VEPubDemo, PersistenceAndUnits)
{
    QuietLog log;
    VEPub pub;
    ASSERT_TRUE(openDemo(pub));
    struct Case
    {
        const char* key;
        const char* unit;
        int persistence;
    };
    const Case cases[] = {
        {"speed", "", 7},       {"latch", "", 7},
        {"mute7", "", 7},       {"solo16", "", 7},
        {"volume4", "%", 7},    {"tune2", "semi", 7},
        {"reverb", "%", 7},     {"swing", "%", 7},
        {"special", "semi", 7}, {"characteramount", "%", 7},
        {"decay9", "%", 7},     {"solostate3", "", 0},
        {"phraseinque", "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        const VEParameter* p = pub.getParamsByKey().at(c.key);
        EXPECT_EQ(p->getUnit(), c.unit);
        EXPECT_EQ(p->getPersistence(), c.persistence);
        EXPECT_EQ(p->isAutomatable(), (c.persistence & 1) != 0);
        EXPECT_EQ(p->getDefaultCC(), -1);
    }
}

namespace
{
// The output buffers a facade keeps pointers to, an engine block each side.
struct DemoOutputs
{
    float left[64] = {}, right[64] = {};
    float* outs[2] = {left, right};
};

// The demo facade prepared for the song at 48 kHz with stereo out of `o`, the reverb at
// `reverb` (normalised; its script callback runs in the first block).
bool prepareDemo(VEPub& pub, float reverb, DemoOutputs& o)
{
    if (!openDemo(pub))
        return false;
    pub.startStreamingSampleData(true);
    pub.setSampleRate(48000.0f);
    const int counts[] = {2, 0};
    pub.setAudioOutputBuffers(o.outs, counts);
    pub.startAudio();
    pub.getParamsByKey().at("reverb")->setValue(reverb);
    return true;
}
} // namespace

// In real-time mode the stream thread loads what the voices ask for, and the render allocates
// nothing and takes no lock: the song plays dry and with its reverb all the way up, where the
// convolution transforms every block. How much of the song a real-time render far faster than
// real time hears depends on how soon the stream thread answers. One test a reverb setting, so
// that they run side by side.
class DemoSongInRealTime : public ::testing::TestWithParam<float>
{
};

TEST_P(DemoSongInRealTime, RendersWithoutAllocating)
{
    QuietLog log;
    VEPub pub;
    DemoOutputs o;
    ASSERT_TRUE(prepareDemo(pub, GetParam(), o));
    float *left = o.left, *right = o.right;
    const DemoSong song(48000.0);
    ASSERT_TRUE(song.smf.wellFormed);
    const int64_t songEnd = song.frameOf(song.smf.events.size() - 1);
    float loudest = 0.0f;
    int counted = 0;
    int locked = 0;
    {
        AllocationScope scope;
        playDemoSong(pub, song, songEnd + 48000, 512, false, left, right,
                     [&](int64_t, int n)
                     {
                         for (int i = 0; i < n; ++i)
                             loudest = std::max({loudest, std::abs(left[i]), std::abs(right[i])});
                     });
        counted = scope.count();
        locked = scope.locks();
    }
    EXPECT_EQ(counted, 0);
    EXPECT_EQ(locked, 0) << "mutex locks taken while rendering";
    EXPECT_GT(loudest, 0.05f);
}

INSTANTIATE_TEST_SUITE_P(VEPubDemo, DemoSongInRealTime, ::testing::Values(0.0f, 1.0f));

// In offline mode the render thread loads what the voices ask for itself, which is the one
// place where it may allocate, and hears the song whole: the reverb's tail rings on after it.
TEST(VEPubDemo, TheDemoSongsReverbRingsOnOffline)
{
    double tailEnergy[2] = {0.0, 0.0}; // after the last note has ended, dry and wet
    for (int wet = 0; wet < 2; ++wet)
    {
        SCOPED_TRACE(wet);
        QuietLog log;
        VEPub pub;
        DemoOutputs o;
        ASSERT_TRUE(prepareDemo(pub, static_cast<float>(wet), o));
        float *left = o.left, *right = o.right;
        const DemoSong song(48000.0);
        ASSERT_TRUE(song.smf.wellFormed);
        const int64_t songEnd = song.frameOf(song.smf.events.size() - 1);
        playDemoSong(pub, song, songEnd + 48000, 512, true, left, right,
                     [&](int64_t from, int n)
                     {
                         for (int i = 0; i < n; ++i)
                             if (from + i >= songEnd + 4800)
                                 tailEnergy[wet] += static_cast<double>(left[i]) * left[i] +
                                                    static_cast<double>(right[i]) * right[i];
                     });
    }
    EXPECT_GT(tailEnergy[1], 2.0 * tailEnergy[0]);
}

namespace
{
// The demo song's first `seconds` as a host with blocks of `hostBlock` frames plays it: the
// transport each block, the block cut at every MIDI event, spans of at most one engine block.
std::vector<float> renderDemo(int hostBlock, double seconds)
{
    VEPub pub;
    if (!openDemo(pub))
        return {};
    constexpr double rate = 48000.0;
    const DemoSong song(rate);
    pub.setSampleRate(static_cast<float>(rate));
    pub.startStreamingSampleData(true);
    float left[64], right[64];
    float* outs[] = {left, right};
    const int counts[] = {2, 0};
    pub.setAudioOutputBuffers(outs, counts);
    pub.startAudio();
    const auto frames = static_cast<int64_t>(seconds * rate);
    std::vector<float> out;
    out.reserve(static_cast<size_t>(2 * frames));
    playDemoSong(pub, song, frames, hostBlock, true, left, right,
                 [&](int64_t, int n)
                 {
                     for (int i = 0; i < n; ++i)
                     {
                         out.push_back(left[i]);
                         out.push_back(right[i]);
                     }
                 });
    return out;
}
} // namespace

// What a note sounds like does not depend on how the host cuts its blocks. Voices take their
// modulation once per render call and smooth their gains by a 64th of the difference per
// sample, so a voice's gain may lag its envelope by up to about one 64-frame control block,
// differently for different cuts; note starts, fades and ramps themselves follow the sample
// clock. Over the demo's first bars (one-shots, and an open hat cutting off a closed one with
// a 10 ms fade) that leaves at most 2e-3 of full scale (-54 dBFS) between any two block sizes;
// a fade or start that depended on the span would differ by tens of percent.
TEST(VEPubDemo, HostBlockSizesChangeNoNote)
{
    QuietLog log;
    constexpr double seconds = 2.2; // past the hat that cuts another off at 1.75 s
    const std::vector<float> reference = renderDemo(64, seconds);
    ASSERT_FALSE(reference.empty());
    EXPECT_GT(*std::max_element(reference.begin(), reference.end()), 0.2f);
    for (const int block : {1, 17, 511, 512, 4096})
    {
        const std::vector<float> other = renderDemo(block, seconds);
        ASSERT_EQ(other.size(), reference.size()) << block;
        float worst = 0.0f;
        size_t at = 0;
        for (size_t i = 0; i < other.size(); ++i)
            if (std::abs(other[i] - reference[i]) > worst)
            {
                worst = std::abs(other[i] - reference[i]);
                at = i / 2;
            }
        EXPECT_LT(worst, 2e-3f) << "block " << block << ", frame " << at;
    }
}

// A host prepares again before each bounce: one engine renders the whole song, with its tail,
// through every character as it did the first time, sample for sample, also when the render
// before it stopped in the middle of the song with voices sounding and effects ringing. The
// characters that draw random values (Lo-Fi, Tape, Noise) repeat as much as the others. One test
// a character, so that they run side by side.
class DemoCharacter : public ::testing::TestWithParam<const char*>
{
};

TEST_P(DemoCharacter, RendersTheSongAgainAfterAPrepare)
{
    QuietLog log;
    VEPub pub;
    ASSERT_TRUE(openDemo(pub));
    constexpr double rate = 48000.0;
    const DemoSong song(rate);
    ASSERT_TRUE(song.smf.wellFormed);
    pub.startStreamingSampleData(true);
    float left[64], right[64];
    float* outs[] = {left, right};
    const int counts[] = {2, 0};
    const int64_t whole = song.frameOf(song.smf.events.size() - 1) + 48000;
    VEParameter* character = pub.getParamsByKey().at("character");
    pub.getParamsByKey().at("characteramount")->setValue(1.0f);
    for (const char* name : {GetParam()})
    {
        SCOPED_TRACE(name);
        character->setValue(character->getValueForText(name));
        ASSERT_EQ(character->getText(), name);
        std::vector<float> takes[3];
        // A render stopped after five seconds, then two whole ones.
        const int64_t lengths[3] = {5 * 48000, whole, whole};
        for (int t = 0; t < 3; ++t)
        {
            pub.setSampleRate(static_cast<float>(rate));
            pub.setAudioOutputBuffers(outs, counts);
            pub.startAudio();
            takes[t].reserve(static_cast<size_t>(2 * lengths[t]));
            playDemoSong(pub, song, lengths[t], 512, true, left, right,
                         [&](int64_t, int n)
                         {
                             takes[t].insert(takes[t].end(), left, left + n);
                             takes[t].insert(takes[t].end(), right, right + n);
                         });
        }
        ASSERT_EQ(takes[1].size(), takes[2].size());
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < takes[1].size(); ++i)
            if (takes[1][i] != takes[2][i] && differ++ == 0)
                first = i / 2;
        EXPECT_EQ(differ, 0u) << "first at frame " << first;
    }
}

INSTANTIATE_TEST_SUITE_P(VEPubDemo, DemoCharacter,
                         ::testing::Values("Clean", "Warm", "Crunch", "Lo-Fi", "Tape", "Noise"),
                         [](const ::testing::TestParamInfo<const char*>& info)
                         {
                             std::string name;
                             for (const char* c = info.param; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });
