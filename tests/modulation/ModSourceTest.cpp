/*
 * Runs each kind of generator on its own and compares its output with the formulas for its times,
 * rates and curves. A ModSource holds the rows and what is derived from them, such as rate, count
 * and loop points, while a ModSrc plays it: preInit binds the two, startSegments begins, and every
 * update advances by a block given in seconds and in beats. Inputs stand for routed modulation and
 * are set before the update they should affect. The last tests cover changes while playing, the
 * release, and the shorter update that has to match the full one exactly.
 */
#include "modulation/FakeVoice.h"

#include "modulation/ModSourceADSR.h"
#include "modulation/ModSourceCustom.h"
#include "modulation/ModSourceLFO.h"
#include "modulation/ModSourceStepSeq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

namespace
{
// Envelope and LFO levels are compared to the laws within this.
constexpr float levelTolerance = 0.002f;
// Short blocks let times be read to the millisecond.
constexpr double fineBlock = 0.0005;

// Runs a started generator and returns its output at each requested time (seconds, ascending).
std::vector<float> sampleAt(ModSrc& g, const std::vector<double>& times, double block = fineBlock,
                            double beatsPerSecond = 2.0)
{
    std::vector<float> out;
    // Counted from this call, not from the start of the generator: a second call on the same
    // generator continues where the first one stopped, and its times begin at 0 again.
    double t = 0.0;
    for (double when : times)
    {
        // Half a block of slack keeps the rounding of the running sum from adding one block too
        // many.
        while (t + block * 0.5 < when)
        {
            // The second argument is the same span in beats. At the default of 2 beats per second,
            // which is 120 per minute, synced sources move two beats for each second.
            g.update(block, block * beatsPerSecond);
            t += block;
        }
        out.push_back(g.output());
    }
    return out;
}

// Keeps a generator together with the context it is given by pointer, so that both live equally
// long.
struct Started
{
    Context context;
    ModSrc g;
    // Whatever the start depends on, such as the sample clock or the number of inputs, has to be
    // set before this call. A test that needs an input in place between the two steps makes the
    // calls itself.
    void start(ModSource* source)
    {
        g.preInit(source, &context);
        g.startSegments();
    }
};

// Inverse of the rate law hz = exp(9.2103405 · row - 4.6051702). A row of 0.5 is 1 Hz, and 7 Hz
// needs about 0.711.
double lfoRateRow(double hz)
{
    return (std::log(hz) + 4.6051702) / 9.2103405;
}
// Inverse of the time law seconds = exp(7.45228 · row - 4.67969): 0.1 s needs a row of about
// 0.319. It is meant for times from 0.01 s, where row and seconds meet; below that the row itself
// is the time.
double timeRow(double seconds)
{
    return (std::log(seconds) + 4.67969) / 7.45228;
}
} // namespace

TEST(ModSource, EveryKindIsCreatedByItsTypeName)
{
    for (const char* name : {"ModSourceADSR", "ModSourceCustom", "ModSourceLFO", "ModSourceStepSeq"})
    {
        auto m = makeModule<Module>(name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_STREQ(m->getTypeName(), name);
        const Param* rows = m->getParameterList();
        EXPECT_STREQ(rows[1].name, "Name");
        EXPECT_STREQ(rows[2].name, "ModRoutings");
        EXPECT_NE(dynamic_cast<ModSource*>(m.get()), nullptr);
    }
    // A type name that is not known gives null, not a module of some default kind.
    EXPECT_EQ(ModuleFactory::create("ModSourceNoise", nullptr), nullptr);
}

TEST(ModSource, MusicalRatioReadsCommonFractions)
{
    const struct
    {
        // The whole part is kept and the rest moves to the nearest listed fraction, so 2.87
        // becomes 2.875 and both 0.37 and 0.38 become 0.375. The rest may also round up to the
        // next whole number, as 0.995 does.
        double in, out;
    } cases[] = {{0.37, 0.375}, {0.38, 0.375}, {0.33, 1.0 / 3.0}, {1.66, 1.0 + 2.0 / 3.0},
                 {0.12, 0.125}, {2.87, 2.875}, {0.17, 1.0 / 6.0}, {0.83, 5.0 / 6.0},
                 {0.5, 0.5},    {3.25, 3.25},  {0.63, 0.625},     {0.995, 1.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(ModSource::musicalRatio(c.in), c.out, 1e-12) << c.in;
}

TEST(ModSource, CurveShapeLaw)
{
    const struct
    {
        // The values fit -5.3 · tan(1.25 · shape) with the shape held to -1..1: 0.5 gives about
        // -3.824, and 5 gives the same as 1. A shape of 0 gives a tiny curve instead of 0, because
        // (exp(c · x) - 1) / (exp(c) - 1) would be 0 / 0 for c = 0.
        double shape, curve;
    } cases[] = {{0.0, 0.001},   {0.5, -3.8241}, {-0.5, 3.8241},
                 {1.0, -15.951}, {5.0, -15.951}, {-9.0, 15.951}};
    for (const auto& c : cases)
    {
        ModCurve m;
        m.setShape(c.shape);
        EXPECT_NEAR(m.curve, c.curve, 1e-3) << c.shape;
    }
}

TEST(ModSourceADSR, DefaultEnvelopeRisesAtOnceAndDecaysToSilence)
{
    auto adsr = makeModule<ModSourceADSR>("ModSourceADSR");
    Started s;
    s.start(adsr.get());
    EXPECT_EQ(s.g.output(), 0.0f);
    EXPECT_TRUE(adsr->loopFromCurrent);

    // Attack and hold take no time; the decay of 0.3854 s with curve -3.82 follows at once.
    const double decay = std::exp(7.45228 * 0.5 - 4.67969);
    EXPECT_NEAR(decay, 0.3854, 1e-4);
    // One block in, the level is already near 1 because the decay has begun. Half way, a curve of
    // -3.82 has covered 0.871 of the fall, which leaves 0.1288.
    const auto v = sampleAt(s.g, {fineBlock, decay / 2, decay - 0.002});
    EXPECT_GT(v[0], 0.98f);
    EXPECT_NEAR(v[1], 0.1288f, levelTolerance);
    EXPECT_LT(v[2], 0.001f);
    EXPECT_FALSE(s.g.isFinished());
    // Continues from 2 ms before the end of the decay, so 4 ms more carry it past the end. With a
    // sustain of 0 there is nothing to hold and the generator finishes without a release.
    const auto after = sampleAt(s.g, {0.004});
    EXPECT_EQ(after[0], 0.0f);
    EXPECT_TRUE(s.g.isFinished());
}

TEST(ModSourceADSR, TimesCurvesAndSustainFollowTheirLaws)
{
    // Attack, hold and decay end at 0.1, 0.3 and 0.6 s, which the times in the table below rely
    // on.
    auto adsr = makeModule<ModSourceADSR>("ModSourceADSR");
    adsr->setDouble(ModSourceADSR::RowAttack, timeRow(0.1));
    adsr->setDouble(ModSourceADSR::RowHold, timeRow(0.2));
    adsr->setDouble(ModSourceADSR::RowDecay, timeRow(0.3));
    // A curve of 0 makes the decay straight, so the level half way is the plain middle: 1 - 0.875
    // / 2 = 0.5625.
    adsr->setDouble(ModSourceADSR::RowDecayCurve, 0.0);
    adsr->setDouble(ModSourceADSR::RowSustain, 0.5); // 0.5³ = 0.125
    adsr->setDouble(ModSourceADSR::RowRelease, timeRow(0.05));
    Started s;
    s.start(adsr.get());

    const struct
    {
        double t;
        float value;
    } path[] = {
        {0.05, 0.5f},           // straight attack half way
        {0.1, 1.0f},            // attack done
        {0.2, 1.0f},            // holding
        {0.45, 1.0f - 0.4375f}, // half the straight decay from 1 to 0.125
        {0.6, 0.125f},          // decay done
        {5.0, 0.125f},          // sustains without a note-off
    };
    std::vector<double> times;
    for (const auto& p : path)
        times.push_back(p.t);
    const auto v = sampleAt(s.g, times);
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_NEAR(v[i], path[i].value, levelTolerance) << "at " << path[i].t << " s";
    EXPECT_FALSE(s.g.isFinished());

    // Release, as the voice enters it: from the current value to 0 in twice the release time.
    s.g.setSegmentPosition(0.0);
    // loopEnd is the index of the first segment after the loop, here the release. The position is
    // set back first so that the release begins at its start and not part of the way in.
    s.g.setStep(adsr->loopEnd, true);
    const auto r = sampleAt(s.g, {0.001, 0.099});
    EXPECT_GT(r[0], 0.05f);
    EXPECT_LT(r[1], 0.001f);
    EXPECT_FALSE(s.g.isFinished());
    // 0.099 + 0.002 = 0.101 s, just past the 0.1 s that the release lasts.
    const auto end = sampleAt(s.g, {0.002});
    EXPECT_EQ(end[0], 0.0f);
    EXPECT_TRUE(s.g.isFinished());
}

// A held sustain is its level bit for bit, block after block and across the restarts of its
// sustain segment: a flat segment gives its start level as it is.
TEST(ModSourceADSR, HeldSustainStaysExactlyAtItsLevel)
{
    auto adsr = makeModule<ModSourceADSR>("ModSourceADSR");
    adsr->setDouble(ModSourceADSR::RowAttack, 0.0);
    adsr->setDouble(ModSourceADSR::RowDecay, timeRow(0.2));
    adsr->setDouble(ModSourceADSR::RowSustain, 0.7);
    Started s;
    s.start(adsr.get());
    const double block = 64.0 / 48000.0;
    // 300 blocks are 0.4 s, well past the decay of 0.2 s, so the level read next is the sustain.
    for (int b = 0; b < 300; ++b)
        s.g.update(block, block * 2.0);
    const float held = s.g.output();
    EXPECT_NEAR(held, 0.343f, levelTolerance); // 0.7³
    for (int b = 0; b < 3000; ++b)
    {
        s.g.update(block, block * 2.0);
        // Compared without a tolerance on purpose: a rounding error of one bit per block or per
        // restart would show up here within the 4 s.
        ASSERT_EQ(s.g.output(), held) << "block " << b;
    }
}

TEST(ModSourceADSR, SustainFollowsAModulatedLevel)
{
    auto adsr = makeModule<ModSourceADSR>("ModSourceADSR");
    adsr->setDouble(ModSourceADSR::RowSustain, 0.5);
    Started s;
    // Inputs leave out "Intensity", so input k belongs to destination k + 1: 0 is the rate and 4
    // the sustain.
    s.g.setInputCount(5); // Rate, Attack, Hold, Decay, Sustain
    s.start(adsr.get());
    std::vector<double> times;
    double t = 0.0;
    for (int i = 0; i < 4000; ++i)
    {
        s.g.setInput(4, 0.25f); // a routing adding 0.25 to the sustain level every block
        s.g.update(fineBlock, fineBlock * 2);
        t += fineBlock;
    }
    // The input is added after the sustain is cubed: 0.5³ + 0.25 = 0.375. Added before, it would
    // give 0.75³ = 0.42. The run of 2 s is far longer than the default decay.
    EXPECT_NEAR(s.g.output(), 0.375f, levelTolerance);
}

TEST(ModSourceADSR, TimeModulationScalesTheSegmentTime)
{
    const struct
    {
        double attack;  // seconds
        float input;    // routed amount into "Attack"
        // An input scales the time by exp(7.45228 · input), the same as moving the row by that
        // amount: 0.25 makes it 6.44 times as long, so half way moves from 0.05 to 0.322 s.
        double halfWay; // when the straight attack is at 0.5
    } cases[] = {
        {0.1, 0.0f, 0.05},
        {0.1, 0.25f, 0.05 * std::exp(7.45228 * 0.25)},
        {0.1, -0.1f, 0.05 * std::exp(-0.745228)},
        {0.005, 0.0f, 0.0025},     // short times stay as they are without modulation
        {0.005, 0.0001f, 0.00256}, // and move smoothly with a little
    };
    for (const auto& c : cases)
    {
        auto adsr = makeModule<ModSourceADSR>("ModSourceADSR");
        // Below 0.01 the row is the time in seconds, so 0.005 is written without conversion.
        adsr->setDouble(ModSourceADSR::RowAttack, c.attack >= 0.01 ? timeRow(c.attack) : c.attack);
        Started s;
        s.g.setInputCount(2);
        s.g.preInit(adsr.get(), &s.context);
        // The input has to be there after preInit and before startSegments, because the first
        // segment starts with the modulated time.
        s.g.setInput(1, c.input);
        s.g.startSegments();
        // A block of 0.5 ms is a tenth of a 5 ms attack, far too coarse for a tolerance of 0.01.
        // With 10 µs the half way point is 250 blocks in.
        const double block = c.attack >= 0.01 ? fineBlock : 0.00001;
        const auto v = sampleAt(s.g, {c.halfWay}, block);
        EXPECT_NEAR(v[0], 0.5f, 0.01f) << c.attack << " s with " << c.input;
    }
}

TEST(ModSourceLFO, SquareAndUnipolarLevels)
{
    const struct
    {
        int unipolar;
        float high, low;
    } cases[] = {{0, 1.0f, -1.0f}, {1, 1.0f, 0.0f}};
    for (const auto& c : cases)
    {
        auto lfo = makeModule<ModSourceLFO>("ModSourceLFO");
        lfo->setInt(ModSourceLFO::RowWave, ModSourceLFO::Square);
        lfo->setInt(ModSourceLFO::RowUnipolar, c.unipolar);
        EXPECT_NEAR(lfo->rate, 1.0, 1e-6); // "Rate" 0.5 is 1 Hz
        Started s;
        s.start(lfo.get());
        // At 1 Hz the square flips at 0.5, 1.0 and 1.5 s. The samples keep 0.05 s away from those
        // points, so the levels can be compared exactly.
        const auto v = sampleAt(s.g, {0.1, 0.45, 0.55, 0.95, 1.05, 1.45, 1.55});
        const float want[] = {c.high, c.high, c.low, c.low, c.high, c.high, c.low};
        for (size_t i = 0; i < v.size(); ++i)
            EXPECT_EQ(v[i], want[i]) << "sample " << i << " unipolar " << c.unipolar;
    }
}

TEST(ModSourceLFO, SineRunsAtItsRateWithItsPhase)
{
    const double rates[] = {0.25, 2.0, 7.0};
    for (double hz : rates)
    {
        auto lfo = makeModule<ModSourceLFO>("ModSourceLFO");
        lfo->setDouble(ModSourceLFO::RowRate, lfoRateRow(hz));
        Started s;
        s.start(lfo.get());
        const double seconds = 8.0;
        int crossings = 0;
        float previous = s.g.output();
        float peak = 0.0f;
        for (double t = 0.0; t < seconds; t += fineBlock)
        {
            s.g.update(fineBlock, fineBlock * 2);
            // Counts passes from below 0 upwards. The start at 0 is not one of them, so each
            // finished cycle counts once: 7 Hz for 8 s gives 56.
            if (previous < 0.0f && s.g.output() >= 0.0f)
                ++crossings;
            previous = s.g.output();
            peak = std::max(peak, std::fabs(previous));
        }
        EXPECT_EQ(crossings, static_cast<int>(hz * seconds)) << hz << " Hz";
        EXPECT_NEAR(peak, 1.0f, levelTolerance);

        Started q;
        q.start(lfo.get());
        // The block is a fixed part of the cycle, 10000 blocks each, so the quarter points are met
        // equally well at every rate.
        const auto v = sampleAt(q.g, {0.25 / hz, 0.5 / hz, 0.75 / hz}, 0.0001 / hz);
        EXPECT_NEAR(v[0], 1.0f, 0.01f);
        EXPECT_NEAR(v[1], 0.0f, 0.01f);
        EXPECT_NEAR(v[2], -1.0f, 0.01f);
    }
}

TEST(ModSourceLFO, SyncedRateIsReadAsMusicalBeats)
{
    auto lfo = makeModule<ModSourceLFO>("ModSourceLFO");
    lfo->setInt(ModSourceLFO::RowWave, ModSourceLFO::Square);
    lfo->setInt(ModSourceLFO::RowSync, 1);
    lfo->setDouble(ModSourceLFO::RowRate, lfoRateRow(0.37)); // reads 0.37 beats: 3/8
    // The row stands for the length of a cycle in beats, and rate is its inverse: 1 / 0.375 =
    // 2.667 cycles per beat.
    EXPECT_NEAR(lfo->rate, 1.0 / 0.375, 1e-9);

    Started s;
    s.start(lfo.get());
    // At 120 beats per minute a cycle of 0.375 beats lasts 0.1875 s; the square flips half way.
    const double block = 0.0001;
    // -1 marks an edge that has not been seen. If one never comes, the loop still ends at 0.5 s
    // and the checks below fail on the -1.
    double t = 0.0, firstLow = -1.0, nextHigh = -1.0;
    float previous = s.g.output();
    while (t < 0.5 && nextHigh < 0.0)
    {
        s.g.update(block, block * 2.0);
        t += block;
        if (previous > 0.0f && s.g.output() < 0.0f && firstLow < 0.0)
            firstLow = t;
        if (previous < 0.0f && s.g.output() > 0.0f)
            nextHigh = t;
        previous = s.g.output();
    }
    // An edge is noticed only at the end of a block, hence a tolerance of two blocks.
    EXPECT_NEAR(firstLow, 0.09375, 2 * block);
    EXPECT_NEAR(nextHigh, 0.1875, 2 * block);
}

TEST(ModSourceLFO, StartPhaseAndFreeRunningPhase)
{
    const struct
    {
        int wave;
        double startPhase; // fraction of the cycle
        int retrigger;
        // Matters when retrigger is off: the phase then follows the running clock, not the note.
        // At 44100 samples per second, 48510 is 1.1 s, which is 0.1 into the second cycle and so
        // still high.
        int sampleClock;
        float first;
    } cases[] = {
        {ModSourceLFO::Sine, 0.25, 1, 0, 1.0f},
        {ModSourceLFO::Sine, 0.5, 1, 0, 0.0f},
        {ModSourceLFO::Triangle, 0.75, 1, 0, -1.0f},
        {ModSourceLFO::Square, 0.0, 0, 26460, -1.0f}, // 0.6 s into a 1 Hz cycle
        {ModSourceLFO::Square, 0.0, 0, 44100 + 4410, 1.0f},
        {ModSourceLFO::Saw, 0.0, 0, 11025, 0.5f}, // a quarter down from 1 to -1
    };
    for (const auto& c : cases)
    {
        auto lfo = makeModule<ModSourceLFO>("ModSourceLFO");
        lfo->setInt(ModSourceLFO::RowWave, c.wave);
        lfo->setDouble(ModSourceLFO::RowStartPhase, c.startPhase);
        lfo->setInt(ModSourceLFO::RowRetrigger, c.retrigger);
        Started s;
        // Set before start, because the phase is worked out from the clock there.
        s.context.sampleClock = c.sampleClock;
        s.start(lfo.get());
        s.g.update(0.0, 0.0); // the voice's first modulation step at note start
        EXPECT_NEAR(s.g.output(), c.first, 0.01f) << "wave " << c.wave << " phase " << c.startPhase;
    }
}

TEST(ModSourceLFO, WaveOutOfRangeIsHeldToTheChoices)
{
    const struct
    {
        int set, stored;
    } cases[] = {{12, ModSourceLFO::SawExp}, {-3, ModSourceLFO::Sine}, {3, ModSourceLFO::Saw}};
    for (const auto& c : cases)
    {
        auto lfo = makeModule<ModSourceLFO>("ModSourceLFO");
        lfo->setInt(ModSourceLFO::RowWave, c.set);
        EXPECT_EQ(lfo->getInt(ModSourceLFO::RowWave), c.stored);
        Started s;
        s.start(lfo.get());
        // 2000 blocks of 0.5 ms make 1 s, a full cycle at the default rate, so the whole shape is
        // covered.
        for (int i = 0; i < 2000; ++i)
        {
            s.g.update(fineBlock, fineBlock * 2);
            ASSERT_TRUE(std::isfinite(s.g.output()));
            ASSERT_LE(std::fabs(s.g.output()), 1.0f + levelTolerance);
        }
    }
}

TEST(ModSourceLFO, RandomHoldsOneLevelPerCycleAndDriftGlides)
{
    const struct
    {
        int wave, unipolar;
        float low, high;
    } cases[] = {{ModSourceLFO::Random, 0, -1.0f, 1.0f},
                 {ModSourceLFO::Random, 1, 0.0f, 1.0f},
                 {ModSourceLFO::Drift, 0, -1.0f, 1.0f}};
    for (const auto& c : cases)
    {
        auto lfo = makeModule<ModSourceLFO>("ModSourceLFO");
        lfo->setInt(ModSourceLFO::RowWave, c.wave);
        lfo->setInt(ModSourceLFO::RowUnipolar, c.unipolar);
        Started s;
        s.start(lfo.get());
        std::set<float> levels;
        float previous = s.g.output();
        float largestStep = 0.0f;
        const double block = 0.001;
        for (int cycle = 0; cycle < 20; ++cycle)
        {
            std::set<float> inCycle;
            // 1000 blocks of 1 ms are one cycle at the default rate of 1 Hz.
            for (int i = 0; i < 1000; ++i)
            {
                s.g.update(block, block * 2);
                const float v = s.g.output();
                ASSERT_GE(v, c.low);
                ASSERT_LE(v, c.high);
                // The first and last two blocks of a cycle are left out, since rounding may shift
                // the change of level by a block and mix two levels.
                if (i > 1 && i < 998)
                    inCycle.insert(v);
                largestStep = std::max(largestStep, std::fabs(v - previous));
                previous = v;
            }
            if (c.wave == ModSourceLFO::Random)
            {
                EXPECT_EQ(inCycle.size(), 1u) << "cycle " << cycle;
            }
            levels.insert(*inCycle.begin());
        }
        // Twenty cycles have to bring more than ten different levels, so neither a constant nor a
        // short repeating pattern passes.
        EXPECT_GT(levels.size(), 10u);
        if (c.wave == ModSourceLFO::Drift)
        {
            EXPECT_LT(largestStep, 0.05f); // glides, never jumps
        }
    }
}

TEST(ModSourceStepSeq, StepsHoldTheirLevelsInTimeWithTheSong)
{
    auto seq = makeModule<ModSourceStepSeq>("ModSourceStepSeq");
    seq->setInt(ModSourceStepSeq::RowSteps, 4);
    // Levels are divided by 12: -6 gives -0.5 and 3 gives 0.25. The fifth value lies beyond the
    // four steps and would show as 0.75 if it were played.
    const double steps[] = {12, -6, 3, 0, 9};
    for (int k = 0; k < 5; ++k)
        seq->setDouble(ModSourceStepSeq::RowSequence, steps[k], k);
    EXPECT_NEAR(seq->rate, 2.0, 1e-12); // "Rate" 0.25: half a beat per step

    Started s;
    s.start(seq.get());
    // 120 beats per minute: a step lasts 0.25 s; the fifth step is not played.
    const auto v = sampleAt(s.g, {0.125, 0.375, 0.625, 0.875, 1.125, 1.375, 2.125});
    // 1.125 s is in the fifth step slot, so the sequence has wrapped to its first level; 2.125 s
    // is in the ninth, after two full rounds.
    const float want[] = {1.0f, -0.5f, 0.25f, 0.0f, 1.0f, -0.5f, 1.0f};
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_NEAR(v[i], want[i], 1e-6f) << "sample " << i;
}

TEST(ModSourceStepSeq, RateLawAndStepBounds)
{
    const struct
    {
        // The length of a step is 0.125 · 256^row beats, with the row held to 0..1: 0.25 gives
        // 0.125 · 4 = 0.5, and 7 gives the same 32 as 1.
        double row, beats;
    } rates[] = {{0.0, 0.125}, {0.25, 0.5}, {0.5, 2.0}, {1.0, 32.0}, {7.0, 32.0}, {-1.0, 0.125}};
    for (const auto& c : rates)
    {
        auto seq = makeModule<ModSourceStepSeq>("ModSourceStepSeq");
        seq->setDouble(ModSourceStepSeq::RowRate, c.row);
        EXPECT_NEAR(1.0 / seq->rate, c.beats, 1e-9) << c.row;
    }
    const struct
    {
        int set, count;
    } counts[] = {{0, 1}, {99, 32}, {-5, 1}, {7, 7}};
    for (const auto& c : counts)
    {
        auto seq = makeModule<ModSourceStepSeq>("ModSourceStepSeq");
        seq->setInt(ModSourceStepSeq::RowSteps, c.set);
        EXPECT_EQ(seq->count, c.count);
        EXPECT_EQ(seq->getInt(ModSourceStepSeq::RowSteps), c.count);
        Started s;
        s.start(seq.get());
        // The output is not checked; the point is to run past the end of the sequence for each
        // count. At half a beat per step, 40 s are 160 steps, or five rounds of the longest
        // sequence.
        sampleAt(s.g, {40.0}, 0.01);
    }
}

TEST(ModSourceCustom, DefaultCurveRisesFallsToItsLoopAndReleases)
{
    auto custom = makeModule<ModSourceCustom>("ModSourceCustom");
    EXPECT_EQ(custom->count, 3);
    EXPECT_EQ(custom->loopStart, 1);
    EXPECT_EQ(custom->loopEnd, 2);
    EXPECT_TRUE(custom->loopFromCurrent);
    Started s;
    s.start(custom.get());
    EXPECT_EQ(s.g.output(), 0.0f);
    const auto v = sampleAt(s.g, {0.125, 0.25, 3.0});
    EXPECT_NEAR(v[0], 0.4988f, levelTolerance); // curve 0.01 is nearly straight
    EXPECT_NEAR(v[1], 1.0f, levelTolerance);
    EXPECT_NEAR(v[2], 0.5f, levelTolerance); // the loop settles on its level
    s.g.setSegmentPosition(0.0);
    // Enters the release by hand: the position is back at 0, and loopEnd is the segment after the
    // loop. That segment lasts 0.5 s, so 0.501 s below is just past its end.
    s.g.setStep(custom->loopEnd, true);
    const auto r = sampleAt(s.g, {0.25, 0.501});
    EXPECT_GT(r[0], 0.0f);
    EXPECT_LT(r[0], 0.05f);
    EXPECT_EQ(r[1], 0.0f);
    EXPECT_TRUE(s.g.isFinished());
}

TEST(ModSourceCustom, LoopPastTheEndAndLoopStartPastTheEnd)
{
    // Two held steps of 0.1 s: 0 then 1. A loop end past the list loops through its end.
    const double through[] = {2, 0, 5, 0, 0.1, 0, 1, 0.1, 0, 0, 0, 0};
    auto custom = makeModule<ModSourceCustom>("ModSourceCustom");
    // The row is one flat array: count, loop start and loop end, then a level, time and curve for
    // each record. Here the loop runs from 0 to 5 although there are only two records.
    for (int k = 0; k < 12; ++k)
        custom->setDouble(ModSourceCustom::RowCurve, through[k], k);
    Started s;
    s.start(custom.get());
    // The two steps take 0.2 s together and then repeat, so 1.05 s falls in the eleventh step,
    // which is the first level again.
    const auto v = sampleAt(s.g, {0.05, 0.15, 0.25, 0.35, 1.05, 1.15});
    const float want[] = {0, 1, 0, 1, 0, 1};
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(v[i], want[i]) << "sample " << i;
    EXPECT_FALSE(s.g.isFinished());

    custom->setDouble(ModSourceCustom::RowCurve, 3, 1); // loop start past the end: it just ends
    // A fresh generator, since the one above is still looping. Without a loop to enter, the two
    // steps end after 0.2 s.
    Started e;
    e.start(custom.get());
    const auto w = sampleAt(e.g, {0.25});
    EXPECT_TRUE(e.g.isFinished());
    EXPECT_EQ(w[0], 0.0f);
}

TEST(ModSourceCustom, CountsAndLoopPointsNeverReachPastTheRecords)
{
    const struct
    {
        double count, loopStart, loopEnd;
        // The count is held to 0..16, the number of records. The loop points are only kept from
        // going below 0 or above 1000, so they may lie past the count, and the generator has to
        // cope with that while it plays.
        int wantCount, wantStart, wantEnd;
    } cases[] = {
        {1000, 2, 9, 16, 2, 9},
        {17, 1e300, -4, 16, 1000, 0},
        {-3, -1, 1, 0, 0, 1},
        {16, 15, 16, 16, 15, 16},
    };
    for (const auto& c : cases)
    {
        auto custom = makeModule<ModSourceCustom>("ModSourceCustom");
        custom->setDouble(ModSourceCustom::RowCurve, c.count, 0);
        custom->setDouble(ModSourceCustom::RowCurve, c.loopStart, 1);
        custom->setDouble(ModSourceCustom::RowCurve, c.loopEnd, 2);
        EXPECT_EQ(custom->count, c.wantCount);
        EXPECT_EQ(custom->loopStart, c.wantStart);
        EXPECT_EQ(custom->loopEnd, c.wantEnd);
        Started s;
        s.start(custom.get());
        for (int i = 0; i < 500; ++i)
        {
            s.g.update(0.01, 0.02);
            ASSERT_TRUE(std::isfinite(s.g.output()));
        }
    }
}

TEST(ModSourceCustom, WildRecordsStayFinite)
{
    // Records as broken text can carry them: huge levels and curves, negative and huge times,
    // all segments of zero time in a loop.
    const double wild[][12] = {
        {3, 0, 3, 1e300, 1e-300, 1e300, -1e300, 1e300, -1e300, 5, -1, 1e300},
        {3, 0, 3, 1, 0, 0, -1, 0, 0, 1, 0, 0},
        {2, 0, 7, 0.5, 0, 700, -0.5, 0, -700, 0, 0, 0},
        {4, 1, 3, 0, 0.001, 60, 1, 1e-9, -60, 0, 1e9, 1},
    };
    for (const auto& w : wild)
    {
        auto custom = makeModule<ModSourceCustom>("ModSourceCustom");
        for (int k = 0; k < 12; ++k)
            custom->setDouble(ModSourceCustom::RowCurve, w[k], k);
        Started s;
        // One input for the rate and one for each level and time of four records.
        s.g.setInputCount(9);
        s.start(custom.get());
        // A loop whose segments all last no time must not keep one update going forever; reaching
        // the end of these blocks is part of the test.
        for (int i = 0; i < 300; ++i)
        {
            // The inputs jump between a huge positive and a negative value, so extreme modulation
            // meets the extreme records.
            for (int k = 0; k < 9; ++k)
                s.g.setInput(k, i % 7 == 0 ? 1e30f : -3.0f);
            s.g.update(0.01, 0.02);
            ASSERT_TRUE(std::isfinite(s.g.output())) << "block " << i;
        }
    }
}

TEST(ModSource, SyncChangeRestartsAndKeepsItsModulation)
{
    auto lfo = makeModule<ModSourceLFO>("ModSourceLFO");
    lfo->setInt(ModSourceLFO::RowWave, ModSourceLFO::Square);
    lfo->setInt(ModSourceLFO::RowSync, 1); // "Rate" 0.5 reads 1 beat: 2 Hz at 120 bpm
    // A constant routed to "Rate" by log10(2) doubles it.
    ModRouting rate(lfo.get());
    rate.setInt(ModRouting::RowSource, ModRouting::Constant);
    rate.setInt(ModRouting::RowDest, 1);
    // The depth is squared to get the factor, so the root is taken here: the factor is log10(2) =
    // 0.301, and the rate is multiplied by 10^0.301 = 2. The period drops from 0.5 to 0.25 s.
    rate.setDouble(ModRouting::RowDepth, std::sqrt(std::log10(2.0)));

    ModHarness h;
    ModSrc& g = h.addGenerator(lfo.get());
    h.route(&rate, g.slots(), true);
    h.start();

    // Time between two upward flips, measured from wherever the generator stands. It gives -1 if
    // two do not come within 2 s, which fails the comparisons below.
    auto period = [&]()
    {
        const double block = 0.0001;
        double t = 0.0, first = -1.0;
        float previous = g.output();
        while (t < 2.0)
        {
            h.block(block);
            t += block;
            if (previous < 0.0f && g.output() > 0.0f)
            {
                if (first >= 0.0)
                    return t - first;
                first = t;
            }
            previous = g.output();
        }
        return -1.0;
    };
    EXPECT_NEAR(period(), 0.25, 0.001);
    const int version = lfo->version;
    // The row already holds 1; writing it again still changes the version, and the playing
    // generator restarts on that.
    lfo->setInt(ModSourceLFO::RowSync, 1);
    EXPECT_NE(lfo->version, version);
    // Measured twice: across the restart and once more after it. If the restart dropped the routed
    // input, the period would go back to 0.5 s.
    EXPECT_NEAR(period(), 0.25, 0.001);
    EXPECT_NEAR(period(), 0.25, 0.001);
    // The single input made by the routing to "Rate" has to survive the restart.
    EXPECT_EQ(g.getInputCount(), 1);
}

TEST(ModSource, ReleaseLeavesOnlySustainLoops)
{
    auto adsr = makeModule<ModSourceADSR>("ModSourceADSR");
    adsr->setDouble(ModSourceADSR::RowSustain, 1.0);
    auto lfo = makeModule<ModSourceLFO>("ModSourceLFO");
    lfo->setInt(ModSourceLFO::RowWave, ModSourceLFO::Square);
    const struct
    {
        ModSource* source;
        // The LFO reads high both times: 2.1 s is 0.1 into its third cycle, and 3.3 s later it is
        // 0.4 into its sixth. The release moves the ADSR out of its sustain, but the LFO's loop is
        // its normal motion and goes on.
        float beforeRelease, longAfter;
        bool finished;
    } cases[] = {{adsr.get(), 1.0f, 0.0f, true}, {lfo.get(), 1.0f, 1.0f, false}};
    for (const auto& c : cases)
    {
        Started s;
        s.start(c.source);
        EXPECT_NEAR(sampleAt(s.g, {2.1})[0], c.beforeRelease, levelTolerance);
        s.g.enterRelease();
        EXPECT_NEAR(sampleAt(s.g, {3.3})[0], c.longAfter, levelTolerance) << c.source->getTypeName();
        EXPECT_EQ(s.g.isFinished(), c.finished);
    }
}

// The inline step within a segment gives what the full step gives, bit for bit, block after block,
// for envelopes, free and synced LFOs and a step sequencer, with inputs that come and go (the rate
// among them) and a restart on the way; it leaves the segment ends and what it cannot do to the
// full step.
TEST(ModSource, TheInlineStepWithinASegmentIsTheFullStep)
{
    auto adsr = makeModule<ModSourceADSR>("ModSourceADSR");
    adsr->setDouble(ModSourceADSR::RowAttack, timeRow(0.02));
    adsr->setDouble(ModSourceADSR::RowDecay, timeRow(0.3));
    adsr->setDouble(ModSourceADSR::RowSustain, 0.6);
    auto lfo = makeModule<ModSourceLFO>("ModSourceLFO");
    lfo->setDouble(ModSourceLFO::RowRate, lfoRateRow(7.0));
    auto synced = makeModule<ModSourceLFO>("ModSourceLFO");
    synced->setInt(ModSourceLFO::RowSync, 1);
    auto steps = makeModule<ModSourceStepSeq>("ModSourceStepSeq");
    ModSource* sources[] = {adsr.get(), lfo.get(), synced.get(), steps.get()};
    const double block = 64.0 / 48000.0;
    for (ModSource* source : sources)
    {
        // Two generators play the same source side by side, one always by the full step and the
        // other by the inline step wherever that accepts the block.
        Started full, inlined;
        full.g.setInputCount(5);
        inlined.g.setInputCount(5);
        full.start(source);
        inlined.start(source);
        int inlineSteps = 0, fullSteps = 0;
        for (int b = 0; b < 1200; ++b)
        {
            // Inputs are present for 5 blocks out of every 97, so both their arrival and their
            // absence are met many times in the 1200 blocks. Both generators have to get the same
            // ones.
            if (b % 97 < 5)
                for (Started* s : {&full, &inlined})
                {
                    s->g.setInput(0, 0.1f); // the rate
                    s->g.setInput(4, 0.05f);
                }
            if (b == 600)
                source->version++;
            full.g.update(block, block * 2.0);
            // A false result means that the block has not been advanced, so the full step has to
            // follow with the same arguments. Leaving it out would put this generator one block
            // behind.
            if (inlined.g.updateInSegment(block, block * 2.0))
                ++inlineSteps;
            else
            {
                inlined.g.update(block, block * 2.0);
                ++fullSteps;
            }
            const float a = full.g.output(), c = inlined.g.output();
            const double p = full.g.segmentPosition(), q = inlined.g.segmentPosition();
            // Comparing the bytes is stricter than ==, which takes 0 and -0 as equal. The position
            // is checked as well, because a small drift there could stay hidden in the output for
            // a while.
            ASSERT_EQ(std::memcmp(&a, &c, sizeof a), 0) << source->getTypeName() << " block " << b;
            ASSERT_EQ(std::memcmp(&p, &q, sizeof p), 0) << source->getTypeName() << " block " << b;
            ASSERT_EQ(full.g.segmentIndex(), inlined.g.segmentIndex());
            ASSERT_EQ(full.g.isFinished(), inlined.g.isFinished());
        }
        // Equal results prove little if one path is hardly used, so both have to take a fair share
        // of the 1200 blocks.
        EXPECT_GT(inlineSteps, 900) << source->getTypeName();
        EXPECT_GT(fullSteps, 50) << source->getTypeName();
    }
}
