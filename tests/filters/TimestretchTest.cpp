#include "filters/ElementHarness.h"

#include "VEContentWriter.h"
#include "audio/FFT.h"
#include "audio/Voice.h"
#include "audio/VoicePool.h"
#include "audio/Zone.h"
#include "filters/FilterTimestretch.h"
#include "filters/PhaseVoc.h"
#include "state/ModuleFactory.h"
#include "support/AllocationCounter.h"
#include "support/StretchFamily.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

// The time stretch measured as a listener would: how long a sound lasts, its pitch, its level
// and its spectrum. Resynthesis turns every component by a quarter turn (an unstretched output
// is the input's quadrature form), so no test compares waveforms with the input.
//
// Tolerances: durations within one hop (512 frames), pitch within 0.2 %, levels within 0.5 dB.
namespace
{
constexpr float rate = 48000.0f;
constexpr double twoPi = 6.283185307179586;
constexpr double hopFrames = 512.0;
constexpr double pitchTolerance = 0.002;
constexpr double levelToleranceDb = 0.5;
// Where no stretch runs, starts and ends are known to the meter's half window.
constexpr double meterResolution = 128.0;

using Signal = std::vector<float>;

Signal sine(int frames, double hz, float level = 0.5f)
{
    Signal x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[static_cast<size_t>(i)] = level * static_cast<float>(std::sin(twoPi * hz * i / rate));
    return x;
}

// Silence, then the signal, then silence: a sound whose start and end can both be heard.
Signal framed(const Signal& x, int silence = 4800)
{
    Signal y(static_cast<size_t>(silence), 0.0f);
    y.insert(y.end(), x.begin(), x.end());
    y.insert(y.end(), static_cast<size_t>(silence), 0.0f);
    return y;
}

// The harness's measurements, over frames from `from` on.
double rms(const Signal& x, size_t from, size_t n)
{
    return Measure::rms(x, from, from + n);
}
double frequency(const Signal& x, size_t from, size_t to)
{
    return Measure::frequency(x, from, to, rate);
}
double amplitudeAt(const Signal& x, size_t from, size_t n, double hz)
{
    return Measure::toneAmplitude(x, from, from + n, hz, rate);
}
using Measure::dB;

// Where the level (RMS over 256 frames) first rises above and last stands above half of
// `steady`: the sound's start and end as a meter shows them.
struct Extent
{
    double start = -1.0, end = -1.0;
    double length() const { return end - start; }
};
Extent extent(const Signal& x, double steady)
{
    Extent e;
    for (size_t i = 0; i + 256 <= x.size(); i += 16)
        if (rms(x, i, 256) > 0.5 * steady)
        {
            if (e.start < 0.0)
                e.start = static_cast<double>(i + 128);
            e.end = static_cast<double>(i + 128);
        }
    return e;
}

// Where a sound first and last stands above a tenth (-20 dB) of its loudest peak, by its peaks
// over 2 ms: a tail that rings on past a sound's end shows here long before the level meter
// above sees it.
Extent peakExtent(const Signal& x, double sampleRate)
{
    const auto block = static_cast<size_t>(0.002 * sampleRate);
    const float loudest = Measure::peak(x, 0, x.size());
    Extent e;
    for (size_t i = 0; i + block <= x.size(); i += block)
        if (Measure::peak(x, i, i + block) > 0.1f * loudest)
        {
            if (e.start < 0.0)
                e.start = static_cast<double>(i);
            e.end = static_cast<double>(i + block);
        }
    return e;
}

// Period in frames of a periodic sound: the lag of the highest autocorrelation in a range.
int period(const Signal& x, size_t from, size_t n, int shortest, int longest)
{
    int best = shortest;
    double bestValue = -1e30;
    for (int lag = shortest; lag <= longest; ++lag)
    {
        double sum = 0.0;
        for (size_t i = from; i < from + n; ++i)
            sum += static_cast<double>(x[i]) * x[i + static_cast<size_t>(lag)];
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

// The element as the instrument text holds it, with some of its rows.
std::string stretch(const std::string& rows = "")
{
    return "{ \"Module\": \"FilterTimestretch\"" + (rows.empty() ? std::string() : ", " + rows) + " }";
}

// The harness's voice playing these frames (the whole sample preloaded, so streaming never
// falls behind the vocoder's reads). Output level: the sample's, times the fade gain and the
// centre pan law (0.5 together).
constexpr double outputGain = 0.5;
ToneSetup playing(const Signal& frames, int channels = 1)
{
    ToneSetup t;
    t.data = frames;
    t.channels = channels;
    t.seconds = static_cast<double>(frames.size() / static_cast<size_t>(channels)) / rate;
    return t;
}

// Plays a note until its voice ends (or the block limit) and returns the left channel.
Signal play(ElementHarness& h, int key = 60, int maxBlocks = 6000)
{
    h.note(key);
    for (int b = 0; b < maxBlocks && h.activeVoices() > 0; ++b)
        h.render(1);
    return h.left();
}

// A sample's frames as a vocoder input, as the voice delivers them (zeros after the end).
struct ArrayInput : PhaseVocInput
{
    Signal x;
    int channels = 1;
    size_t at = 0; // frames read
    void phaseVocInput(float* buffer, int& frames) override
    {
        const size_t total = x.size() / static_cast<size_t>(channels);
        const size_t want = static_cast<size_t>(frames);
        size_t got = 0;
        for (; got < want && at < total; ++got, ++at)
            for (int c = 0; c < channels; ++c)
                buffer[got * channels + c] = x[at * channels + c];
        std::fill(buffer + got * channels, buffer + want * channels, 0.0f);
        frames = static_cast<int>(got);
    }
};

// A vocoder on tables of its own, reading a signal: of a sample at `sampleRate`, whose rate
// sets the window.
struct Vocoder
{
    explicit Vocoder(Signal x, float speed = 1.0f, int channels = 1, float sampleRate = rate)
        : shared(PhaseVocShared::frameSizeFor(sampleRate)), memory(PhaseVoc::bytesFor(shared.frameSize))
    {
        input.x = std::move(x);
        input.channels = channels;
        voc = PhaseVoc::place(memory.data(), memory.size(), &shared);
        voc->speed = speed;
        voc->init(&input, channels);
    }
    // Output hops until the vocoder has finished (or the limit); false once it has.
    bool run(int hops)
    {
        for (int h = 0; h < hops; ++h)
        {
            int count = 0;
            const float* p = voc->render(count);
            if (count == 0)
                return false;
            out.insert(out.end(), p, p + count * input.channels);
            ++delivered;
        }
        return true;
    }
    PhaseVocShared shared;
    std::vector<unsigned char> memory;
    PhaseVoc* voc = nullptr;
    ArrayInput input;
    Signal out;
    int delivered = 0;
};
} // namespace

// A tone that starts and ends inside the sample lasts 1/speed as long, at its own pitch and
// level: "Speed" 25 %, 50 % and 100 % of its 0..200 % range are the speeds 0.5, 1 and 2.
TEST(Timestretch, SpeedSetsTheDurationAndKeepsPitchAndLevel)
{
    const double toneFrames = 38400.0;
    const double steady = 0.5 * outputGain / std::sqrt(2.0);
    for (double row : {0.25, 0.5, 1.0})
    {
        SCOPED_TRACE(row);
        const double speed = 2.0 * row;
        ElementHarness h(playing(framed(sine(static_cast<int>(toneFrames), 441.0))));
        ASSERT_TRUE(h.load(stretch("\"Speed\": " + std::to_string(row))));
        const Signal out = play(h);
        const Extent e = extent(out, steady);
        EXPECT_NEAR(e.length(), toneFrames / speed, hopFrames);
        const size_t middle = static_cast<size_t>((e.start + e.end) / 2.0);
        EXPECT_NEAR(frequency(out, middle - 6000, middle + 6000), 441.0, 441.0 * pitchTolerance);
        EXPECT_NEAR(dB(rms(out, middle - 6000, 12000) / steady), 0.0, levelToleranceDb);
    }
}

// Key tracking: a key an octave up or down plays the sample an octave up or down in the same
// time; without it the voice's pitch also changes the speed.
TEST(Timestretch, KeytrackShiftsThePitchAndKeepsTheDuration)
{
    struct Case
    {
        int key;
        int keytrack;
        double pitch;    // times the sample's
        double duration; // times the sample's
    };
    const double toneFrames = 38400.0;
    const double steady = 0.5 * outputGain / std::sqrt(2.0);
    for (const Case& c : {Case{72, 1, 2.0, 1.0}, Case{48, 1, 0.5, 1.0}, Case{72, 0, 2.0, 0.5}})
    {
        SCOPED_TRACE(c.key);
        ElementHarness h(playing(framed(sine(static_cast<int>(toneFrames), 441.0))));
        ASSERT_TRUE(h.load(stretch(c.keytrack != 0 ? "" : "\"Keytrack\": \"Off\"")));
        const Signal out = play(h, c.key);
        const Extent e = extent(out, steady);
        EXPECT_NEAR(e.length(), toneFrames * c.duration, hopFrames);
        const size_t middle = static_cast<size_t>((e.start + e.end) / 2.0);
        EXPECT_NEAR(frequency(out, middle - 4000, middle + 4000), 441.0 * c.pitch,
                    441.0 * c.pitch * pitchTolerance);
    }
}

// Tempo tracking plays a loop recorded at its zone's "Orig Tempo" at the host's tempo: 120 bpm
// material at 90 bpm takes 4/3 as long.
TEST(Timestretch, TempoTrackFollowsTheHostTempo)
{
    struct Case
    {
        int tempoTrack;
        double origTempo, hostTempo, duration;
    };
    const double toneFrames = 38400.0;
    const double steady = 0.5 * outputGain / std::sqrt(2.0);
    for (const Case& c :
         {Case{1, 120.0, 90.0, 4.0 / 3.0}, Case{1, 120.0, 180.0, 2.0 / 3.0}, Case{0, 120.0, 90.0, 1.0}})
    {
        SCOPED_TRACE(c.hostTempo);
        ElementHarness h(playing(framed(sine(static_cast<int>(toneFrames), 441.0))));
        ASSERT_TRUE(h.load(stretch(c.tempoTrack != 0 ? "\"Tempo Track\": \"On\"" : "")));
        h.group(0)->zoneAt(0)->setDouble(Zone::RowOrigTempo, c.origTempo);
        h.context.setTempo(c.hostTempo);
        const Signal out = play(h);
        EXPECT_NEAR(extent(out, steady).length(), toneFrames * c.duration, hopFrames);
    }
}

// A harmonic tone on 200 Hz with one formant at 1 kHz. "Formant Shift" moves the formant and
// leaves the fundamental; "Formant Track" decides whether the formant follows a key change.
TEST(Timestretch, FormantShiftMovesTheEnvelopeAndLeavesTheFundamental)
{
    struct Case
    {
        double shift;       // row: 0.5 none, 1.0 twelve semitones up
        int key;            // root 60
        double track;       // "Formant Track" %
        double formantHz;   // where the strongest harmonic lies
        double fundamental; // Hz
    };
    Signal tone(48000, 0.0f);
    for (int k = 1; k <= 40; ++k)
    {
        const double f = 200.0 * k;
        const double a = 0.3 * (0.03 + std::exp(-std::pow((f - 1000.0) / 250.0, 2.0)));
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] += static_cast<float>(a * std::sin(twoPi * f * static_cast<double>(i) / rate + k));
    }
    for (const Case& c : {Case{0.5, 60, 100.0, 1000.0, 200.0}, Case{1.0, 60, 100.0, 2000.0, 200.0},
                          Case{0.5, 72, 100.0, 2000.0, 400.0}, Case{0.5, 72, 0.0, 1000.0, 400.0}})
    {
        SCOPED_TRACE(::testing::Message() << "shift " << c.shift << " key " << c.key << " track " << c.track);
        ElementHarness h(playing(tone));
        ASSERT_TRUE(h.load(stretch("\"Formant Shift\": " + std::to_string(c.shift) +
                                   ", \"Formant Track\": " + std::to_string(c.track))));
        const Signal out = play(h, c.key);
        const size_t from = 8192, n = 8192;
        double strongest = 0.0, at = 0.0;
        for (int k = 1; k <= 20; ++k)
        {
            const double a = amplitudeAt(out, from, n, c.fundamental * k);
            if (a > strongest)
            {
                strongest = a;
                at = c.fundamental * k;
            }
        }
        EXPECT_NEAR(at, c.formantHz, c.fundamental) << "the formant moves by whole harmonics at most one off";
        const int expectedPeriod = static_cast<int>(std::lround(rate / c.fundamental));
        EXPECT_NEAR(period(out, from, n, expectedPeriod / 2 + 10, expectedPeriod * 3 / 2), expectedPeriod, 1);
    }
}

// Each click of a train sounds once, sharp, at half speed: the onset detector resets the phases
// and lets the onset through unstretched. Measured spread: 19 frames above -20 dB of the click's
// peak, the same as at speed 1 (the quadrature form of a one-frame click), against a window of
// 2048 frames that an unreset stretch smears a click over or repeats it after.
TEST(Timestretch, ClickTrainStaysSharpAtHalfSpeed)
{
    constexpr int spacing = 4800;
    Signal clicks(48000, 0.0f);
    for (int i = spacing / 2; i < 48000; i += spacing)
        clicks[static_cast<size_t>(i)] = 0.9f;
    ElementHarness h(playing(clicks));
    ASSERT_TRUE(h.load(stretch("\"Speed\": 0.25")));
    const Signal out = play(h);

    // Each click is found alone in its stretch of output, twice the input spacing apart.
    std::vector<size_t> peaks;
    const size_t span = 2 * spacing;
    for (size_t from = 0; from + span <= out.size(); from += span)
    {
        float peak = 0.0f;
        size_t at = from;
        for (size_t i = from; i < from + span; ++i)
            if (std::fabs(out[i]) > peak)
            {
                peak = std::fabs(out[i]);
                at = i;
            }
        if (peak < 0.05f)
            continue;
        peaks.push_back(at);
        size_t first = at, last = at;
        for (size_t i = from; i < from + span; ++i)
            if (std::fabs(out[i]) > 0.1f * peak)
            {
                first = std::min(first, i);
                last = std::max(last, i);
            }
        EXPECT_LE(last - first + 1, 24u) << "click at " << at << " spreads";
        EXPECT_GT(peak, 0.2f) << "click at " << at << " keeps its level";
    }
    EXPECT_EQ(peaks.size(), 10u);
    for (size_t i = 1; i < peaks.size(); ++i)
        EXPECT_NEAR(static_cast<double>(peaks[i] - peaks[i - 1]), 2.0 * spacing, hopFrames);
}

// Stereo is worked on as mid and side: each side keeps its own tone and level.
TEST(Timestretch, StereoKeepsItsSides)
{
    Signal frames;
    const Signal left = sine(48000, 441.0), right = sine(48000, 662.0, 0.25f);
    for (size_t i = 0; i < left.size(); ++i)
    {
        frames.push_back(left[i]);
        frames.push_back(right[i]);
    }
    ElementHarness h(playing(frames, 2));
    ASSERT_TRUE(h.load(stretch("\"Speed\": 0.25")));
    play(h);
    const size_t from = 20000, n = 8192;
    // The pan law's left and right gains at the centre are 0.707 times the fade gain of 0.707.
    const Signal& l = h.left();
    const Signal& r = h.right();
    EXPECT_NEAR(dB(amplitudeAt(l, from, n, 441.0) / (0.5 * outputGain)), 0.0, levelToleranceDb);
    EXPECT_NEAR(dB(amplitudeAt(r, from, n, 662.0) / (0.25 * outputGain)), 0.0, levelToleranceDb);
    EXPECT_LT(amplitudeAt(l, from, n, 662.0), 0.01 * amplitudeAt(l, from, n, 441.0));
    EXPECT_LT(amplitudeAt(r, from, n, 441.0), 0.01 * amplitudeAt(r, from, n, 662.0));
}

// Without an end decay the voice ends once its sample has run out; "End Decay" 100 % (0 dB/s)
// holds the last spectrum until the note is released; a value in between fades it by its
// per-hop factor 1 + 0.034 ln v.
TEST(Timestretch, EndDecayHoldsOrFadesTheLastSpectrum)
{
    const double steady = 0.5 * outputGain / std::sqrt(2.0);
    {
        ElementHarness h(playing(sine(24000, 441.0)));
        ASSERT_TRUE(h.load(stretch()));
        const Signal out = play(h);
        EXPECT_EQ(h.activeVoices(), 0);
        // The sample's 24000 frames, then the vocoder's eight hops of empty reads.
        EXPECT_LE(out.size(), 24000u + 12u * 512u);
        EXPECT_NEAR(extent(out, steady).end, 24000.0, hopFrames);
    }
    {
        ElementHarness h(playing(sine(24000, 441.0)));
        ASSERT_TRUE(h.load(stretch("\"End Decay\": 1.0")));
        ScriptEvent* e = h.note(60);
        h.render(2000); // 2.7 s, well past the sample's end
        EXPECT_EQ(h.activeVoices(), 1);
        const Signal& out = h.left();
        EXPECT_NEAR(dB(rms(out, out.size() - 8192, 8192) / steady), 0.0, levelToleranceDb);
        h.release(e);
        h.render(20);
        EXPECT_EQ(h.activeVoices(), 0);
    }
    {
        ElementHarness h(playing(sine(24000, 441.0)));
        ASSERT_TRUE(h.load(stretch("\"End Decay\": 0.5")));
        h.note(60);
        h.render(1500);
        const Signal& out = h.left();
        const double perSecond = 20.0 * std::log10(1.0 + 0.034 * std::log(0.5)) * rate / hopFrames;
        const double measured = dB(rms(out, 48000 + 24000, 4096) / rms(out, 24000 + 24000, 4096)) * 2.0;
        EXPECT_NEAR(measured, perSecond, 1.0);
    }
}

// The vocoder reads on across buffer boundaries and loop ends: a looping sample (here a sine
// of whole cycles, looped every 3000 frames) sounds on without gaps at any speed.
TEST(Timestretch, LoopedSampleSoundsWithoutGaps)
{
    const double steady = 0.5 * outputGain / std::sqrt(2.0);
    for (double row : {0.25, 1.0})
    {
        SCOPED_TRACE(row);
        ToneSetup t = playing(sine(3000, 480.0));
        t.loop = true;
        ElementHarness h(t);
        ASSERT_TRUE(h.load(stretch("\"Speed\": " + std::to_string(row))));
        h.note(60);
        h.render(1500); // 2 s: 16 or 64 loops
        EXPECT_EQ(h.activeVoices(), 1);
        const Signal& out = h.left();
        double quietest = 1e9;
        for (size_t i = 4096; i + 512 <= out.size(); i += 256)
            quietest = std::min(quietest, rms(out, i, 512));
        EXPECT_NEAR(dB(quietest / steady), 0.0, 1.0);
    }
}

// Where the vocoder cannot run, the voice plays its sample as it is: a bypassed element, or a
// sample of more than two channels.
TEST(Timestretch, InactiveElementLeavesTheSampleAlone)
{
    const double steady = 0.5 * outputGain / std::sqrt(2.0);
    struct Case
    {
        int bypass, channels;
    };
    for (const Case& c : {Case{1, 1}, Case{0, 3}})
    {
        SCOPED_TRACE(c.channels);
        Signal frames;
        for (float v : framed(sine(24000, 441.0)))
            for (int ch = 0; ch < c.channels; ++ch)
                frames.push_back(v);
        ElementHarness h(playing(frames, c.channels));
        ASSERT_TRUE(
            h.load(stretch(std::string("\"Speed\": 0.25") + (c.bypass != 0 ? ", \"Bypass\": \"On\"" : ""))));
        const Signal out = play(h);
        const Extent e = extent(out, steady);
        EXPECT_NEAR(e.start, 4800.0, meterResolution);
        EXPECT_NEAR(e.length(), 24000.0, meterResolution);
    }
}

// Nothing allocates while notes start and play through the vocoder, and no speed makes one hop
// read more than a bounded amount: an "Orig Tempo" of 1 bpm asks for 120 hops per hop at note
// start, which is held at 16 like every later speed.
TEST(Timestretch, AllocatesNothingAndStaysBoundedAtAnySpeed)
{
    ElementHarness h(playing(sine(480000, 441.0)));
    ASSERT_TRUE(h.load(stretch("\"Tempo Track\": \"On\"")));
    h.group(0)->zoneAt(0)->setDouble(Zone::RowOrigTempo, 1.0);
    ScriptEvent e{};
    e.type = 1;
    e.note = 60;
    e.value = 100;
    e.gain = 1.0f;
    auto block = [&h] { h.instrument->renderVoices(0, ElementHarness::block); };
    {
        AllocationScope scope;
        h.instrument->noteEvent(&e);
        for (int b = 0; b < 8; ++b) // the first output hop
            block();
        EXPECT_EQ(scope.count(), 0);
    }
    ASSERT_EQ(h.activeVoices(), 1);
    Voice* voice = h.pool.getVoicePool()->activeVoices();
    const double afterFirst = voice->playPosition();
    for (int b = 0; b < 8; ++b) // the second hop, at the speed set at note start
        block();
    const double read = voice->playPosition() - afterFirst;
    EXPECT_LE(read, 18.0 * 512.0);
    EXPECT_GE(read, 16.0 * 512.0);
    h.pool.getVoicePool()->freeAll();
}

// Every road through the vocoder plays without allocating, from note start to the voice's end:
// mono and stereo (mid and side, two transforms a hop), stretched and squeezed, with a formant
// shift, and holding the last spectrum with an end decay once the sample has run out.
TEST(Timestretch, EveryPathPlaysWithoutAllocating)
{
    struct Case
    {
        int channels;
        const char* rows;
    } cases[] = {
        {1, "\"Speed\": 0.25"},
        {2, "\"Speed\": 0.75, \"Formant Shift\": 0.7"},
        {2, "\"End Decay\": 0.6"},
    };
    constexpr int blocks = 600;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rows);
        Signal frames;
        for (float v : sine(9600, 441.0))
            for (int ch = 0; ch < c.channels; ++ch)
                frames.push_back(v);
        ElementHarness h(playing(frames, c.channels));
        ASSERT_TRUE(h.load(stretch(c.rows)));
        h.reserve(static_cast<size_t>(blocks) * ElementHarness::block);
        ScriptEvent e{};
        e.type = 1;
        e.note = 60;
        e.value = 100;
        e.gain = 1.0f;
        int counted = 0;
        int blocksPlayed = 0;
        {
            AllocationScope scope;
            h.instrument->noteEvent(&e);
            for (; blocksPlayed < blocks && h.activeVoices() > 0; ++blocksPlayed)
                h.render(1);
            counted = scope.count();
        }
        EXPECT_EQ(counted, 0);
        EXPECT_GT(blocksPlayed, 60);
        EXPECT_GT(rms(h.left(), 0, 6400), 0.03); // it sounds: not a path that stayed silent
        h.pool.getVoicePool()->freeAll();
    }
}

// The voices' scratch memory grows when the element joins a group's chain (under the render
// lock while audio runs, or when audio starts), not when it is merely built: building happens
// while voices may be rendering out of that memory.
TEST(Timestretch, ScratchMemoryGrowsWhereNoVoiceRenders)
{
    ElementHarness h(playing(framed(sine(9600, 441.0))));
    ASSERT_TRUE(h.load(""));
    const VoicePool& pool = *h.pool.getVoicePool();
    ASSERT_GT(pool.getNumVoices(), 0);
    Module* element = ModuleFactory::create("FilterTimestretch", h.group(0));
    ASSERT_NE(element, nullptr);
    element->setDouble(FilterTimestretch::RowSpeed, 0.25);
    EXPECT_EQ(pool.getVoiceMemoryBytes(), 0);
    ParamValue insert{element, 0};
    h.group(0)->setParameter(Group::RowFilters, insert);
    EXPECT_EQ(pool.getVoiceMemoryBytes(), FilterTimestretch::memoryBytes);
    const Signal out = play(h);
    EXPECT_NEAR(extent(out, 0.5 * outputGain / std::sqrt(2.0)).length(), 2.0 * 9600.0, hopFrames);
}

// At speed 1 the output is the input's quadrature form (every component a quarter turn late),
// from the first frame on without a fade-in.
TEST(PhaseVoc, UnstretchedOutputIsTheQuadratureOfTheInput)
{
    const double hz = 441.0;
    Vocoder v(sine(48000, hz));
    v.run(60);
    const double steady = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(dB(rms(v.out, 0, 512) / steady), 0.0, levelToleranceDb) << "no fade-in";
    double withInput = 0.0, withQuadrature = 0.0, energy = 0.0;
    for (size_t i = 4096; i < 24576; ++i)
    {
        const double t = twoPi * hz * static_cast<double>(i) / rate;
        withInput += v.out[i] * 0.5 * std::sin(t);
        withQuadrature += v.out[i] * -0.5 * std::cos(t);
        energy += 0.25 * 0.5;
    }
    EXPECT_GT(withQuadrature / energy, 0.99);
    EXPECT_LT(std::fabs(withInput / energy), 0.05);
}

// The vocoder's own end: eight output hops whose reads all came back empty finish it; an end
// decay of 1 instead holds the last spectrum, and startFreeze holds it at once.
TEST(PhaseVoc, EndsAfterEightEmptyHopsOrHoldsItsLastSpectrum)
{
    {
        // 8192 frames: the ring's 2048 and one hop's read at the start, then one read per output
        // hop; the 13th read (hop 12) is the first empty one, and hop 19 the eighth.
        Vocoder v(sine(8192, 441.0));
        EXPECT_FALSE(v.run(100));
        EXPECT_EQ(v.delivered, 18);
        EXPECT_TRUE(v.voc->isFinished());
    }
    {
        Vocoder v(sine(8192, 441.0));
        v.voc->endDecayEnabled = true;
        v.voc->endDecay = 1.0f;
        EXPECT_TRUE(v.run(200));
        EXPECT_TRUE(v.voc->decaying);
        EXPECT_NEAR(dB(rms(v.out, v.out.size() - 4096, 4096) / (0.5 / std::sqrt(2.0))), 0.0,
                    levelToleranceDb);
    }
    {
        // An end decay above 1 would let the held spectrum grow without end: it is held at 1.
        Vocoder v(sine(96000, 441.0));
        v.run(20);
        v.voc->endDecay = 2.0f;
        v.voc->startFreeze();
        EXPECT_TRUE(v.voc->decaying);
        const size_t reads = v.input.at;
        EXPECT_TRUE(v.run(200));
        EXPECT_EQ(v.input.at, reads) << "a held spectrum reads no input";
        EXPECT_LT(rms(v.out, v.out.size() - 4096, 4096), 1.01 * rms(v.out, 20 * 512 - 4096, 4096));
    }
}

// Input no analysis can take poisons nothing after it: ten samples that are not a number, or
// one infinite sample, in a 440 Hz sine leave every output frame finite, and the note sounds on
// at its level; a constant 1e18 (whose energy a float cannot hold) comes out finite; input far
// below hearing, in denormal numbers, comes out as silence, and no output frame is denormal.
TEST(PhaseVoc, BadInputPoisonsNothingAfterIt)
{
    struct Case
    {
        const char* what;
        Signal x;
        double tailLevel; // rms of the output's last quarter; < 0: only finite
    };
    constexpr int frames = 49152 + 4096;
    const double sineLevel = 0.5 / std::sqrt(2.0);
    Signal notNumbers = sine(frames, 440.0), infinite = sine(frames, 440.0);
    for (int i = 0; i < 10; ++i)
        notNumbers[4000 + static_cast<size_t>(i)] = std::numeric_limits<float>::quiet_NaN();
    infinite[4000] = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"ten samples not a number", notNumbers, sineLevel},
        {"one infinite sample", infinite, sineLevel},
        {"a constant 1e18", Signal(frames, 1e18f), -1.0},
        {"a denormal constant", Signal(frames, 1e-40f), 0.0},
        {"a sine of denormal numbers", sine(frames, 440.0, 1e-39f), 0.0},
    };
    for (const Case& c : cases)
        for (float speed : {1.0f, 0.5f, 2.0f})
        {
            SCOPED_TRACE(::testing::Message() << c.what << " at speed " << speed);
            Vocoder v(c.x, speed);
            const auto wanted = static_cast<size_t>(49152 / speed);
            v.run(static_cast<int>(wanted / 512));
            ASSERT_EQ(v.out.size(), wanted);
            size_t nonFinite = 0, denormal = 0;
            for (float y : v.out)
            {
                nonFinite += std::isfinite(y) ? 0u : 1u;
                denormal += std::fpclassify(y) == FP_SUBNORMAL ? 1u : 0u;
            }
            EXPECT_EQ(nonFinite, 0u);
            EXPECT_EQ(denormal, 0u);
            const double tail = rms(v.out, wanted * 3 / 4, wanted / 4);
            if (c.tailLevel > 0.0)
            {
                EXPECT_NEAR(dB(tail / c.tailLevel), 0.0, levelToleranceDb) << "the note sounds on";
            }
            else if (c.tailLevel == 0.0)
            {
                EXPECT_EQ(tail, 0.0);
            }
        }
}

// DC and Nyquist have no quadrature form, and the window spreads each into its neighbouring
// bin: they keep their level (and sign) through the stretch all the same, mono and in both
// channels of a stereo sample.
TEST(PhaseVoc, DcAndNyquistKeepTheirLevel)
{
    constexpr int frames = 48000;
    struct Case
    {
        const char* what;
        float left, right; // levels; Nyquist alternates the sign
        bool nyquist;
        int channels;
    };
    for (const Case& c : {Case{"DC", 0.5f, 0.0f, false, 1}, Case{"Nyquist", 0.5f, 0.0f, true, 1},
                          Case{"stereo DC", 0.5f, -0.25f, false, 2}})
        for (float speed : {0.25f, 0.5f, 1.0f, 2.0f})
        {
            SCOPED_TRACE(::testing::Message() << c.what << " at speed " << speed);
            Signal x;
            for (int i = 0; i < frames; ++i)
            {
                const float sign = c.nyquist && (i & 1) != 0 ? -1.0f : 1.0f;
                x.push_back(sign * c.left);
                if (c.channels == 2)
                    x.push_back(sign * c.right);
            }
            Vocoder v(x, speed, c.channels);
            v.run(static_cast<int>(frames / speed / 512) - 8);
            // Away from the start and the end, each channel's mean (of the frames times the sign
            // they had) is its level.
            for (int ch = 0; ch < c.channels; ++ch)
            {
                double sum = 0.0;
                size_t n = 0;
                for (size_t i = 8192; i + 4096 < v.out.size() / c.channels; ++i, ++n)
                    sum += (c.nyquist && (i & 1) != 0 ? -1.0 : 1.0) * v.out[i * c.channels + ch];
                const double expected = ch == 0 ? c.left : c.right;
                EXPECT_NEAR(sum / static_cast<double>(n), expected, 0.01 * std::fabs(expected))
                    << "channel " << ch;
            }
        }
}

// A sample of length L at resulting speed s lasts L/s: the speed's schedule holds over the
// whole note, at any speed, with key tracking either way and with tempo tracking, and the
// onset handling leaves it in place. A sample that is one tone ends where the speed puts its
// end; a tone inside a sample (silence before and after) starts and ends where the speed puts
// its start and end, so that the beats of a loop stretched to the host's tempo land on time.
// Where a sound starts and ends is where its level first and last stands above half its
// steady level, and where its peaks first and last stand above a tenth of the loudest (the
// meters above); the tolerance is 0.5 % of the stretched length plus one hop. At 44.1 and at
// 96 kHz, whose window is twice as long in frames.
TEST(Timestretch, StretchedSampleKeepsTime)
{
    struct Case
    {
        const char* what;
        std::string rows;
        int key;
        double hostTempo;
        double toneSeconds, speed; // the resulting speed: output seconds = input seconds / speed
    };
    const std::string tempoTrack = "\"Tempo Track\": \"On\"";
    const Case cases[] = {
        {"speed 0.5", "\"Speed\": 0.25", 60, 120.0, 2.0, 0.5},
        {"speed 0.25", "\"Speed\": 0.125", 60, 120.0, 1.0, 0.25},
        {"speed 1/3", "\"Speed\": " + std::to_string(1.0 / 6.0), 60, 120.0, 2.0, 1.0 / 3.0},
        {"speed 2", "\"Speed\": 1.0", 60, 120.0, 2.0, 2.0},
        {"key an octave up", "", 72, 120.0, 2.0, 1.0},
        {"key an octave down", "", 48, 120.0, 2.0, 1.0},
        {"120 bpm material at 90 bpm", tempoTrack, 60, 90.0, 1.0, 0.75},
    };
    const double steady = 0.5 * outputGain / std::sqrt(2.0);
    for (float sampleRate : {44100.0f, 96000.0f})
        for (const Case& c : cases)
            for (bool inside : {false, true})
            {
                SCOPED_TRACE(::testing::Message() << c.what << (inside ? ", tone inside the sample" : "")
                                                  << " at " << sampleRate << " Hz");
                const int silence = static_cast<int>(0.1 * sampleRate);
                const int toneFrames = static_cast<int>(c.toneSeconds * sampleRate);
                Signal tone(static_cast<size_t>(toneFrames));
                for (int i = 0; i < toneFrames; ++i)
                    tone[static_cast<size_t>(i)] =
                        0.5f * static_cast<float>(std::sin(twoPi * 441.0 * i / sampleRate));
                ToneSetup t = playing(inside ? framed(tone, silence) : tone);
                t.sampleRate = sampleRate;
                t.renderRate = sampleRate;
                t.seconds = static_cast<double>(t.data.size()) / sampleRate;
                ElementHarness h(t);
                ASSERT_TRUE(h.load(stretch(c.rows)));
                h.group(0)->zoneAt(0)->setDouble(Zone::RowOrigTempo, 120.0);
                h.context.setTempo(c.hostTempo);
                const Signal out = play(h, c.key, 20000);
                ASSERT_EQ(h.activeVoices(), 0);

                const double from = inside ? silence / c.speed : 0.0;
                const double to = (inside ? silence + toneFrames : toneFrames) / c.speed;
                // Half a percent and a hop (512 frames at 44.1 kHz, the same time at 96 kHz).
                const double tolerance = 0.005 * (to - from) + PhaseVocShared::frameSizeFor(sampleRate) / 4;
                for (const Extent& e : {extent(out, steady), peakExtent(out, sampleRate)})
                {
                    if (inside)
                    {
                        EXPECT_NEAR(e.start, from, tolerance) << "start";
                    }
                    EXPECT_NEAR(e.end, to, tolerance) << "end";
                }
            }
}

namespace
{
// A sample of the demo content as its generator wrote it: its (mono) frames and their rate.
struct SampleFile
{
    Signal frames;
    float rate = 0.0f;
};
SampleFile demoSample(const std::string& name)
{
    VombrixEngine::ContentSample s;
    std::string error;
    SampleFile out;
    const std::string path = std::string(VOMBRIX_DEMO_DIR) + "/samples/" + name + ".wav";
    if (!VombrixEngine::VEContentWriter::sampleFromFile(path, name, s, error) || s.channels != 1 ||
        (s.format != 16 && s.format != 24))
    {
        ADD_FAILURE() << path << ": " << error;
        return out;
    }
    const int bytes = s.format / 8;
    const float scale = 1.0f / static_cast<float>(1 << (s.format - 1));
    out.rate = s.sampleRate;
    for (size_t i = 0; i + static_cast<size_t>(bytes) <= s.data.size(); i += static_cast<size_t>(bytes))
    {
        const auto* p = reinterpret_cast<const uint8_t*>(s.data.data()) + i;
        const int32_t v =
            bytes == 2
                ? static_cast<int16_t>(p[0] | (p[1] << 8))
                : static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
        out.frames.push_back(static_cast<float>(v) * scale);
    }
    return out;
}

// The attacks a listener hears, in seconds: where the level (RMS over 5 ms) rises through
// 12 dB below the loudest after it has fallen 24 dB below it (or at the start).
std::vector<double> attacks(const Signal& x, double sampleRate)
{
    const size_t window = static_cast<size_t>(0.005 * sampleRate), step = window / 4;
    double loudest = 0.0;
    for (size_t i = 0; i + window <= x.size(); i += step)
        loudest = std::max(loudest, rms(x, i, window));
    std::vector<double> at;
    bool quiet = true;
    for (size_t i = 0; i + window <= x.size(); i += step)
    {
        const double level = rms(x, i, window);
        if (quiet && level > loudest / 4.0)
        {
            at.push_back(static_cast<double>(i + window / 2) / sampleRate);
            quiet = false;
        }
        else if (level < loudest / 16.0)
            quiet = true;
    }
    return at;
}

// How far, in dB rms over 10 ms windows, a stretched render's level stands from the sample's
// own level read at t x speed (times the voice's output gain), over the windows where the
// sample stands within 40 dB of its loudest.
double levelDeviation(const Signal& out, const Signal& sample, double speed, double sampleRate)
{
    const size_t window = static_cast<size_t>(0.01 * sampleRate);
    auto levelAround = [window](const Signal& x, double centre)
    {
        const double from = std::max(0.0, centre - 0.5 * static_cast<double>(window));
        const auto begin = std::min(static_cast<size_t>(from), x.size());
        return rms(x, begin, std::min(window, x.size() - begin));
    };
    double loudest = 0.0;
    for (size_t i = 0; i + window <= sample.size(); i += window)
        loudest = std::max(loudest, rms(sample, i, window));
    double sum = 0.0;
    int counted = 0;
    for (double centre = 0.5 * static_cast<double>(window);
         centre * speed < static_cast<double>(sample.size()); centre += static_cast<double>(window))
    {
        const double reference = levelAround(sample, centre * speed);
        if (reference < 0.01 * loudest)
            continue;
        const double d = dB(levelAround(out, centre) / (outputGain * reference));
        sum += d * d;
        ++counted;
    }
    return counted > 0 ? std::sqrt(sum / counted) : 1e9;
}

using StretchFamily::energyAwayFromPartials;
using StretchFamily::strongestLineBetweenPartials;
using StretchFamily::tones;
} // namespace

// A stretched sample keeps its attacks, its body and its partials. Every attack sounds once,
// where the speed puts it, at every speed down to a twentieth: it passes through the analysis
// window one hop per hop, unstretched, at its place on the schedule, however long the stretch
// waits for that place. A bass drum keeps the sample's own level read at t x speed within 3 dB
// rms, although its pitch falls while each pair of analyses sounds more than once: the bins of
// its partial stay in step instead of cancelling each other. And a tone keeps its energy at its
// partials: over its steady part at most -26 dB of it lies more than 15 Hz from every partial,
// and no single line between them (or around them) stands above -25 dB of the strongest partial
// in any 100 ms, although the main lobes of a close chord's partials overlap in the analysis.
// The window follows the sample's rate, so a 96 kHz sample keeps its partials as a 48 kHz one
// does. A chord the window cannot hold apart so well keeps at least what the stretch gave it
// before it kept the bins of each peak in step (those figures, to 0.5 dB, stand in the table):
// a minor seventh, whose C and E-flat are two bins apart. (The tonal family below takes chords
// and stereo samples over rates, speeds and variants.)
// Samples: 16 bursts of 2 kHz, 5 ms long, 100 ms apart, at 44.1 and 96 kHz; two of the demo's
// bass drums, a fast fall in pitch and a slow one; 1.5 s tones: sines, a major third, major
// triads at 44.1, 48 and 96 kHz, a harmonic tone and the minor seventh.
// One test a sample, so that the samples' stretches run side by side.
class StretchedSample : public ::testing::TestWithParam<size_t>
{
};
constexpr size_t stretchedSamples = 12;

TEST_P(StretchedSample, KeepsItsAttacksItsBodyAndItsPartials)
{
    // Per speed of a case (or for all of them, when one is given): the most energy away from
    // the partials and the strongest line, in dB.
    struct Limit
    {
        double away = -26.0, line = -25.0;
    };
    struct Case
    {
        std::string what;
        SampleFile sample;
        std::vector<double> attackSeconds;
        bool body; // the level follows the sample's
        std::vector<double> speeds;
        std::vector<double> partials = {}; // Hz: the energy stays at them (the left channel's)
        std::vector<Limit> limits = {Limit{}};
        std::vector<double> rightPartials = {}; // a stereo sample's right channel
        std::vector<Limit> rightLimits = {};
    };
    auto burstsAt = [](double burstRate, std::vector<double>& starts)
    {
        SampleFile bursts{Signal(static_cast<size_t>(1.7 * burstRate), 0.0f), static_cast<float>(burstRate)};
        starts.clear();
        for (int b = 0; b < 16; ++b)
        {
            const double start = 0.05 + 0.1 * b;
            starts.push_back(start);
            const auto first = static_cast<size_t>(start * burstRate);
            for (size_t i = 0; i < static_cast<size_t>(0.005 * burstRate); ++i)
                bursts.frames[first + i] =
                    0.5f * static_cast<float>(std::sin(twoPi * 2000.0 * static_cast<double>(i) / burstRate));
        }
        return bursts;
    };
    std::vector<double> burstStarts;
    const SampleFile bursts = burstsAt(44100.0, burstStarts);
    const SampleFile fastBursts = burstsAt(96000.0, burstStarts);
    auto tone = [&](std::vector<double> hz, std::vector<double> levels, double toneRate = 48000.0) {
        return SampleFile{tones(hz, levels, 1.5, toneRate), static_cast<float>(toneRate)};
    };
    const std::vector<double> tonalSpeeds = {0.33, 0.5, 0.6, 1.5};
    const std::vector<double> triad = {261.63, 329.63, 392.0}, third = {261.63, 329.63};
    const std::vector<double> minorSeventh = {261.63, 311.13, 392.0, 466.16};
    std::vector<double> harmonics, harmonicLevels;
    for (int k = 1; k <= 10; ++k)
    {
        harmonics.push_back(220.0 * k);
        harmonicLevels.push_back(0.25 / k);
    }
    const Case cases[] = {
        {"bursts", bursts, burstStarts, false, {0.05, 0.1, 0.2, 0.25, 0.3, 0.32, 0.4, 0.5, 0.7, 0.9}},
        {"bursts at 96 kHz", fastBursts, burstStarts, false, {0.1, 0.25, 0.5, 0.9}},
        {"Analog Bass Drum 2",
         demoSample("Analog Bass Drum 2"),
         {0.0},
         true,
         {0.1, 0.25, 0.45, 0.55, 0.7, 0.9}},
        {"Electro Bass Drum 1",
         demoSample("Electro Bass Drum 1"),
         {0.0},
         true,
         {0.1, 0.25, 0.45, 0.55, 0.7, 0.9}},
        {"sine of 110 Hz", tone({110.0}, {0.5}), {0.0}, false, tonalSpeeds, {110.0}},
        {"sine of 441 Hz", tone({441.0}, {0.5}), {0.0}, false, tonalSpeeds, {441.0}},
        {"major third on C4", tone(third, {0.3, 0.3}), {0.0}, false, tonalSpeeds, third},
        {"major triad on C4", tone(triad, {0.2, 0.2, 0.2}), {0.0}, false, tonalSpeeds, triad},
        {"major triad on C4 at 44.1 kHz",
         tone(triad, {0.2, 0.2, 0.2}, 44100.0),
         {0.0},
         false,
         tonalSpeeds,
         triad},
        {"major triad on C4 at 96 kHz",
         tone(triad, {0.2, 0.2, 0.2}, 96000.0),
         {0.0},
         false,
         {0.25, 0.33, 0.5, 0.6, 0.75, 0.9, 1.1, 1.5, 2.0, 3.0, 4.0},
         triad},
        {"ten harmonics of 220 Hz", tone(harmonics, harmonicLevels), {0.0}, false, tonalSpeeds, harmonics},
        {"minor seventh on C4",
         tone(minorSeventh, {0.2, 0.2, 0.2, 0.2}),
         {0.0},
         false,
         {0.25, 0.33, 0.5, 0.6, 0.75, 0.9, 1.1, 1.5, 2.0, 3.0, 4.0},
         minorSeventh,
         {{-24.3, -10.5},
          {-20.5, -10.2},
          {-22.1, -12.8},
          {-23.4, -15.0},
          {-27.4, -16.8},
          {-28.8, -17.3},
          {-30.3, -21.9},
          {-21.2, -12.8},
          {-19.3, -11.8},
          {-21.5, -15.4},
          {-22.5, -17.0}}},
    };
    ASSERT_EQ(std::size(cases), stretchedSamples);
    for (const Case& c : std::span(cases).subspan(GetParam(), 1)) // this test's sample
        for (size_t s = 0; s < c.speeds.size(); ++s)
        {
            const double speed = c.speeds[s];
            SCOPED_TRACE(::testing::Message() << c.what << " at speed " << speed);
            const int channels = c.rightPartials.empty() ? 1 : 2;
            const size_t frames = c.sample.frames.size() / static_cast<size_t>(channels);
            ToneSetup t = playing(c.sample.frames, channels);
            t.sampleRate = c.sample.rate;
            t.renderRate = c.sample.rate;
            t.seconds = static_cast<double>(frames) / c.sample.rate;
            ElementHarness h(t);
            ASSERT_TRUE(h.load(stretch("\"Speed\": " + std::to_string(speed / 2.0))));
            // The voice ends after the sample and the vocoder's empty reads, a hop each.
            const double window = PhaseVocShared::frameSizeFor(c.sample.rate);
            const double hop = window / 4.0;
            const double stretchedFrames = static_cast<double>(frames) / speed +
                                           hop * (PhaseVoc::maxFailedHops + 4) / std::min(speed, 1.0);
            const Signal out = play(h, 60, static_cast<int>(stretchedFrames / ElementHarness::block));
            ASSERT_EQ(h.activeVoices(), 0);

            const std::vector<double> heard = attacks(out, c.sample.rate);
            EXPECT_EQ(heard.size(), c.attackSeconds.size()) << "every attack sounds once";
            // Where an onset lands is known to a hop and to the onset search's half block,
            // which the stretch magnifies: it places the passage from the block's centre.
            const double tolerance = (hop + window / 32.0 * (1.0 / speed - 1.0)) / c.sample.rate;
            for (size_t i = 0; heard.size() == c.attackSeconds.size() && i < heard.size(); ++i)
            {
                EXPECT_NEAR(heard[i], c.attackSeconds[i] / speed, tolerance) << "attack " << i;
            }
            if (c.body)
            {
                EXPECT_LT(levelDeviation(out, c.sample.frames, speed, c.sample.rate), 3.0);
            }
            // The steady part: the tone's 0.2 s to 1.3 s, where the speed puts them.
            const auto from = static_cast<size_t>(0.2 / speed * c.sample.rate);
            const auto to = static_cast<size_t>(1.3 / speed * c.sample.rate);
            auto keepsPartials = [&](const Signal& x, const std::vector<double>& partials,
                                     const std::vector<Limit>& limits, const char* side)
            {
                if (partials.empty())
                    return;
                SCOPED_TRACE(side);
                ASSERT_GE(x.size(), to);
                const Limit& limit = limits.size() == 1 ? limits[0] : limits[s];
                const double away = energyAwayFromPartials(x, from, to - from, partials, c.sample.rate);
                const double line = strongestLineBetweenPartials(x, from, to, partials, c.sample.rate);
                EXPECT_LE(away, limit.away);
                EXPECT_LE(line, limit.line);
            };
            keepsPartials(out, c.partials, c.limits, "left");
            keepsPartials(h.right(), c.rightPartials, c.rightLimits, "right");
        }
}

INSTANTIATE_TEST_SUITE_P(Timestretch, StretchedSample, ::testing::Range<size_t>(0, stretchedSamples));

namespace
{
// The tonal family (support/StretchFamily.h) through a vocoder on tables of its own, as the voice
// runs it: what a listener hears of each channel.
std::vector<StretchFamily::Heard> stretchAndHear(const StretchFamily::Sample& s, double speed,
                                                 double sampleRate)
{
    Vocoder v(s.frames, static_cast<float>(speed), s.channels, static_cast<float>(sampleRate));
    const double hops = static_cast<double>(s.frames.size()) / s.channels / speed / v.voc->hop() + 32.0;
    v.run(static_cast<int>(hops));
    std::vector<StretchFamily::Heard> heard;
    for (int c = 0; c < s.channels; ++c)
    {
        Signal channel(v.out.size() / static_cast<size_t>(s.channels));
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] = v.out[i * static_cast<size_t>(s.channels) + static_cast<size_t>(c)];
        heard.push_back(StretchFamily::hear(s, c, channel, speed, sampleRate));
    }
    return heard;
}

// The family's figures as earlier builds of the vocoder gave them, measured by the family's
// table tool (benchmarks/measure) built against those builds' vocoder: before it locked the bins
// of each peak to the peak (commit 62f84f9: the chords), and as it first locked them, with no
// rule for close partials or stereo (commit 6d936c2: other notes on each side). Both had a
// window of 2048 frames at every rate. Rows as the tool writes them.
struct Figures
{
    std::map<std::string, StretchFamily::Heard> rows;
    static std::string key(const std::string& name, double rate, double speed, const std::string& channel)
    {
        char text[256];
        std::snprintf(text, sizeof text, "%s\t%.0f\t%g\t%s", name.c_str(), rate, speed, channel.c_str());
        return text;
    }
    explicit Figures(const std::string& file)
    {
        std::ifstream in(std::string(VOMBRIX_FIXTURES) + "/timestretch/" + file);
        EXPECT_TRUE(in.good()) << file;
        std::string line;
        while (std::getline(in, line))
        {
            std::stringstream fields(line);
            std::string set, name, rate, speed, channel;
            StretchFamily::Heard h;
            std::getline(fields, set, '\t');
            std::getline(fields, name, '\t');
            std::getline(fields, rate, '\t');
            std::getline(fields, speed, '\t');
            std::getline(fields, channel, '\t');
            fields >> h.line >> h.away >> h.level >> h.wobble;
            rows[name + "\t" + rate + "\t" + speed + "\t" + channel] = h;
        }
    }
    const StretchFamily::Heard& at(const std::string& name, double rate, double speed,
                                   const std::string& channel) const
    {
        static const StretchFamily::Heard missing{1e9, 1e9, 1e9, 1e9};
        const auto found = rows.find(key(name, rate, speed, channel));
        EXPECT_NE(found, rows.end()) << key(name, rate, speed, channel);
        return found == rows.end() ? missing : found->second;
    }
};

// The rates and speeds the family runs at, and the minor seventh's variants. The sanitizer
// builds, many times slower, take a rate below 32 kHz, 32 kHz (the shortest window in time) and
// 48 kHz at a speed each side of one hop per hop and two far ones, and three of the variants;
// the release build takes the whole family. A stereo seventh's span, whose figures are told over
// its variants, takes half of them there, at 32 and 44.1 kHz.
struct FamilySpan
{
    std::vector<double> rates, speeds;
    std::vector<int> variants;
};
constexpr bool wholeFamily =
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif
FamilySpan familySpan()
{
    if (wholeFamily)
        return {{22050, 32000, 44100, 48000, 96000},
                {0.25, 0.5, 0.75, 0.9, 1, 1.1, 1.25, 1.5, 2, 3, 4},
                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
    return {{22050, 32000, 48000}, {0.25, 0.9, 1.1, 3}, {0, 4, 7}};
}
FamilySpan stereoSeventhSpan()
{
    if (wholeFamily)
        return {familySpan().rates, {0.25, 0.5, 0.75, 0.9, 1.1, 1.25, 1.5, 2, 3, 4}, {0, 2, 4, 6, 8}};
    return {{32000, 44100}, {0.25, 0.9, 1.5, 3}, {0, 2, 4, 6, 8}};
}

std::string channelName(const StretchFamily::Sample& s, int c)
{
    return s.channels == 1 ? "mono" : (c == 0 ? "left" : "right");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}
} // namespace

// A mono sound panned (the right side 0.6 times the left) or with its right side 0.5 ms late
// stretches as cleanly as when centred, at every rate and speed: each bin's two channels keep
// the relation they were analysed with and turn with the mid, so no false line stands above
// -25 dB of the strongest partial in any 100 ms of a major triad, and each channel keeps its
// level within 0.5 dB (and does not wobble by more than 0.5 dB from 100 ms to 100 ms).
TEST(PhaseVoc, PannedOrLateMonoSoundStretchesAsCleanlyAsCentred)
{
    using StretchFamily::Placement;
    const FamilySpan span = familySpan();
    for (double sampleRate : span.rates)
        for (double speed : span.speeds)
            for (Placement p : {Placement::centred, Placement::panned, Placement::delayed})
            {
                const StretchFamily::Sample s =
                    StretchFamily::chord("major triad", StretchFamily::majorTriad, 0.2, sampleRate, p);
                SCOPED_TRACE(::testing::Message()
                             << s.name << " at " << sampleRate << " Hz, speed " << speed);
                const std::vector<StretchFamily::Heard> heard = stretchAndHear(s, speed, sampleRate);
                for (int c = 0; c < 2; ++c)
                {
                    SCOPED_TRACE(channelName(s, c));
                    EXPECT_LE(heard[c].line, -25.0);
                    EXPECT_LE(std::fabs(heard[c].level), levelToleranceDb);
                    EXPECT_LE(heard[c].wobble, levelToleranceDb);
                }
            }
}

// A mono close chord stretches as cleanly as the same chord centred, from 32 kHz up: an A minor
// triad, whose A and C lie 1.8 bins apart at 48 and 96 kHz and 2.7 at 32 kHz, and its C and E
// three and four. The mono vocoder turns the share a bin holds of a close neighbour's partial
// with that neighbour, but only a peak that holds its partial alone gives such a share: one whose
// level, phase and frequency mix two partials gives a share that swings as they beat (at 48 kHz
// and speed 0.9 it once sounded a line 25 dB below the partials, 10 dB above the centred
// chord's). At every speed the mono chord's strongest false line stays within 1 dB of the
// centred one's (or 45 dB below the partials, as unstretched) and its level within 0.25 dB.
// (Below 32 kHz the centred chord comes out cleaner: its sides turn on their own only where they
// hold main lobes.)
TEST(PhaseVoc, MonoCloseChordStretchesAsCleanlyAsCentred)
{
    using StretchFamily::Placement;
    const FamilySpan span = familySpan();
    for (double sampleRate : span.rates)
        for (double speed : span.speeds)
        {
            if (sampleRate < 32000.0 || speed == 1.0)
                continue;
            SCOPED_TRACE(::testing::Message() << sampleRate << " Hz, speed " << speed);
            const StretchFamily::Heard mono = stretchAndHear(
                StretchFamily::chord("minor triad", StretchFamily::minorTriad, 0.2, sampleRate), speed,
                sampleRate)[0];
            const std::vector<StretchFamily::Heard> centred =
                stretchAndHear(StretchFamily::chord("minor triad", StretchFamily::minorTriad, 0.2, sampleRate,
                                                    Placement::centred),
                               speed, sampleRate);
            for (int c = 0; c < 2; ++c)
            {
                SCOPED_TRACE(c == 0 ? "left" : "right");
                EXPECT_LE(mono.line, std::max(centred[c].line, -45.0) + 1.0);
                EXPECT_NEAR(mono.level, centred[c].level, 0.25);
            }
        }
}

// A centred or panned close chord stretches as cleanly as the same chord mono: its bins follow the
// mid, and a bin between two close peaks turns its share of the other peak's partial with that peak
// in the mid and in the side alike (the side's share in the relation the side holds to the mid at
// that peak), where each channel's peak holds its partial alone and both channels read the same
// frequency there and in the bin. Without that share a centred or panned minor seventh at 32 kHz,
// whose C and E-flat lie three bins apart, kept at speeds 3 and 4 a line 4 dB above the mono one's.
// At every rate and speed, over the seventh's variants: the worst of each placement's strongest
// false lines stays within 2.5 dB of the worst of the mono variants' (a line 45 dB below the
// partials counts as 45 dB below), and each channel's level within 0.25 dB of the mono variant's.
TEST(PhaseVoc, CentredOrPannedCloseChordStretchesAsCleanlyAsMono)
{
    using StretchFamily::Placement;
    const FamilySpan span = familySpan();
    constexpr double cleanDb = -45.0;
    for (double sampleRate : span.rates)
        for (double speed : span.speeds)
        {
            if (speed == 1.0)
                continue;
            SCOPED_TRACE(::testing::Message() << sampleRate << " Hz, speed " << speed);
            double worstMono = cleanDb, worst[2] = {cleanDb, cleanDb};
            for (int v : span.variants)
            {
                const StretchFamily::Heard mono =
                    stretchAndHear(StretchFamily::seventhVariant(v, sampleRate), speed, sampleRate)[0];
                worstMono = std::max(worstMono, mono.line);
                const Placement placements[2] = {Placement::centred, Placement::panned};
                for (int p = 0; p < 2; ++p)
                {
                    const StretchFamily::Sample s =
                        StretchFamily::seventhVariant(v, sampleRate, placements[p]);
                    const std::vector<StretchFamily::Heard> heard = stretchAndHear(s, speed, sampleRate);
                    for (int c = 0; c < 2; ++c)
                    {
                        worst[p] = std::max(worst[p], heard[c].line);
                        EXPECT_NEAR(heard[c].level, mono.level, 0.25) << s.name << " " << channelName(s, c);
                    }
                }
            }
            EXPECT_LE(worst[0], worstMono + 2.5) << "centred";
            EXPECT_LE(worst[1], worstMono + 2.5) << "panned";
        }
}

// A close chord with one side slightly late (a minor seventh, the right side 0.5 ms behind)
// stretches as cleanly as the centred chord, over its variants of lead-in and level, at every
// speed of each rate: where both sides hold the same two partials in a bin, each side turns the
// mixture it holds on its own. (Where the C and E-flat lie two bins apart, at 44.1 kHz and
// above, the variants themselves land far apart, centred or not: which of them a stretch
// happens to hold well is luck, and the chord is told by its variants together.) At each speed,
// over the variants and the two channels: the median of how much stronger the late chord's
// strongest false line is than the centred one's stays within 2 dB, its worst line within 6 dB
// of the centred chord's worst, and its mean level within 0.25 dB of the centred chord's. A line
// more than 45 dB below the partials (as unstretched) counts as 45 dB below: how far past that a
// centred variant happens to land says nothing of the late one.
class LateCloseChord : public ::testing::TestWithParam<double>
{
};

TEST_P(LateCloseChord, StretchesAsCleanlyAsCentred)
{
    using StretchFamily::Placement;
    const double sampleRate = GetParam();
    const FamilySpan span = stereoSeventhSpan();
    for (double speed : span.speeds)
    {
        SCOPED_TRACE(::testing::Message() << sampleRate << " Hz, speed " << speed);
        std::vector<double> apart;
        double worstCentred = -300.0, worstLate = -300.0, levelCentred = 0.0, levelLate = 0.0;
        for (int v : span.variants)
        {
            const std::vector<StretchFamily::Heard> centred = stretchAndHear(
                StretchFamily::seventhVariant(v, sampleRate, Placement::centred), speed, sampleRate);
            const std::vector<StretchFamily::Heard> late = stretchAndHear(
                StretchFamily::seventhVariant(v, sampleRate, Placement::delayed), speed, sampleRate);
            for (int c = 0; c < 2; ++c)
            {
                constexpr double cleanDb = -45.0;
                apart.push_back(std::max(late[c].line, cleanDb) - std::max(centred[c].line, cleanDb));
                worstCentred = std::max(worstCentred, centred[c].line);
                worstLate = std::max(worstLate, late[c].line);
                levelLate += late[c].level;
                levelCentred += centred[c].level;
            }
        }
        const double channels = static_cast<double>(apart.size());
        EXPECT_LE(median(apart), 2.0);
        EXPECT_LE(worstLate, worstCentred + 6.0);
        EXPECT_NEAR(levelLate / channels, levelCentred / channels, 0.25);
    }
}

INSTANTIATE_TEST_SUITE_P(PhaseVoc, LateCloseChord, ::testing::ValuesIn(stereoSeventhSpan().rates),
                         [](const ::testing::TestParamInfo<double>& info)
                         { return std::to_string(static_cast<int>(info.param)) + "Hz"; });

// No chord stretches worse than before the bins were locked to their peaks, at any rate or speed
// (below 32 kHz the window stays at 2048 frames, as it was then): a major triad, and a minor
// seventh (whose C and E-flat lie two bins apart at 44.1 and 48 kHz) in variants of five
// lead-ins and two levels with their own phases. A bin that holds another partial than its
// peak's turns on its own, and a bin between two close peaks turns its share of the other peak's
// partial with that peak. Each chord's strongest false line stays within 3 dB of what the
// earlier vocoder gave it; a triad may instead lie at least 30 dB below the partials (5 dB under
// the -25 dB of a clean stretch), and a seventh variant that far down and no worse than the
// worst of its variants then (at 32 kHz and speeds 3 and 4, where its C and E-flat lie three
// bins apart, the variants once stood up to 11 dB worse than before the locking, 32 dB below
// the partials). A variant the earlier vocoder happened to stretch better than the middle one of
// its variants at that rate and speed is held to that middle figure: the luck of one lead-in is
// no measure of the stretch.
TEST(PhaseVoc, NoChordStretchesWorseThanWithoutPeakLocking)
{
    const Figures before("before-peak-locking.tsv");
    const FamilySpan span = familySpan();
    constexpr double toleranceDb = 3.0, cleanDb = -30.0;
    for (double sampleRate : span.rates)
        for (double speed : span.speeds)
        {
            SCOPED_TRACE(::testing::Message() << sampleRate << " Hz, speed " << speed);
            std::vector<StretchFamily::Sample> sevenths;
            std::vector<double> then;
            for (int v : span.variants)
            {
                sevenths.push_back(StretchFamily::seventhVariant(v, sampleRate));
                then.push_back(before.at(sevenths.back().name, sampleRate, speed, "mono").line);
            }
            const double middle = median(then);
            const double worstThen = *std::max_element(then.begin(), then.end());
            auto noWorse = [&](const StretchFamily::Sample& s, double earlier, double clean)
            {
                const double line = stretchAndHear(s, speed, sampleRate)[0].line;
                EXPECT_TRUE(line <= earlier + toleranceDb || line <= clean)
                    << s.name << ": " << line << " dB, before the locking " << earlier << " dB";
            };
            const StretchFamily::Sample triad =
                StretchFamily::chord("major triad", StretchFamily::majorTriad, 0.2, sampleRate);
            noWorse(triad, before.at(triad.name, sampleRate, speed, "mono").line, cleanDb);
            for (size_t i = 0; i < sevenths.size(); ++i)
                noWorse(sevenths[i], std::max(then[i], middle), std::min(cleanDb, worstThen));
        }
}

// At 32 kHz a minor seventh's C and E-flat lie three bins apart: the bin below the E-flat that
// belongs to it holds a fortieth of the C in the C's first side lobe, and at speeds 3 and 4,
// turned with the E-flat, that share once sounded a line near 37 dB below the partials in every
// variant, up to 8 dB worse than each variant gave before the locking (the lucky ones, whose
// figures then stood far below the others', most of all). Every variant of the ten, mono,
// centred, panned and with its right side late, each channel, within the fixtures' 3 dB of what
// the mono variant gave before the locking, at speed 4 too, where two mono variants (3.1 and 20.3
// ms lead-ins, -14 dB) once kept a line between the E-flat and the G, five bins apart, 4.4 and
// 3.1 dB above their figures then (48 dB below the partials), until the bins there that stand
// outside their own partial's main lobe turned the other's side lobe with it. Each channel's
// level within 0.5 dB of the sample's.
TEST(PhaseVoc, CloseSeventhAt32kHzStretchesFastNoWorseThanEachVariantBefore)
{
    using StretchFamily::Placement;
    const Figures before("before-peak-locking.tsv");
    constexpr double sampleRate = 32000.0;
    const struct
    {
        double speed, toleranceDb;
    } cases[] = {{3.0, 3.0}, {4.0, 3.0}};
    for (const auto& c : cases)
        for (int v = 0; v < StretchFamily::seventhVariants; ++v)
        {
            const double then = before.at(StretchFamily::seventhVariant(v, sampleRate).name, sampleRate, c.speed,
                                          "mono")
                                    .line;
            for (Placement placement : {Placement::mono, Placement::centred, Placement::panned, Placement::delayed})
            {
                const StretchFamily::Sample s = StretchFamily::seventhVariant(v, sampleRate, placement);
                SCOPED_TRACE(::testing::Message() << s.name << ", speed " << c.speed);
                const std::vector<StretchFamily::Heard> heard = stretchAndHear(s, c.speed, sampleRate);
                for (size_t ch = 0; ch < heard.size(); ++ch)
                {
                    EXPECT_LE(heard[ch].line, then + c.toleranceDb)
                        << channelName(s, static_cast<int>(ch)) << ", before the locking " << then << " dB";
                    EXPECT_LE(std::fabs(heard[ch].level), levelToleranceDb);
                }
            }
        }
}

// Other notes on each side (C major left, A minor right, whose mid holds both) stretch no worse
// than when the bins were first locked to their peaks: where the two sides hold different
// partials in one bin the bin stays with its peak, as it did then, and so does a bin where a side
// holds only the side lobes of partials further off (at 22.05 kHz the left's C, 2.3 bins above
// a bin that holds the right's A, reads folded back onto the A's frequency: turned on their own,
// both sides would sound a line 37 dB below the partials). Each channel's strongest false line
// within 1 dB of those figures (or 45 dB below the partials, as unstretched), its level no
// further from the sample's than 0.2 dB beyond, and its wobble over 100 ms no more than 0.4 dB
// beyond. At 96 kHz those figures are of a 2048-frame window, which held the chords less well.
TEST(PhaseVoc, OtherNotesOnEachSideStretchNoWorseThanFirstLocked)
{
    const Figures earlier("earlier-build.tsv");
    const FamilySpan span = familySpan();
    for (double sampleRate : span.rates)
        for (double speed : span.speeds)
        {
            const StretchFamily::Sample s = StretchFamily::twoChords(sampleRate);
            SCOPED_TRACE(::testing::Message() << sampleRate << " Hz, speed " << speed);
            const std::vector<StretchFamily::Heard> heard = stretchAndHear(s, speed, sampleRate);
            for (int c = 0; c < 2; ++c)
            {
                SCOPED_TRACE(channelName(s, c));
                const StretchFamily::Heard& then = earlier.at(s.name, sampleRate, speed, channelName(s, c));
                EXPECT_TRUE(heard[c].line <= then.line + 1.0 || heard[c].line <= -45.0)
                    << heard[c].line << " dB, then " << then.line << " dB";
                EXPECT_LE(std::fabs(heard[c].level), std::fabs(then.level) + 0.2);
                EXPECT_LE(heard[c].wobble, then.wobble + 0.4);
            }
        }
}

// The window: 2048 frames up to 64 kHz (never fewer below 32 kHz), the same time above.
TEST(PhaseVoc, WindowFollowsTheRateAboveAndHoldsBelow)
{
    const struct
    {
        float rate;
        int frames;
    } cases[] = {{8000.0f, 2048},  {11025.0f, 2048}, {22050.0f, 2048},  {32000.0f, 2048}, {44100.0f, 2048},
                 {64000.0f, 2048}, {96000.0f, 4096}, {192000.0f, 8192}, {384000.0f, 8192}};
    for (const auto& c : cases)
        EXPECT_EQ(PhaseVocShared::frameSizeFor(c.rate), c.frames) << c.rate;
}
