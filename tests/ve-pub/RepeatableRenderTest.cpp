// An engine's random values are its own: two engines made alike play one song alike, sample for
// sample, however their renders interleave, and none of them touches the C library's rand. Each
// start of audio starts them again, so one engine renders a song again as it did the first time;
// and each element draws from a stream of its own, so effect settings and the rate leave the
// random conditions' picks, a routing's random values and a beat cutter's gates alone.
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "state/Log.h"
#include "support/AllocationCounter.h"
#include "support/RandomCalls.h"
#include "support/ScratchFolder.h"
#include "ve-pub/FacadeRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
void quietLog(const char*) {}

// One engine playing the content from a file, offline into one stereo output (two with
// `secondOutput`, whose sound is not kept): at 48 kHz unless prepared again at another rate.
class Player
{
public:
    explicit Player(const std::string& path, bool secondOutput = false)
    {
        if (secondOutput)
            counts[1] = 2;
        ok = pub.initialiseFromBlobFile(path);
        const auto names = ok ? pub.getInstrumentNames() : std::vector<std::string>{};
        ok = ok && !names.empty() && pub.loadInstrument(names.front());
        if (!ok)
            return;
        pub.startStreamingSampleData(true);
        prepare(48000.0f);
    }

    // What a host's prepare does before each bounce; the song then starts again from its first
    // frame into empty recordings.
    void prepare(float rate)
    {
        pub.setSampleRate(rate);
        pub.setAudioOutputBuffers(outs, counts);
        pub.startAudio();
        pub.setOfflineRenderingMode(true);
        clock = 0;
        left.clear();
        right.clear();
        second.clear();
        // Room for a few seconds, so that recording allocates nothing while the engine renders.
        left.reserve(1 << 18);
        right.reserve(1 << 18);
        second.reserve(1 << 18);
    }

    void render(int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            block();
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // One engine block, with a note every 3,000 frames (each held for 1,500) on keys that climb.
    // For each note-on, `picks` gets the first of the groups 0 .. pickedGroups - 1 that started a
    // voice for it (-1: none).
    void block()
    {
        constexpr int spacing = 3000, held = 1500;
        for (int f = 0; f < 64; ++f)
        {
            const long at = clock + f;
            for (const int beside : besideAt)
            {
                if (at % spacing == beside)
                    pub.receiveMidi(0x90, besideKey, 100, 0.0f);
                if (at % spacing == (beside + 1000) % spacing)
                    pub.receiveMidi(0x80, besideKey, 0, 0.0f);
            }
            if (!climbing)
                continue;
            if (at % spacing == 0)
            {
                int before[8] = {};
                for (int g = 0; g < pickedGroups; ++g)
                    before[g] = voices(g);
                pub.receiveMidi(0x90, 48 + static_cast<int>(at / spacing) % 24, 100, 0.0f);
                if (pickedGroups > 0)
                {
                    int pick = -1;
                    for (int g = 0; g < pickedGroups && pick < 0; ++g)
                        if (voices(g) > before[g])
                            pick = g;
                    picks.push_back(pick);
                }
            }
            if (at % spacing == held)
                pub.receiveMidi(0x80, 48 + static_cast<int>(at / spacing) % 24, 0, 0.0f);
        }
        std::fill(l, l + 64, 0.0f);
        std::fill(r, r + 64, 0.0f);
        pub.renderVoices(0, 64);
        pub.renderEffects(64);
        left.insert(left.end(), l, l + 64);
        right.insert(right.end(), r, r + 64);
        if (counts[1] > 0)
            second.insert(second.end(), l2, l2 + 64);
        std::fill(l2, l2 + 64, 0.0f);
        std::fill(r2, r2 + 64, 0.0f);
        clock += 64;
    }

    VombrixEngine::VEPub pub;
    bool ok = false;
    std::vector<float> left, right;
    // The left side of the second output, when there is one.
    std::vector<float> second;
    // The notes that climb, and notes on `besideKey` at these frames of each note's 3,000 (each
    // held for 1,000).
    bool climbing = true;
    int besideKey = 100;
    std::vector<int> besideAt;
    int pickedGroups = 0;
    std::vector<int> picks;

private:
    int voices(int group)
    {
        VombrixEngine::VEPub::ValueAtPath v;
        const std::string path = "Groups/" + std::to_string(group) + "/Voices";
        if (!pub.getValueAtPath(path.c_str(), v) || v.type != VombrixEngine::VEPub::ValueAtPath::Integer)
            return -1;
        return *static_cast<const int32_t*>(v.value);
    }

    long clock = 0;
    float l[64] = {}, r[64] = {};
    float l2[64] = {}, r2[64] = {};
    float* outs[4] = {l, r, l2, r2};
    int counts[3] = {2, 0, 0};
};

// A render kept for comparing, or its first `frames` frames.
struct Take
{
    explicit Take(const Player& p) : left(p.left), right(p.right) {}
    Take(const Take& whole, size_t frames)
        : left(whole.left.begin(), whole.left.begin() + static_cast<std::ptrdiff_t>(frames)),
          right(whole.right.begin(), whole.right.begin() + static_cast<std::ptrdiff_t>(frames))
    {
    }
    std::vector<float> left, right;
};

void expectSame(const Take& a, const Take& b, const std::string& what)
{
    ASSERT_EQ(a.left.size(), b.left.size()) << what;
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        ASSERT_EQ(a.left[i], b.left[i]) << what << " left frame " << i;
        ASSERT_EQ(a.right[i], b.right[i]) << what << " right frame " << i;
    }
}

// Each note's tuning as a rising ramp's rise per second at the middle of the note (the frames
// between 12.5 and 29 ms after its start), relative to the first note's; notes every 3,000
// frames from `offset` on.
std::vector<double> tuningsOf(const std::vector<float>& channel, int notes, float rate, size_t offset = 0)
{
    std::vector<double> rise;
    for (int n = 0; n < notes; ++n)
    {
        const size_t from = offset + static_cast<size_t>(n) * 3000 + static_cast<size_t>(0.0125 * rate);
        const size_t to = offset + static_cast<size_t>(n) * 3000 + static_cast<size_t>(0.029 * rate);
        rise.push_back(static_cast<double>(channel[to] - channel[from]) * rate /
                       static_cast<double>(to - from));
    }
    for (size_t n = rise.size(); n-- > 0;)
        rise[n] /= rise[0];
    return rise;
}

// How many of the values differ from the first by more than 1 %.
int differingFromFirst(const std::vector<double>& values)
{
    int differing = 0;
    for (size_t n = 1; n < values.size(); ++n)
        differing += std::fabs(values[n] - values[0]) > 0.01 ? 1 : 0;
    return differing;
}

// The ramp: from 0 to 0.8 over 4800 frames, steady at its top from frame 4000 on.
VombrixEngine::ContentSample rampSample()
{
    VombrixEngine::ContentSample ramp = facade::click(0);
    ramp.name = "ramp";
    for (int f = 0; f < 4800; ++f)
    {
        const auto v = static_cast<int16_t>(0.8 * 32767 * std::min(f, 4000) / 4800.0);
        ramp.data[2 * f] = static_cast<char>(v & 0xFF);
        ramp.data[2 * f + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    return ramp;
}

// A kit of two parts: a snare on keys 48 to 71 whose "Random" routing to Tune gives each of its
// notes a tuning, on output 1, and a hat on key 100 alone, on output 2, that draws the same way
// (`hatDraws`) or plays straight. Both play the ramp, whose slope tells the tuning. `hatFirst`
// lists the hat first among the groups.
std::string kitContent(bool hatDraws, bool hatFirst)
{
    const std::string random =
        R"("ModRoutings": [ { "Module": "ModRouting", "Source": "Random", "Depth": 0.2, "Dest": "Tune" } ], )";
    const std::string snare =
        R"({ "Module": "Group", "Name": "Snare", "Output": 1, )" + random +
        R"("Zones": [ { "Module": "Zone", "Sample": "ramp", "Root Key": 60, "Low Key": 48,
                   "High Key": 71, "End": 4800 } ] })";
    const std::string hat =
        R"({ "Module": "Group", "Name": "Hat", "Output": 2, )" + (hatDraws ? random : "") +
        R"("Zones": [ { "Module": "Zone", "Sample": "ramp", "Root Key": 100, "Low Key": 100,
                   "High Key": 100, "End": 4800 } ] })";
    const std::string text = R"({ "Module": "Instrument", "Name": "Kit",
  "Voice Groups": [ { "Module": "VoiceGroup", "Name": "All", "Max Voices": 32 } ],
  "Groups": [ )" + (hatFirst ? hat + ", " + snare : snare + ", " + hat) +
                             " ] }";
    VombrixEngine::ContentDescription d;
    d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff0b3";
    d.instruments.push_back({"Kit", text});
    d.samples.push_back(rampSample());
    std::string out, error;
    VombrixEngine::VEContentWriter::write(d, out, error);
    return out;
}

// A content file in the test's own folder.
std::string contentFile(const ScratchFolder& folder, const std::string& name, const std::string& bytes)
{
    const std::string path = folder / (name + ".vmbx");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Content of two neighbours on two outputs. On output 2 whatever jitters: a group of a per-voice
// Lo-Fi and, behind it, a Lo-Fi bus, both at `jitter`; every note plays in it. On output 1 the
// element watched: with `tuned`, a group whose "Random" routing to Tune gives each note its
// tuning, playing a rising ramp (its slope tells the tuning); else a bus of a beat cutter that
// only gates, fed by a group that holds a steady looped level on a key of its own (100, above
// the climbing notes).
std::string besideJitterContent(double jitter, bool tuned)
{
    const std::string j = std::to_string(jitter);
    std::string text = R"({ "Module": "Instrument", "Name": "Beside",
  "Voice Groups": [ { "Module": "VoiceGroup", "Name": "All", "Max Voices": 32 } ],
  "FX Busses": [
    { "Module": "EffectBus", "Name": "Jitter", "Output": 2,
      "Effects": [ { "Module": "EffectLoFi", "Sample Rate": 0.4, "Jitter": @J@ } ] },
    { "Module": "EffectBus", "Name": "Cutter", "Output": 1,
      "Effects": [ { "Module": "EffectBeatCutter", "Grid": "32", "Can Gate": 0.5, "Can Repeat": 0.0,
                     "Gate Depth": 1.0, "Filter Random": 0.0 } ] } ],
  "Groups": [
    { "Module": "Group", "Name": "Jittery", "Output": -1,
      "Filters": [ { "Module": "FilterLoFi", "Sample Rate": 0.5, "Jitter": @J@ } ],
      "Zones": [ { "Module": "Zone", "Sample": "click", "Root Key": 60, "End": 4800 } ] },
)";
    if (tuned)
        text += R"(    { "Module": "Group", "Name": "Tuned", "Output": 1,
      "ModRoutings": [ { "Module": "ModRouting", "Source": "Random", "Depth": 0.2, "Dest": "Tune" } ],
      "Zones": [ { "Module": "Zone", "Sample": "ramp", "Root Key": 60, "End": 4800 } ] } ] })";
    else
        text += R"(    { "Module": "Group", "Name": "Steady", "Output": -2, "Tracking": 0,
      "Zones": [ { "Module": "Zone", "Sample": "ramp", "Root Key": 100, "Low Key": 100, "High Key": 100,
                   "End": 4800, "Loop": "On", "Loop Start": 4000, "Loop End": 4400 } ] } ] })";
    for (size_t at = text.find("@J@"); at != std::string::npos; at = text.find("@J@"))
        text.replace(at, 3, j);
    VombrixEngine::ContentDescription d;
    d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff0b2";
    d.instruments.push_back({"Beside", text});
    d.samples.push_back(facade::click(2400));
    d.samples.push_back(rampSample());
    std::string out, error;
    VombrixEngine::VEContentWriter::write(d, out, error);
    return out;
}
} // namespace

TEST(RepeatableRender, EnginesMadeAlikePlayASongWithEveryRandomElementAlike)
{
    setLogSink(quietLog);
    const ScratchFolder folder;
    const std::string path = folder / "every-random.vmbx";
    std::ofstream(path, std::ios::binary) << facade::everyRandomContent();
    const int before = randomCallCount();
    {
        // Two engines at once, their blocks taken in turns, then a third after them.
        auto first = std::make_unique<Player>(path);
        auto second = std::make_unique<Player>(path);
        ASSERT_TRUE(first->ok && second->ok);
        constexpr int blocks = 3 * 48000 / 64;
        int locks = 0, allocations = 0;
        for (int b = 0; b < blocks; ++b)
        {
            AllocationScope scope;
            first->block();
            second->block();
            locks += scope.locks();
            allocations += scope.count();
        }
        Player third(path);
        ASSERT_TRUE(third.ok);
        for (int b = 0; b < blocks; ++b)
        {
            AllocationScope scope;
            third.block();
            locks += scope.locks();
            allocations += scope.count();
        }
        EXPECT_EQ(locks, 0) << "mutex locks taken while rendering";
        EXPECT_EQ(allocations, 0) << "allocations while rendering";

        expectSame(Take(*first), Take(*second), "interleaved");
        expectSame(Take(*first), Take(third), "one after the other");
        float peak = 0.0f;
        for (float x : first->left)
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01f);
    }
    EXPECT_EQ(randomCallCount(), before) << "the C library's rand was called";
    setLogSink(nullptr);
}

// One engine rendering the song again after each prepare (what a host does before each bounce):
// every render at a rate is the one a new engine renders at it, sample for sample, also after
// renders at another rate and after renders stopped part way, with notes sounding.
TEST(RepeatableRender, AfterEveryPrepareASongWithEveryRandomElementRendersAsOnANewEngine)
{
    setLogSink(quietLog);
    const ScratchFolder folder;
    const std::string path = contentFile(folder, "every-random-again", facade::everyRandomContent());
    constexpr int whole = 3 * 48000 / 64;
    std::vector<Take> fresh;
    for (const float rate : {48000.0f, 44100.0f})
    {
        Player p(path);
        ASSERT_TRUE(p.ok);
        p.prepare(rate);
        p.render(whole);
        fresh.emplace_back(p);
    }
    struct Render
    {
        float rate;
        int blocks;
    };
    const Render renders[] = {{48000.0f, whole}, {48000.0f, whole}, {48000.0f, 1000},
                              {48000.0f, whole}, {44100.0f, whole}, {48000.0f, 1234},
                              {48000.0f, whole}, {44100.0f, 777},   {44100.0f, whole}};
    Player player(path);
    ASSERT_TRUE(player.ok);
    for (size_t n = 0; n < std::size(renders); ++n)
    {
        const Render& r = renders[n];
        if (n > 0)
            player.prepare(r.rate);
        player.render(r.blocks);
        const Take& expected = fresh[r.rate == 48000.0f ? 0 : 1];
        expectSame(Take(expected, static_cast<size_t>(r.blocks) * 64), Take(player),
                   "render " + std::to_string(n + 1) + " at " + std::to_string(static_cast<int>(r.rate)) +
                       " Hz");
    }
    setLogSink(nullptr);
}

// Which group a random condition picks for each note comes from a stream of its own: jitter of
// the Lo-Fi bus and of the per-voice lo-fi, or a higher rate, make the effects and elements draw
// more often, and the picks stay the same.
TEST(RepeatableRender, RandomConditionsPickTheSameGroupsWhateverTheJitterAndTheRate)
{
    setLogSink(quietLog);
    struct Case
    {
        double jitter;
        float rate;
    };
    const Case cases[] = {
        {0.0, 48000.0f}, {1.0, 48000.0f}, {1.0, 44100.0f}, {0.0, 44100.0f}, {0.5, 96000.0f}};
    constexpr int notes = 40;
    std::vector<int> first;
    const ScratchFolder folder;
    for (const Case& c : cases)
    {
        const std::string what =
            "jitter " + std::to_string(c.jitter) + " at " + std::to_string(c.rate) + " Hz";
        const std::string path =
            contentFile(folder, "every-random-picks", facade::everyRandomContent(2400, c.jitter));
        Player p(path);
        ASSERT_TRUE(p.ok) << what;
        p.prepare(c.rate);
        p.pickedGroups = 3;
        p.render((notes * 3000 + 63) / 64);
        ASSERT_EQ(p.picks.size(), static_cast<size_t>(notes)) << what;
        for (size_t i = 0; i < p.picks.size(); ++i)
        {
            ASSERT_GE(p.picks[i], 0) << what << ", note " << i;
            // With three random conditions the position never stays from one note to the next.
            if (i > 0)
            {
                EXPECT_NE(p.picks[i], p.picks[i - 1]) << what << ", note " << i;
            }
        }
        if (first.empty())
            first = p.picks;
        EXPECT_EQ(p.picks, first) << what;
    }
    setLogSink(nullptr);
}

// Each element draws from a stream of its own: a neighbour whose jitter makes its per-voice Lo-Fi
// and its Lo-Fi bus draw at every block, or not at all, moves neither a "Random" routing's value
// for each note nor a beat cutter's gates; and as each of them draws as often at every rate, it
// makes the same choices at every rate.
TEST(RepeatableRender, ANeighboursJitterAndTheRateLeaveEachElementsRandomValuesAlone)
{
    setLogSink(quietLog);
    const ScratchFolder folder;
    constexpr int notes = 40;
    constexpr int blocks = (notes * 3000 + 63) / 64;
    auto play = [&](double jitter, bool tuned, float rate)
    {
        const std::string path = contentFile(folder, "beside", besideJitterContent(jitter, tuned));
        auto p = std::make_unique<Player>(path, true);
        EXPECT_TRUE(p->ok);
        if (!p->ok)
            return Take(*p);
        p->prepare(rate);
        if (!tuned)
        {
            // One note the steady group holds for the whole song beside the climbing notes.
            p->pub.receiveMidi(0x90, 100, 100, 0.0f);
        }
        p->render(blocks);
        return Take(*p);
    };

    // Each note's tuning as the ramp's rise per second at the middle of the note (the frames
    // between 12.5 and 29 ms after its start), relative to the first note's.
    auto tunings = [](const Take& t, float rate) { return tuningsOf(t.left, notes, rate); };
    // For each of the first 40 slices (a 32nd note, 1/16 s at 120 beats a minute), 1 where the
    // cutter closed its gate: late in the slice, past its gate length of 70 % and before the next
    // slice's fade, the steady level is gone.
    auto gates = [](const Take& t, float rate)
    {
        std::vector<double> closed;
        for (int n = 0; n < 40; ++n)
        {
            const auto from = static_cast<size_t>((n + 0.82) * 0.0625 * rate);
            const auto to = static_cast<size_t>((n + 0.9) * 0.0625 * rate);
            double level = 0.0;
            for (size_t i = from; i < to; ++i)
                level += std::fabs(t.left[i]);
            closed.push_back(level / static_cast<double>(to - from) < 0.05 ? 1.0 : 0.0);
        }
        return closed;
    };

    struct Watched
    {
        const char* what;
        bool tuned;
        std::vector<double> (*choices)(const Take&, float);
        int differing;    // fewer choices than this that differ from the first: too few
        double tolerance; // between the choices at two rates
    };
    const Watched watched[] = {
        {"the Random routing's tunings", true, +tunings, notes / 2, 2e-3},
        // About half the slices gated (Can Gate 50 %).
        {"the beat cutter's gates", false, +gates, 10, 0.0},
    };
    for (const Watched& w : watched)
    {
        std::vector<double> at48;
        for (const float rate : {48000.0f, 44100.0f})
        {
            const std::string what =
                std::string(w.what) + " at " + std::to_string(static_cast<int>(rate)) + " Hz";
            const Take quiet = play(0.0, w.tuned, rate);
            const Take jittered = play(0.5, w.tuned, rate);
            expectSame(quiet, jittered, what + " beside jitter 0 and 50 %");
            // At 48 kHz beside no jitter, at 44.1 kHz beside jitter.
            const std::vector<double> c = w.choices(at48.empty() ? quiet : jittered, rate);
            // Choices that vary from one note or slice to the next.
            EXPECT_GT(differingFromFirst(c), w.differing) << what << ": hardly any choice differs";
            if (at48.empty())
                at48 = c;
            else
                for (size_t n = 0; n < c.size(); ++n)
                    EXPECT_NEAR(c[n], at48[n], w.tolerance) << what << ", choice " << n;
        }
    }
    setLogSink(nullptr);
}

// A group numbers only the notes it plays: its "Random" values for its notes are the values it
// gets alone, whatever another group plays beside it (a note held from before the song, notes
// between its own, a part that draws values of its own), and whichever group comes first. The
// other part's values are its own too.
TEST(RepeatableRender, EachGroupDrawsItsRandomValuesAsItWouldAlone)
{
    setLogSink(quietLog);
    const ScratchFolder folder;
    constexpr int notes = 40;
    constexpr int blocks = (notes * 3000 + 63) / 64;
    struct Case
    {
        const char* what;
        bool hatDraws;
        bool hatFirst;
        bool heldBefore;         // a hat note held from before the song
        std::vector<int> hatsAt; // hat notes at these frames of each snare note's 3,000
    };
    const Case cases[] = {
        {"one hat note held", false, false, true, {}},
        {"one hat note held, the hat first", false, true, true, {}},
        {"a hat note between the snare's", false, false, false, {1500}},
        {"a hat that draws, two notes between the snare's", true, false, false, {700, 2200}},
        {"a hat that draws, listed first, a note held and one between", true, true, true, {1500}},
    };
    auto play = [&](const Case& c, bool snareNotes, bool hatNotes)
    {
        const std::string path = contentFile(folder, "kit", kitContent(c.hatDraws, c.hatFirst));
        auto p = std::make_unique<Player>(path, true);
        EXPECT_TRUE(p->ok) << c.what;
        if (!p->ok)
            return p;
        p->climbing = snareNotes;
        if (hatNotes)
        {
            p->besideAt = c.hatsAt;
            if (c.heldBefore)
                p->pub.receiveMidi(0x90, 100, 100, 0.0f);
        }
        p->render(blocks);
        return p;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto snareAlone = play(c, true, false);
        const auto both = play(c, true, true);
        ASSERT_TRUE(snareAlone->ok && both->ok);
        EXPECT_GT(differingFromFirst(tuningsOf(snareAlone->left, notes, 48000.0f)), notes / 2)
            << "hardly any of the snare's tunings differs";
        // The snare on output 1, the hat on output 2: the snare's sound is the sound it makes alone.
        expectSame(Take(*snareAlone), Take(*both), "the snare beside the hat");
        if (!c.hatDraws || c.hatsAt.empty())
            continue;
        const auto hatAlone = play(c, false, true);
        ASSERT_TRUE(hatAlone->ok);
        const std::vector<double> hat = tuningsOf(hatAlone->second, notes, 48000.0f, c.hatsAt[0]);
        EXPECT_GT(differingFromFirst(hat), notes / 4) << "hardly any of the hat's tunings differs";
        ASSERT_EQ(hatAlone->second.size(), both->second.size());
        EXPECT_TRUE(hatAlone->second == both->second)
            << "the hat beside the snare plays otherwise than alone";
    }
    setLogSink(nullptr);
}

// A group put in front of another while audio runs: the one behind keeps drawing its own values
// (the song sounds from it as if nothing had been put in, once the voices the change ended have
// passed), and the newcomer starts a stream of its own. Seeded from its place, the newcomer used
// to repeat the displaced group's values from its first note on, and the displaced one went on
// with the values of its new place.
TEST(RepeatableRender, AGroupPutInWhileAudioRunsDrawsValuesOfItsOwn)
{
    setLogSink(quietLog);
    const ScratchFolder folder;
    constexpr int notes = 40, before = 20;
    const std::string path = contentFile(folder, "kit-insert", kitContent(true, false));
    const std::string newcomer = R"({ "Module": "Group", "Name": "Second Snare", "Output": 2,
      "ModRoutings": [ { "Module": "ModRouting", "Source": "Random", "Depth": 0.2, "Dest": "Tune" } ],
      "Zones": [ { "Module": "Zone", "Sample": "ramp", "Root Key": 60, "Low Key": 48, "High Key": 71,
                   "End": 4800 } ] })";
    for (const char* at : {"Groups/0", "Groups/1", "Groups/2"})
    {
        SCOPED_TRACE(at);
        Player alone(path, true), edited(path, true);
        ASSERT_TRUE(alone.ok && edited.ok);
        alone.render((notes * 3000 + 63) / 64);
        Instrument& instrument = *edited.pub.getInstrument();
        ASSERT_EQ(instrument.groupCount(), 2);
        const Group* snare = instrument.getGroup(0);
        const Group* hat = instrument.getGroup(1);
        const uint64_t snareStart = snare->notesRandomStart(), hatStart = hat->notesRandomStart();
        EXPECT_NE(snareStart, hatStart);
        // Put in between two notes; the change ends the voices sounding.
        const int first = (before * 3000 - 1000) / 64;
        edited.render(first);
        VombrixEngine::VEPub::ValueAtPath v;
        v.type = VombrixEngine::VEPub::ValueAtPath::ModuleText;
        v.value = newcomer.c_str();
        ASSERT_TRUE(edited.pub.setValueAtPath(at, v));
        ASSERT_EQ(instrument.groupCount(), 3);
        edited.render((notes * 3000 + 63) / 64 - first);

        EXPECT_EQ(snare->notesRandomStart(), snareStart);
        EXPECT_EQ(hat->notesRandomStart(), hatStart);
        for (int g = 0; g < 3; ++g)
            if (const Group* group = instrument.getGroup(g); group != snare && group != hat)
            {
                EXPECT_NE(group->notesRandomStart(), snareStart);
                EXPECT_NE(group->notesRandomStart(), hatStart);
            }
        // From the note after the next on, nothing of the ended voices sounds in either render.
        const size_t from = (before + 1) * 3000;
        ASSERT_EQ(alone.left.size(), edited.left.size());
        const std::vector<float> tail(alone.left.begin() + from, alone.left.end());
        EXPECT_TRUE(tail == std::vector<float>(edited.left.begin() + from, edited.left.end()))
            << "the snare plays other values once a group is put in";
    }
    setLogSink(nullptr);
}
