#include "effects/EffectBus.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Instrument.h"
#include "effects/EffectHarness.h"
#include "effects/EffectLaws.h"
#include "effects/TestEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using fx::EffectRig;
using fx::Stereo;

namespace
{
TestGainEffect* addGain(EffectRig& rig, int bus = 0)
{
    return static_cast<TestGainEffect*>(rig.add("EffectTestGain", bus));
}

// A level meter with `count` values.
class FakeMeter : public ModuleMeter
{
public:
    explicit FakeMeter(int count) : levels(static_cast<size_t>(count), 0.0) {}
    void setMeterModule(Module*) override {}
    void meterUpdated() override {}
    double* levelValues(int& count) override
    {
        count = static_cast<int>(levels.size());
        return levels.data();
    }
    std::vector<double> levels;
};
} // namespace

TEST(EffectBus, VolumeLawIsExactlyUnityAtItsDefault)
{
    struct Case
    {
        double v;
        float gain;
    } cases[] = {
        {0.629960525, 1.0f}, {0.6291, 1.0f}, {0.6309, 1.0f}, {0.6311, 4.0f * 0.6311f * 0.6311f * 0.6311f},
        {1.0, 4.0f},         {0.5, 0.5f},    {0.0, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EffectBus::volumeGain(c.v), c.gain) << c.v;
    EXPECT_NEAR(fx::toDb(EffectBus::volumeGain(1.0)), 12.04, 0.005);
    EXPECT_NEAR(EffectBus::volumeGain(0.6311), 1.0054, 0.0001);
}

TEST(EffectBus, WithoutEffectsPassesItsInputAtItsVolumeFromTheFirstFrame)
{
    struct Case
    {
        double volume;
        float gain;
    } cases[] = {{0.629960525, 1.0f}, {0.5, 0.5f}, {1.0, 4.0f}};
    for (const auto& c : cases)
    {
        EffectRig rig;
        rig.bus()->setDouble(EffectBus::RowVolume, c.volume);
        const Stereo in = fx::sine(1000.0, 640);
        const Stereo out = rig.render(in);
        for (int k = 0; k < in.frames(); ++k)
        {
            ASSERT_EQ(out.left[k], in.left[k] * c.gain) << c.volume << " frame " << k;
            ASSERT_EQ(out.right[k], in.right[k] * c.gain) << c.volume << " frame " << k;
        }
        EXPECT_EQ(rig.bus()->getInputBus()->activeMask, 0u);
        EXPECT_NEAR(fx::toDb(fx::gainAt(out.left, in.left, 1000.0)), fx::toDb(c.gain), 0.01);
    }
}

TEST(EffectBus, AudioSentToAnEarlierBusArrivesOneBlockLater)
{
    struct Case
    {
        int source;    // bus the impulse enters (0-based)
        int sourceOut; // its Output row
        int expected;  // frame the impulse reaches output 1
    } cases[] = {
        {0, -2, 0},  // first into second: the same pass
        {1, -1, 64}, // second into first: the first has already run this block
    };
    for (const auto& c : cases)
    {
        EffectRig rig(2);
        rig.bus(c.source)->setInt(EffectBus::RowOutput, c.sourceOut);
        const Stereo out = rig.render(fx::then(fx::impulse(64, 0, 0.5f), fx::silence(256)), c.source);
        EXPECT_EQ(fx::onsetFrame(out.left), c.expected) << c.source;
        EXPECT_FLOAT_EQ(out.left[c.expected], 0.5f);
    }
}

TEST(EffectBus, OutputRoutingAndTheInstrumentVolume)
{
    struct Case
    {
        const char* what;
        int output;
        int instrumentOutput;
        int expectedOutput; // 1-based; 0: nothing reaches the outputs
    } cases[] = {
        {"0 is the instrument's output", 0, 1, 1},
        {"output 2", 2, 1, 2},
        {"beyond the outputs", 5, 1, 1},
        {"beyond the outputs, instrument on 2", 7, 2, 2},
        {"0, instrument on 2", 0, 2, 2},
        {"a bus that does not exist", -3, 1, 1},
        {"itself", -1, 1, 0},
    };
    for (const auto& c : cases)
    {
        EffectRig rig(2);
        rig.instrument.setInt(Instrument::RowOutput, c.instrumentOutput);
        rig.instrument.setDouble(Instrument::RowVolume, 0.5); // gain 0.5 on the way out
        rig.bus()->setInt(EffectBus::RowOutput, c.output);
        rig.render(fx::then(fx::impulse(64, 3, 1.0f), fx::silence(128)));
        for (int k = 1; k <= fx::numOutputs; ++k)
        {
            const float expected = k == c.expectedOutput ? 0.5f : 0.0f;
            EXPECT_EQ(rig.output(k).left[3], expected) << c.what << ", output " << k;
        }
        EXPECT_EQ(rig.bus()->getInputBus()->activeMask, 0u) << c.what;
    }

    // Into another bus the instrument's volume does not apply.
    EffectRig rig(2);
    rig.instrument.setDouble(Instrument::RowVolume, 0.5);
    rig.bus(0)->setInt(EffectBus::RowOutput, -2);
    const Stereo out = rig.render(fx::impulse(64, 3, 1.0f));
    EXPECT_EQ(out.left[3], 0.5f);
}

TEST(EffectBus, BypassCrossfadesOverAThirtiethOfASecondAndThenPassesTheInputBitForBit)
{
    EffectRig rig;
    TestGainEffect* effect = addGain(rig);
    rig.set(*effect, "Gain", 1.0); // gain 2
    const int blocks = 30;
    const Stereo in = fx::noise(blocks * fx::block, 0.25f);
    rig.render(fx::noise(4 * fx::block, 0.25f, 7));

    effect->setInt(Effect::RowBypass, 1);
    const Stereo off = rig.render(in);
    // 1/30 s is 1470 frames: the fade ends inside the 23rd block, from the 24th the bus is its input.
    for (int k = 23 * fx::block; k < in.frames(); ++k)
        ASSERT_EQ(off.left[k], in.left[k]) << k;
    EXPECT_NE(off.left[22 * fx::block], in.left[22 * fx::block]);
    EXPECT_NEAR(off.left[0], 2.0f * in.left[0], 1e-3f); // the fade starts at the effect's output
    EXPECT_GE(effect->renders, 4 + blocks);             // still called on silence to ring out

    effect->setInt(Effect::RowBypass, 0);
    const Stereo on = rig.render(in);
    EXPECT_NEAR(on.left[0], in.left[0], 1e-3f); // fades in from the bypassed sound
    for (int k = 23 * fx::block; k < in.frames(); ++k)
        ASSERT_EQ(on.left[k], 2.0f * in.left[k]) << k;
}

TEST(EffectBus, ABypassedEffectIsSkippedBitForBitFromTheFirstBlockAfterAWake)
{
    EffectRig rig;
    TestGainEffect* effect = addGain(rig);
    rig.set(*effect, "Gain", 1.0);
    effect->setInt(Effect::RowBypass, 1);
    const Stereo in = fx::sine(440.0, 256);
    const Stereo out = rig.render(in);
    for (int k = 0; k < in.frames(); ++k)
        ASSERT_EQ(out.left[k], in.left[k]) << k;
}

TEST(EffectBus, SleepsWhenSilentAndRungOutAndWakesExactOnSound)
{
    EffectRig rig;
    TestGainEffect* effect = addGain(rig);
    EXPECT_TRUE(rig.bus()->isAsleep());
    rig.render(fx::sine(440.0, 640));
    EXPECT_FALSE(rig.bus()->isAsleep());
    EXPECT_EQ(effect->wakes, 1);

    // Tail 0.1 s: the effect keeps the bus running for 4410 frames after its input stopped; the
    // block in which the countdown runs out is still processed (69 blocks), the next one is not.
    rig.renderSilence(69 * 64);
    EXPECT_FALSE(rig.bus()->isAsleep());
    rig.renderSilence(64);
    EXPECT_TRUE(rig.bus()->isAsleep());

    // Asleep, a silent block returns before the chain: nothing is called, nothing counted.
    const int renders = effect->renders;
    const int changes = rig.bus()->changeCounter;
    rig.renderSilence(100 * 64);
    EXPECT_EQ(effect->renders, renders);
    EXPECT_EQ(rig.bus()->changeCounter, changes);

    // A change made while asleep is exact from the first frame of the next sound.
    rig.set(*effect, "Gain", 1.0);
    const Stereo in = fx::sine(440.0, 128);
    const Stereo out = rig.render(in);
    EXPECT_EQ(effect->wakes, 2);
    for (int k = 0; k < in.frames(); ++k)
        ASSERT_EQ(out.left[k], 2.0f * in.left[k]) << k;
}

TEST(EffectBus, AnEffectWhoseOutputRearmsItsTailSleepsOnceItsOutputHasDied)
{
    struct Case
    {
        int rearm;
        int minBlocksAwake;
        int maxBlocksAwake;
    } cases[] = {
        {0, 68, 70},   // 0.1 s after the input stopped, whatever it still outputs
        {1, 270, 280}, // 0.5 decaying by 0.999 per frame stays above 1e-6 for 13,115 frames, then 0.1 s
    };
    for (const auto& c : cases)
    {
        EffectRig rig;
        TestGainEffect* effect = addGain(rig);
        rig.set(*effect, "Decay", 0.999);
        rig.set(*effect, "Rearm", c.rearm);
        rig.render(fx::impulse(64, 63, 0.5f));
        int awake = 0;
        while (!rig.bus()->isAsleep() && awake < 1000)
        {
            rig.renderSilence(64);
            ++awake;
        }
        EXPECT_GE(awake, c.minBlocksAwake) << c.rearm;
        EXPECT_LE(awake, c.maxBlocksAwake) << c.rearm;
    }
}

TEST(EffectBus, TheMeterLooksAtFramesOneTwoFourAndOnAndKeepsTheBusAwake)
{
    struct Case
    {
        int frame;
        bool seen;
    } cases[] = {{0, false}, {1, true},  {2, true},  {3, false},
                 {4, true},  {5, false}, {32, true}, {63, false}};
    for (const auto& c : cases)
    {
        EffectRig rig;
        FakeMeter meter(1);
        rig.bus()->meter = &meter;
        rig.render(fx::impulse(64, c.frame, 0.5f));
        const double decayed = 1e-8;
        if (c.seen)
            EXPECT_DOUBLE_EQ(meter.levels[0], 0.5) << c.frame;
        else
            EXPECT_DOUBLE_EQ(meter.levels[0], decayed) << c.frame;
        rig.bus()->meter = nullptr;
    }

    // One value per channel with several values; their sum keeps the bus awake while it decays.
    EffectRig rig;
    FakeMeter meter(2);
    rig.bus()->meter = &meter;
    Stereo in = fx::silence(64);
    in.left[8] = 0.5f;
    in.right[16] = -0.25f;
    rig.render(in);
    EXPECT_DOUBLE_EQ(meter.levels[0], 0.5);
    EXPECT_DOUBLE_EQ(meter.levels[1], 0.25);
    rig.renderSilence(64);
    const double decay = 1.0 - 6.0 * 64 / 44100.0;
    EXPECT_NEAR(meter.levels[0], 0.5 * decay + 1e-8, 1e-9);
    EXPECT_FALSE(rig.bus()->isAsleep());
    rig.renderSilence(64 * 1200);
    EXPECT_TRUE(rig.bus()->isAsleep());
    rig.bus()->meter = nullptr;
}

TEST(EffectBus, ASidechainUserRunsTheChainWhileOnlyTheNextBusSounds)
{
    for (int users : {0, 1})
    {
        EffectRig rig(2);
        TestGainEffect* effect = addGain(rig, 0);
        rig.bus(0)->sidechainUsers = users;
        const Stereo out = rig.render(fx::sine(440.0, 256), 1);
        EXPECT_EQ(effect->processed, users == 1 ? 4 : 0) << users;
        EXPECT_FLOAT_EQ(out.left[10], fx::sine(440.0, 256).left[10]) << users;
    }

    // After the last bus the sidechain listens to the default output.
    EffectRig rig(1);
    rig.bus(0)->sidechainUsers = 1;
    EXPECT_EQ(rig.bus(0)->nextBus(), rig.context.outputBuses[0]);
}

TEST(EffectBus, RemovingAnEffectForgetsItsControllerAssignments)
{
    EffectRig rig;
    TestGainEffect* effect = addGain(rig);
    ASSERT_TRUE(rig.instrument.setMidiCCAssignment(7, effect, TestGainEffect::RowGain));
    EXPECT_EQ(rig.instrument.getMidiCCAssignment(7).module, effect);
    ParamValue remove{nullptr, 0};
    rig.bus()->setParameter(EffectBus::RowEffects, remove);
    EXPECT_EQ(rig.bus()->numEffects(), 0);
    EXPECT_EQ(rig.instrument.getMidiCCAssignment(7).module, nullptr);
}

namespace
{
// What changes inside a cut block in the tests below.
struct CutChange
{
    const char* what;
    std::function<void(EffectRig&)> apply;
    // It acts on the second bus's output.
    bool second = false;
};

std::vector<CutChange> cutChanges()
{
    return {
        {"the first bus's volume", [](EffectRig& r) { r.bus(0)->setDouble(EffectBus::RowVolume, 0.9); }},
        {"the second bus's volume", [](EffectRig& r) { r.bus(1)->setDouble(EffectBus::RowVolume, 0.3); },
         true},
        {"the instrument's volume",
         [](EffectRig& r) { r.instrument.setDouble(Instrument::RowVolume, 0.35); }},
        {"a gain on the first bus",
         [](EffectRig& r) { r.bus(0)->getEffect(0)->setDouble(TestGainEffect::RowGain, 0.9); }},
    };
}

// Renders ten blocks of a sine through the first bus; in the sixth, `change` comes at `cut`,
// with the block cut there (cut > 0) or rendered as two blocks of its parts (parts).
Stereo renderAround(EffectRig& rig, int cut, const std::function<void()>& change, bool parts)
{
    const Stereo in = fx::sine(1000.0, 640);
    for (int b = 0; b < 10; ++b)
    {
        const int at = b * fx::block;
        if (b != 5 || change == nullptr)
            rig.renderBlock(in, at, fx::block, 0);
        else if (parts)
        {
            rig.renderBlock(in, at, cut, 0);
            change();
            rig.renderBlock(in, at + cut, fx::block - cut, 0);
        }
        else
            rig.renderCutBlock(in, at, fx::block, 0, cut, change);
    }
    Stereo out;
    out.left = rig.output(1).left;
    out.right = rig.output(1).right;
    return out;
}

int firstDifference(const Stereo& a, const Stereo& b)
{
    for (size_t k = 0; k < std::min(a.left.size(), b.left.size()); ++k)
        if (a.left[k] != b.left[k] || a.right[k] != b.right[k])
            return static_cast<int>(k);
    return -1;
}
} // namespace

// A value that changes inside an engine block (an instrument that renders fixed blocks) cuts the
// effect buses' block at its frame: chains whose effects all render in parts sound it as the two
// blocks of its parts with the change between them, sample for sample, through a bus that feeds
// another and on to the output.
TEST(EffectBus, ABlockCutByAChangeSoundsAsTheBlocksOfItsParts)
{
    for (const CutChange& change : cutChanges())
        for (const int cut : {1, 23, 63})
        {
            SCOPED_TRACE(std::string(change.what) + " at " + std::to_string(cut));
            auto chain = [](EffectRig& rig)
            {
                addGain(rig, 0);
                addGain(rig, 1);
                rig.bus(0)->setInt(EffectBus::RowOutput, -2);
            };
            EffectRig cutRig(2), partsRig(2), plainRig(2);
            chain(cutRig);
            chain(partsRig);
            chain(plainRig);
            const Stereo cutOut = renderAround(
                cutRig, cut, [&] { change.apply(cutRig); }, false);
            const Stereo partsOut = renderAround(
                partsRig, cut, [&] { change.apply(partsRig); }, true);
            const Stereo plain = renderAround(plainRig, cut, nullptr, false);
            EXPECT_EQ(firstDifference(cutOut, partsOut), -1);
            // A gain ramp's first step comes with the frame after the change.
            const int landed = firstDifference(plain, cutOut);
            EXPECT_GE(landed, 5 * fx::block + cut) << "it sounds before its frame";
            EXPECT_LT(landed, 5 * fx::block + cut + 2) << "it sounds late";
        }
}

// Behind an effect that takes the block whole (a send here, which reaches the second bus from its
// first frame) the chain and the buses after it render the block at its end; their output gains
// still turn at the change's frame, and what comes before the change is untouched. So too where a
// bus sends back to an earlier one, which hears it a block later as ever.
TEST(EffectBus, BehindAnEffectThatTakesTheBlockWholeTheGainsTurnAtTheChangesFrame)
{
    for (const bool back : {false, true})
        for (const CutChange& change : cutChanges())
            for (const int cut : {1, 23, 63})
            {
                SCOPED_TRACE(std::string(change.what) + " at " + std::to_string(cut) +
                             (back ? ", the second bus sending back" : ""));
                auto chain = [back](EffectRig& rig)
                {
                    addGain(rig, 0);
                    Effect* send = rig.add("EffectSend", 0);
                    ASSERT_NE(send, nullptr);
                    EffectRig::set(*send, "Output", -2);
                    EffectRig::set(*send, "Send Level", 0.7);
                    addGain(rig, 1);
                    if (back)
                        rig.bus(1)->setInt(EffectBus::RowOutput, -1);
                };
                EffectRig cutRig(2), plainRig(2);
                chain(cutRig);
                chain(plainRig);
                const Stereo cutOut = renderAround(
                    cutRig, cut, [&] { change.apply(cutRig); }, false);
                const Stereo plain = renderAround(plainRig, cut, nullptr, false);
                // Sent back, the second bus's output is heard a block later.
                const int at = 5 * fx::block + cut + (back && change.second ? fx::block : 0);
                const int landed = firstDifference(plain, cutOut);
                EXPECT_GE(landed, at) << "it sounds before its frame";
                EXPECT_LT(landed, at + 2) << "it sounds late";
            }
}

namespace
{
// A kind that renders in parts and one of its rows, to change twice.
struct HeldKind
{
    const char* text;
    const char* row;
    double first, second;
};

const HeldKind heldKinds[] = {
    {"EffectTestGain", "Gain", 0.9, 0.2},
    {R"({ "Module": "EffectFilter", "Cutoff": 0.8 })", "Cutoff", 0.3, 0.6},
    {"EffectDelay", "Dry", 0.5, 0.8},
    {"EffectDistortion", "Drive", 0.9, 0.1},
    {"EffectPan", "Pan", 0.1, 0.9},
    {"EffectEQ", "Low Gain", 0.9, 0.1},
    {"EffectPhaser", "Depth", 0.9, 0.1},
    {"EffectLoFi", "Bit Depth", 0.3, 0.7},
    {R"({ "Module": "EffectTestGain", "Gain": 0.8 })", "Bypass", 1, 0},
};

// The frames of the changes inside the sixth block: one at each frame of a few, or two.
const std::vector<std::vector<int>> heldFrames = {{0}, {1}, {31}, {63}, {17, 40}, {1, 2}, {62, 63}};

// The first frame that sounds otherwise lies at most this far past the change: a ramp's first
// steps can round away on quiet frames, and the distortion's oversampling filters delay what its
// drive does by a few frames.
constexpr int heldReach = 8;

// How the sixth block is rendered.
enum class HeldRender
{
    cut,   // cut at the changes' frames
    parts, // as the blocks of its parts
};

// Ten blocks of noise through the first bus; in the sixth the kind's row takes `first` at the
// first frame and `second` at the next; the changes from `sameFrom` on set the row to what it
// holds (they only cut the block). Output 1, and what the cut block allocated and locked.
Stereo renderHeldChanges(EffectRig& rig, Effect& target, const HeldKind& kind, const std::vector<int>& frames,
                         HeldRender how, int* allocations = nullptr, size_t sameFrom = SIZE_MAX)
{
    const Stereo in = fx::noise(640, 0.3f);
    const int row = Param::find(target.getParameterList(), kind.row, static_cast<int>(std::strlen(kind.row)));
    // The value in force before each change (what a change that only cuts sets again).
    const bool integer = target.getParameterList()[row].type == Param::Int;
    double inForce = integer ? target.getInt(row) : target.getDouble(row);
    std::vector<EffectRig::Change> changes;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        if (i < sameFrom)
            inForce = i == 0 ? kind.first : kind.second;
        changes.push_back({frames[i], [&target, &kind, row, integer, value = inForce]
                           {
                               EffectRig::set(target, kind.row, value);
                               // Kept for its frame or not, the row reads back what was set.
                               EXPECT_EQ(integer ? target.getInt(row) : target.getDouble(row), value)
                                   << "the row reads back an older value";
                           }});
    }
    const bool parts = how == HeldRender::parts;
    for (int b = 0; b < 10; ++b)
    {
        const int at = b * fx::block;
        if (b != 5 || frames.empty())
            rig.renderBlock(in, at, fx::block, 0);
        else if (parts)
        {
            int from = 0;
            for (const EffectRig::Change& change : changes)
            {
                if (change.frame > from)
                    rig.renderBlock(in, at + from, change.frame - from, 0);
                from = std::max(from, change.frame);
                change.apply();
            }
            rig.renderBlock(in, at + from, fx::block - from, 0);
        }
        else
            rig.renderCutBlock(in, at, fx::block, 0, changes, allocations);
    }
    Stereo out;
    out.left = rig.output(1).left;
    out.right = rig.output(1).right;
    return out;
}

// The four renders the kept-change tests compare, each in a rig chain builds: cut at the changes
// (with what it allocated and locked), as the blocks of its parts, cut again, and cut with the
// changes only cutting. `built` is false when chain could not build one of them.
struct HeldRenders
{
    bool built = false;
    Stereo cut, parts, again, same;
    int allocations = -1;
};

template <class Chain>
HeldRenders renderHeldFourWays(const Chain& chain, const HeldKind& kind, const std::vector<int>& frames)
{
    HeldRenders r;
    EffectRig cutRig(2), partsRig(2), againRig(2), sameRig(2);
    Effect* cutTarget = chain(cutRig);
    Effect* partsTarget = chain(partsRig);
    Effect* againTarget = chain(againRig);
    Effect* sameTarget = chain(sameRig);
    if (!(cutTarget && partsTarget && againTarget && sameTarget))
        return r;
    r.built = true;
    r.cut = renderHeldChanges(cutRig, *cutTarget, kind, frames, HeldRender::cut, &r.allocations);
    r.parts = renderHeldChanges(partsRig, *partsTarget, kind, frames, HeldRender::parts);
    r.again = renderHeldChanges(againRig, *againTarget, kind, frames, HeldRender::cut);
    r.same = renderHeldChanges(sameRig, *sameTarget, kind, frames, HeldRender::cut, nullptr, 0);
    return r;
}
} // namespace

// Behind an effect that takes the block whole the effects that render in parts, on its bus and on
// a bus after it, wait for the block's end and then render it in parts, each change at its frame:
// the block sounds as the blocks of its parts, sample for sample, for every kind, change frame and
// pair of changes, and repeats so. The cut block allocates and locks nothing.
TEST(EffectBus, BehindAnEffectThatTakesTheBlockWholeEachChangeSoundsFromItsFrame)
{
    for (const bool nextBus : {false, true})
        for (const HeldKind& kind : heldKinds)
            for (const std::vector<int>& frames : heldFrames)
            {
                std::string trace = std::string(kind.text) + " " + kind.row +
                                    (nextBus ? " on the next bus" : "") + ", frames";
                for (const int f : frames)
                    trace += " " + std::to_string(f);
                SCOPED_TRACE(trace);
                auto chain = [&](EffectRig& rig)
                {
                    auto* whole = addGain(rig, 0);
                    EffectRig::set(*whole, "Whole", 1);
                    EffectRig::set(*whole, "Gain", 0.4);
                    if (nextBus)
                        rig.bus(0)->setInt(EffectBus::RowOutput, -2);
                    return rig.add(kind.text, nextBus ? 1 : 0);
                };
                const HeldRenders r = renderHeldFourWays(chain, kind, frames);
                ASSERT_TRUE(r.built);
                const Stereo& cut = r.cut;
                const Stereo& partsOut = r.parts;
                const Stereo& again = r.again;
                const Stereo& same = r.same;
                const int allocations = r.allocations;
                EXPECT_EQ(firstDifference(cut, partsOut), -1);
                EXPECT_EQ(firstDifference(cut, again), -1);
                // A ramp's first step comes with the frame after the change.
                const int at = 5 * fx::block + frames.front();
                const int landed = firstDifference(same, cut);
                EXPECT_GE(landed, at) << "it sounds before its frame";
                EXPECT_LT(landed, at + heldReach) << "it sounds late";
                EXPECT_EQ(allocations, 0);
            }
}

// Behind a send, a crossover and a convolution, the effects that take the block whole, a change to
// an effect after them sounds from its frame, and a second change in the block from its own: the
// render with both changes parts from the one with the first only at the second's frame.
TEST(EffectBus, BehindASendACrossoverOrAConvolutionAChangeSoundsFromItsFrame)
{
    const char* wholes[] = {R"({ "Module": "EffectSend", "Output": -2, "Send Level": 0.7 })",
                            "EffectCrossover", R"({ "Module": "EffectConvolution", "Dry": 0.8 })"};
    for (const char* whole : wholes)
        for (const HeldKind& kind : heldKinds)
            for (const int frame : {1, 31, 63})
            {
                SCOPED_TRACE(std::string(whole) + ", then " + kind.text + " " + kind.row + " at " +
                             std::to_string(frame));
                auto chain = [&](EffectRig& rig)
                {
                    EXPECT_NE(rig.add(whole, 0), nullptr);
                    EXPECT_FALSE(rig.bus(0)->getEffect(0)->rendersInParts());
                    return rig.add(kind.text, 0);
                };
                EffectRig sameRig(2), oneRig(2), twoRig(2);
                Effect* sameTarget = chain(sameRig);
                Effect* one = chain(oneRig);
                Effect* two = chain(twoRig);
                ASSERT_TRUE(sameTarget && one && two);
                const std::vector<int> frames = {frame, std::min(frame + 20, fx::block - 1)};
                const Stereo same =
                    renderHeldChanges(sameRig, *sameTarget, kind, frames, HeldRender::cut, nullptr, 0);
                const Stereo first =
                    renderHeldChanges(oneRig, *one, kind, frames, HeldRender::cut, nullptr, 1);
                const Stereo both = renderHeldChanges(twoRig, *two, kind, frames, HeldRender::cut);
                int at = 5 * fx::block + frame;
                int landed = firstDifference(same, first);
                EXPECT_GE(landed, at) << "it sounds before its frame";
                EXPECT_LT(landed, at + heldReach) << "it sounds late";
                if (frames[1] > frame)
                {
                    at = 5 * fx::block + frames[1];
                    landed = firstDifference(first, both);
                    EXPECT_GE(landed, at) << "the second sounds before its frame";
                    EXPECT_LT(landed, at + heldReach) << "the second sounds late";
                }
            }
}

namespace
{
// An effect that takes the block whole (or one after such an effect) and one of its own rows: the
// chain of the first bus, the effect the row belongs to, and whether the block rendered in
// stretches equals the blocks of its parts sample for sample (a convolution before it sounds a
// block cut short otherwise: its transform takes the block whole).
struct WholeKind
{
    std::vector<const char*> chain;
    int target;
    const char* row;
    double first, second;
    bool exact = true;
};

const WholeKind wholeKinds[] = {
    {{R"({ "Module": "EffectSend", "Output": -2, "Send Level": 0.7 })"}, 0, "Send Level", 0.3, 0.9},
    {{R"({ "Module": "EffectSend", "Output": -2 })"}, 0, "Mute Source", 1, 0},
    {{"EffectCrossover"}, 0, "Low Freq", 0.2, 0.8},
    {{R"({ "Module": "EffectCrossover", "Slope": 2 })"}, 0, "High Freq", 0.9, 0.1},
    // The key is what the send puts on the next bus: a compressor after another whole-block effect.
    {{R"({ "Module": "EffectSend", "Output": -2 })",
      R"({ "Module": "EffectBusCompressor", "Sidechain": 1, "Threshold": 0.6, "Ratio": 0.8, "Attack": 0.05 })"},
     1,
     "Threshold",
     0.9,
     0.3},
    {{R"({ "Module": "EffectSend", "Output": -2 })",
      R"({ "Module": "EffectBusCompressor", "Sidechain": 1, "Threshold": 0.8, "Ratio": 0.8 })"},
     1,
     "Ratio",
     0.1,
     1.0},
    {{R"({ "Module": "EffectSend", "Output": -2 })",
      R"({ "Module": "EffectBusCompressor", "Sidechain": 1, "Threshold": 0.8, "Ratio": 0.8 })"},
     1,
     "Attack",
     0.9,
     0.01},
    {{R"({ "Module": "EffectConvolution", "Dry": 0.8 })", R"({ "Module": "EffectSend", "Output": -2 })"},
     1,
     "Send Level",
     0.2,
     0.8,
     false},
};

} // namespace

// An effect that takes the block whole because it reaches another bus (a send, a crossover, a
// compressor keyed by the next bus) renders the block at its end in stretches between the changes
// of its own rows, each from its frame: the block sounds as the blocks of its parts, for every kind,
// change frame and pair of changes, repeats so, and allocates and locks nothing; so too such an
// effect after another whole-block effect.
TEST(EffectBus, AnEffectThatTakesTheBlockWholeHearsItsOwnChangesAtTheirFrames)
{
    for (const WholeKind& kind : wholeKinds)
        for (const std::vector<int>& frames : heldFrames)
        {
            std::string trace = std::string(kind.chain.back()) + " " + kind.row + ", frames";
            for (const int f : frames)
                trace += " " + std::to_string(f);
            SCOPED_TRACE(trace);
            auto chain = [&](EffectRig& rig)
            {
                Effect* target = nullptr;
                for (size_t i = 0; i < kind.chain.size(); ++i)
                {
                    Effect* effect = rig.add(kind.chain[i], 0);
                    EXPECT_NE(effect, nullptr);
                    if (static_cast<int>(i) == kind.target)
                        target = effect;
                }
                EXPECT_FALSE(rig.bus(0)->getEffect(0)->rendersInParts());
                return target;
            };
            const HeldKind held{kind.chain[kind.target], kind.row, kind.first, kind.second};
            const HeldRenders r = renderHeldFourWays(chain, held, frames);
            ASSERT_TRUE(r.built);
            const Stereo& cut = r.cut;
            const Stereo& partsOut = r.parts;
            const Stereo& again = r.again;
            const Stereo& same = r.same;
            const int allocations = r.allocations;
            // A convolution sounds a short block otherwise than the same frames of a whole one.
            if (kind.exact)
            {
                EXPECT_EQ(firstDifference(cut, partsOut), -1);
            }
            EXPECT_EQ(firstDifference(cut, again), -1);
            const int at = 5 * fx::block + frames.front();
            const int landed = firstDifference(same, cut);
            EXPECT_GE(landed, at) << "it sounds before its frame";
            EXPECT_LT(landed, at + heldReach) << "it sounds late";
            // The second change of a pair sounds from its own frame.
            if (frames.size() > 1 && frames[1] > frames[0])
            {
                EffectRig firstRig(2);
                Effect* firstTarget = chain(firstRig);
                ASSERT_NE(firstTarget, nullptr);
                const Stereo first =
                    renderHeldChanges(firstRig, *firstTarget, held, frames, HeldRender::cut, nullptr, 1);
                const int second = firstDifference(first, cut);
                EXPECT_GE(second, 5 * fx::block + frames[1]) << "the second sounds before its frame";
                EXPECT_LT(second, 5 * fx::block + frames[1] + heldReach) << "the second sounds late";
            }
            EXPECT_EQ(allocations, 0);
        }
}

// A change kept for its frame is stored whatever becomes of its block: rendered, rendered silent
// by a sleeping bus, let go unrendered, more changes than the bus keeps, the effect removed before
// the block ends (nothing may reach it), or set on another thread (stored at once, as a writer's
// value is).
TEST(EffectBus, AKeptChangeIsStoredWhateverBecomesOfItsBlock)
{
    enum class Fate
    {
        rendered,
        silent,
        letGo,
        manyChanges,
        removed,
        otherThread,
    };
    const std::pair<Fate, const char*> fates[] = {
        {Fate::rendered, "rendered"},
        {Fate::silent, "rendered by a sleeping bus"},
        {Fate::letGo, "let go"},
        {Fate::manyChanges, "with more changes than are kept"},
        {Fate::removed, "the effect removed"},
        {Fate::otherThread, "set on another thread"},
    };
    for (const auto& [fate, what] : fates)
    {
        SCOPED_TRACE(what);
        EffectRig rig(1);
        auto* whole = addGain(rig, 0);
        EffectRig::set(*whole, "Whole", 1);
        auto* after = addGain(rig, 0);
        const bool sounding = fate != Fate::silent;
        const Stereo in = sounding ? fx::noise(4 * fx::block, 0.3f) : fx::silence(4 * fx::block);
        for (int b = 0; b < 3; ++b)
            rig.renderBlock(in, b * fx::block, fx::block, 0);
        ASSERT_EQ(rig.bus(0)->isAsleep(), !sounding);
        rig.instrument.cutEffects(20);
        const double final = 0.25;
        if (fate == Fate::manyChanges)
            for (int i = 0; i <= 700; ++i)
                after->setDouble(TestGainEffect::RowGain, i == 700 ? final : 0.001 * i);
        else if (fate == Fate::otherThread)
        {
            std::thread writer([&] { after->setDouble(TestGainEffect::RowGain, final); });
            writer.join();
            EXPECT_EQ(after->gain, final) << "a writer's value waits";
        }
        else
        {
            after->setDouble(TestGainEffect::RowGain, final);
            // The row reads back the kept value; the effect hears it at its frame.
            EXPECT_EQ(after->getDouble(TestGainEffect::RowGain), final);
            EXPECT_EQ(after->gainRamp.target, 1.0f) << "the change reaches the effect before its frame";
        }
        if (fate == Fate::removed)
        {
            ParamValue remove{nullptr, 1};
            rig.bus(0)->setParameter(EffectBus::RowEffects, remove);
            ASSERT_EQ(rig.bus(0)->numEffects(), 1);
        }
        if (fate == Fate::letGo)
            rig.instrument.clearEffectInputs();
        else
            rig.renderBlock(in, 3 * fx::block, fx::block, 0);
        if (fate != Fate::removed)
        {
            EXPECT_EQ(after->gain, final);
        }
        // The next block's changes are stored as they come.
        rig.renderBlock(in, 3 * fx::block, fx::block, 0);
        auto* last = static_cast<TestGainEffect*>(rig.bus(0)->getEffect(rig.bus(0)->numEffects() - 1));
        last->setDouble(TestGainEffect::RowGain, 0.3);
        EXPECT_EQ(last->gain, 0.3);
    }
}
