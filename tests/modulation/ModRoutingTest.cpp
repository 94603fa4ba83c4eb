/*
 * Checks how a ModRouting turns its rows into an effect on a destination. The rows and the parent
 * module settle the destination list, the depth factor and the units; Mod::init then binds a
 * routing to a voice, an array of slots and the controller values for one note, and each
 * Mod::apply adds to or multiplies one slot. Since apply works on what the slot already holds, the
 * tests that run several blocks rewrite the slot before each one. Later tests cover the choice of
 * the amplitude envelope, custom destinations, values that are not finite, and the text format.
 */
#include "modulation/FakeVoice.h"

#include "filters/TestElements.h"
#include "modulation/ModSourceADSR.h"
#include "modulation/ModSourceCustom.h"
#include "modulation/ModSourceLFO.h"
#include "state/InstrumentText.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Routed values carry the smoothing's 1e-8 offset and float rounding.
constexpr float routedTolerance = 1e-5f;

// The routing keeps a pointer to its parent, so the parent has to outlive it. The default depth of
// 1 gives a factor of 1, which lets the source arrive unscaled.
std::unique_ptr<ModRouting> routingUnder(Module* parent, int source, int dest, double depth = 1.0)
{
    auto r = std::make_unique<ModRouting>(parent);
    r->setInt(ModRouting::RowSource, source);
    r->setInt(ModRouting::RowDest, dest);
    r->setDouble(ModRouting::RowDepth, depth);
    return r;
}
} // namespace

TEST(ModRouting, DestinationListsFollowTheParent)
{
    GroupSetup g;
    auto lfo = makeModule<Module>("ModSourceLFO");
    auto adsr = makeModule<Module>("ModSourceADSR");
    auto seq = makeModule<Module>("ModSourceStepSeq");
    auto custom = makeModule<Module>("ModSourceCustom");
    auto probe = makeModule<Module>("FilterTestProbe");
    const struct
    {
        Module* parent;
        const char* names; // shown choices of "Dest"
        // A group has no destination names of its own to report, yet its "Dest" row still shows a
        // list; for other parents both are filled. toElement is true only where the parent is an
        // element.
        bool destNamesEmpty, toElement;
        // Only bit 0 is set in each case, in keeping with the first destination being the one that
        // multiplies, as a group's volume does.
        uint32_t mask;
        int count;
    } cases[] = {
        {g.group, "Volume|Pan|Tune|Sample Start|Custom", true, false, 1u, 5},
        {lfo.get(), "Intensity|Rate|Start Phase", false, false, 1u, 3},
        {adsr.get(), "Intensity|Rate|Attack|Hold|Decay|Sustain|Release", false, false, 1u, 7},
        {seq.get(), "Intensity|Rate", false, false, 1u, 2},
        {custom.get(), "Intensity|Rate|Level 1|Time 1|Level 2|Time 2|Level 3|Time 3|Level 4|Time 4", false,
         false, 1u, 10},
        {probe.get(), "Level|Cutoff|Mode", false, true, 1u, 3},
    };
    for (const auto& c : cases)
    {
        ModRouting r(c.parent);
        const Param& destRow = r.getParameterList()[ModRouting::RowDest];
        EXPECT_STREQ(destRow.options, c.names);
        // The row holds an index counted from 0, so five names give a maximum of 4.
        EXPECT_EQ(destRow.maximum, c.count - 1) << c.names;
        EXPECT_EQ(r.getDestNames()[0] == 0, c.destNamesEmpty) << c.names;
        EXPECT_EQ(r.isToElement(), c.toElement) << c.names;
        EXPECT_EQ(r.getMultiplyMask(), c.mask) << c.names;
        EXPECT_EQ(r.getDestCount(), c.count);
    }
}

TEST(ModRouting, DepthFactorAndItsDisplay)
{
    const struct
    {
        int active, invert;
        double depth;
        // The factor is the depth held to 0..1 and then squared, negative when inverted. The
        // offset is what a multiplying routing adds: 1 - 0.25 = 0.75 for a depth of 0.5, but 1
        // when inverted, so that the gain falls from 1. An inactive routing gets 0 and 1, which
        // leaves a slot as it was. Holding comes before squaring, or a depth of -2 would give 4.
        float factor, offset;
    } cases[] = {
        {1, 0, 0.5, 0.25f, 0.75f}, {1, 1, 0.5, -0.25f, 1.0f}, {0, 0, 0.5, 0.0f, 1.0f},
        {1, 0, 1.0, 1.0f, 0.0f},   {1, 0, 7.0, 1.0f, 0.0f},   {1, 1, -2.0, 0.0f, 1.0f},
    };
    auto probe = makeModule<Module>("FilterTestProbe");
    for (const auto& c : cases)
    {
        ModRouting r(probe.get());
        r.setInt(ModRouting::RowActive, c.active);
        r.setInt(ModRouting::RowInvert, c.invert);
        r.setDouble(ModRouting::RowDepth, c.depth);
        EXPECT_FLOAT_EQ(r.getDepthFactor(), c.factor) << c.depth;
        EXPECT_FLOAT_EQ(r.getMultiplyOffset(), c.offset) << c.depth;
    }

    // Depth is shown in octaves on a 25 kHz cutoff, in semitones on a tune of -36..36 and on a
    // group's tune, in percent elsewhere.
    GroupSetup g;
    auto tone = makeModule<Module>("FilterTestTone");
    const struct
    {
        Module* parent;
        int dest;
        const char* units;
        double maximum;
    } shown[] = {
        {probe.get(), 1, "oct", 10.287712}, {probe.get(), 0, "%", 100}, {tone.get(), 0, "semi", 12},
        {tone.get(), 1, "%", 100},          {g.group, 2, "semi", 12},   {g.group, 0, "%", 100},
    };
    for (const auto& s : shown)
    {
        ModRouting r(s.parent);
        // The units and maximum of the depth row depend on the destination, so it has to be chosen
        // before the parameter list is read.
        r.setInt(ModRouting::RowDest, s.dest);
        const Param& depthRow = r.getParameterList()[ModRouting::RowDepth];
        EXPECT_STREQ(depthRow.units, s.units);
        EXPECT_NEAR(depthRow.maximum, s.maximum, 1e-5);
    }
}

TEST(ModRouting, IndexRowsAreHeldToTheirRange)
{
    auto probe = makeModule<Module>("FilterTestProbe");
    ModRouting r(probe.get());
    const struct
    {
        // Values outside the range are moved to its nearest end, not refused. The limit for the
        // destination comes from the parent: the probe has three, so 50 is stored as 2.
        int row, set, stored;
    } cases[] = {
        {ModRouting::RowCC, 200, 127},
        {ModRouting::RowCC, -4, 0},
        {ModRouting::RowSource, 99, 34},
        {ModRouting::RowSource, -1, 0},
        {ModRouting::RowDest, 50, 2},
        {ModRouting::RowDest, -7, 0},
        {ModRouting::RowCustomDest, 5000000, 999999},
    };
    for (const auto& c : cases)
    {
        r.setInt(c.row, c.set);
        EXPECT_EQ(r.getInt(c.row), c.stored) << "row " << c.row << " set " << c.set;
    }
}

TEST(ModRouting, SourcesReachTheirDestinationAtFullDepth)
{
    ModHarness h;
    // Nearly every input gets a value of its own, so that a source reading the wrong place shows
    // up. Key 67 is 7 semitones above 60 and gives 7/12; velocity 96 gives (96 - 1) / 126.
    h.voice.setKey(67);
    h.voice.setVelocity(96);
    h.voice.values[ModVoice::ReleaseTimer] = 0.4f;
    h.voice.values[ModVoice::ReleaseVelocity] = -0.25f;
    h.voice.values[ModVoice::Glide] = 0.5f;
    h.voice.values[ModVoice::EventParam0 + 2] = 0.3f;
    h.voice.values[ModVoice::VelocityInZone] = -0.6f;
    h.voice.values[ModVoice::ZoneParam2] = 0.7f;
    h.voice.values[ModVoice::Pitch] = 0.9f; // what elements see: key track plus tuning
    // Pitch bend sits at index 128 and aftertouch at 129, after the numbered controllers.
    h.controllers[128] = -0.5f;
    h.controllers[129] = 0.8f;
    h.controllers[74] = 0.6f;
    // The values of the single channels follow the common ones in blocks of equal size. Channel 3
    // starts three blocks in, and inside a block the indices are the same: 74 for the controller,
    // 128 for the bend.
    h.controllers[config::numControllerValues + 3 * config::channelControllerValues + 74] = 0.2f;
    h.controllers[config::numControllerValues + 3 * config::channelControllerValues + 128] = 0.9f;

    auto adsr = makeModule<ModSourceADSR>("ModSourceADSR");
    adsr->setDouble(ModSourceADSR::RowSustain, 0.5);
    auto lfo = makeModule<ModSourceLFO>("ModSourceLFO");
    lfo->setInt(ModSourceLFO::RowWave, ModSourceLFO::Square);
    // The ADSR fills the first place so that the LFO becomes Mod1 + 1. With just these two
    // generators, Mod1 + 3 has nothing to read and has to give 0.
    h.addGenerator(adsr.get());
    h.addGenerator(lfo.get());
    h.start();

    GroupSetup g;
    auto probe = makeModule<Module>("FilterTestProbe");
    const struct
    {
        Module* parent;
        int source;
        int channel; // -1: no "Use MIDI Channel"
        // The same source can read differently by parent: Key is 7/12 on a group, but on an
        // element it is the voice's Pitch value, 0.9.
        float value;
    } cases[] = {
        {g.group, ModRouting::Constant, -1, 1.0f},
        {g.group, ModRouting::PitchBend, -1, -0.5f},
        {g.group, ModRouting::PitchBend, 3, 0.9f},
        {g.group, ModRouting::Aftertouch, -1, 0.8f},
        {g.group, ModRouting::MidiCC, -1, 0.6f},
        {g.group, ModRouting::MidiCC, 3, 0.2f},
        {g.group, ModRouting::Key, -1, 7.0f / 12.0f},
        {probe.get(), ModRouting::Key, -1, 0.9f},
        {g.group, ModRouting::Velocity, -1, 95.0f / 126.0f},
        {g.group, ModRouting::ReleaseTimer, -1, 0.4f},
        {g.group, ModRouting::Glide, -1, 0.5f},
        {g.group, ModRouting::EventParam0 + 2, -1, 0.3f},
        {g.group, ModRouting::ReleaseVelocity, -1, -0.25f},
        {g.group, ModRouting::VelocityInZone, -1, -0.6f},
        {g.group, ModRouting::ZoneParam2, -1, 0.7f},
        {g.group, ModRouting::Mod1 + 1, -1, 1.0f},   // the square LFO starts high
        {g.group, ModRouting::Mod1 + 3, -1, 0.0f},   // "Mod 4" of a voice with two generators
        {g.group, ModRouting::LastSource, -1, 0.0f}, // "Mod 17"
    };
    for (const auto& c : cases)
    {
        auto r = routingUnder(c.parent, c.source, 1); // Pan, or the probe's Cutoff: additive
        if (c.channel >= 0)
        {
            // The row only says that a channel is to be used; which one comes from the voice. The
            // voice is shared by all cases, so its channel is set back to 0 at the end of each.
            r->setInt(ModRouting::RowUseMidiChannel, 1);
            h.voice.channel = c.channel;
        }
        r->setInt(ModRouting::RowCC, 74);
        // Sized for a group's five destinations; the probe uses the first three. Starting from 0
        // means that an additive destination ends up holding just the routed value.
        float slots[5] = {};
        Mod m;
        m.init(r.get(), &h.voice, slots, h.controllers.data(),
               h.controllers.data() + config::numControllerValues,
               static_cast<float>(ModHarness::blockSeconds));
        m.apply();
        EXPECT_NEAR(slots[1], c.value, routedTolerance) << "source " << c.source;
        h.voice.channel = 0;
    }
}

TEST(ModRouting, RandomSourcesAreDrawnOncePerNote)
{
    FakeVoice voice;
    auto probe = makeModule<Module>("FilterTestProbe");
    const struct
    {
        int source;
        float low, high;
    } cases[] = {{ModRouting::Random, -1.0f, 1.0f}, {ModRouting::RandomPlus, 0.0f, 1.0f}};
    for (const auto& c : cases)
    {
        auto r = routingUnder(probe.get(), c.source, 1);
        // Both start outside either range, on the wrong side, so the first note replaces them.
        float lowest = 2.0f, highest = -2.0f;
        for (int note = 0; note < 200; ++note)
        {
            float slots[3] = {};
            Mod m;
            // A new init is a new note and draws a new value. Random sources read no controllers,
            // so null is passed for both controller pointers.
            m.init(r.get(), &voice, slots, nullptr, nullptr, 0.00145f);
            m.apply();
            const float first = slots[1];
            for (int b = 0; b < 5; ++b)
            {
                // Without this the additive routing would pile up, giving twice the drawn value on
                // the second block.
                slots[1] = 0.0f;
                m.apply();
                ASSERT_NEAR(slots[1], first, routedTolerance);
            }
            lowest = std::min(lowest, first);
            highest = std::max(highest, first);
        }
        EXPECT_GE(lowest, c.low);
        EXPECT_LE(highest, c.high);
        // The draws must also fill the range: for -1..1 some note has to fall below -0.6 and
        // another rise above 0.6. If the draw is even, the chance that 200 notes miss a fifth of
        // the range is 0.8 to the power of 200, practically nothing.
        EXPECT_LT(lowest, c.low + 0.2f * (c.high - c.low));
        EXPECT_GT(highest, c.high - 0.2f * (c.high - c.low));
    }
}

TEST(ModRouting, SmoothingTimeLaw)
{
    auto probe = makeModule<Module>("FilterTestProbe");
    const float block = 64.0f / 44100.0f;
    const struct
    {
        double smooth;
        // Small rows are taken as seconds, so 0.005 gives 0.0025. Larger ones follow an
        // exponential: 0.5 gives 0.5 · exp(-1.1505) = 0.158 s. Zero becomes a tiny time instead of
        // a division by 0.
        double halfTime; // seconds
    } cases[] = {{0.0, 0.5e-8},
                 {0.005, 0.0025},
                 {0.5, 0.5 * std::exp(6.909 * 0.5 - 4.605)},
                 {1.0, 0.5 * std::exp(2.304)}};
    for (const auto& c : cases)
    {
        auto r = routingUnder(probe.get(), ModRouting::MidiCC, 1);
        r->setDouble(ModRouting::RowSmooth, c.smooth);
        // The values are all 0 when init runs, so the smoothing starts from 0. The routing's CC
        // row is left alone, and controller 1 is the one it listens to.
        std::vector<float> controllers(numControllerFloats, 0.0f);
        FakeVoice voice;
        float slots[3] = {};
        Mod m;
        m.init(r.get(), &voice, slots, controllers.data(), controllers.data() + config::numControllerValues,
               block);
        EXPECT_NEAR(r->getHalfSmoothTime(), c.halfTime, c.halfTime * 1e-3);

        // The controller jumps from 0 to 1 after the note start.
        controllers[1] = 1.0f;
        // Share of the remaining distance covered in one block. With a half time of 0.0025 s and
        // blocks of 0.00145 s it is 0.58; a very short time is limited to 1 and arrives at once.
        // From 5 s upwards it is 0, and the value stays where the note began.
        const float coeff = c.halfTime >= 5.0 ? 0.0f : std::min(1.0f, static_cast<float>(block / c.halfTime));
        for (int b = 1; b <= 50; ++b)
        {
            slots[1] = 0.0f;
            m.apply();
            // Each block leaves (1 - coeff) of the distance, so after b blocks that power of it
            // remains: with 0.58 the slot reads 0.58, then 0.824.
            const float want = 1.0f - std::pow(1.0f - coeff, static_cast<float>(b));
            ASSERT_NEAR(slots[1], want, 1e-4f) << "smooth " << c.smooth << " block " << b;
        }
    }
}

TEST(ModRouting, CurveMapsTheSourceByIndex)
{
    ModHarness h;
    GroupSetup g;
    auto r = routingUnder(g.group, ModRouting::Key, ModRouting::DestPan);
    r->setInt(ModRouting::RowCurveActive, 1);
    for (int i = 0; i < 128; ++i)
        r->setDouble(ModRouting::RowCurve, i / 127.0, i);
    r->setDouble(ModRouting::RowCurve, 5.0, 100); // beyond the curve's range: held to 1

    const struct
    {
        int key;
        // The key itself is the index, although without a curve the source would give octaves from
        // key 60.
        int index;
    } keys[] = {{60, 60}, {61, 61}, {48, 48}, {0, 0}, {127, 127}, {100, 100}};
    for (const auto& k : keys)
    {
        h.voice.setKey(k.key);
        float slots[5] = {};
        Mod m;
        m.init(r.get(), &h.voice, slots, h.controllers.data(),
               h.controllers.data() + config::numControllerValues, 0.00145f);
        m.apply();
        EXPECT_EQ(r->curvePosition, k.index) << "key " << k.key;
        // The curve is a straight line, so point i reads i / 127. Point 100 was set to 5 and held
        // to 1, which shows that the limit applies when the row is written.
        EXPECT_NEAR(slots[1], k.index == 100 ? 1.0f : k.index / 127.0f, 1e-6f);
    }

    // Bipolar sources span the whole curve; values past the ends, or not numbers at all, read
    // its end points.
    auto bend = routingUnder(g.group, ModRouting::PitchBend, ModRouting::DestPan);
    bend->setInt(ModRouting::RowCurveActive, 1);
    const struct
    {
        float bend;
        // The index is (bend + 1) / 2 · 127 without its fraction: 0 gives 63.5 and so 63. Finite
        // values past the ends read point 0 or 127, while infinity and NaN read 63, just as a bend
        // of 0 does.
        int index;
    } bends[] = {{-1.0f, 0},
                 {0.0f, 63},
                 {1.0f, 127},
                 {40.0f, 127},
                 {-50.0f, 0},
                 {std::numeric_limits<float>::infinity(), 63},
                 {std::numeric_limits<float>::quiet_NaN(), 63}};
    for (const auto& b : bends)
    {
        h.controllers[128] = b.bend;
        float slots[5] = {};
        Mod m;
        m.init(bend.get(), &h.voice, slots, h.controllers.data(),
               h.controllers.data() + config::numControllerValues, 0.00145f);
        m.apply();
        EXPECT_EQ(bend->curvePosition, b.index) << b.bend;
        EXPECT_TRUE(std::isfinite(slots[1]));
    }
}

TEST(ModRouting, MultiplicativeVolumeFollowsVelocity)
{
    GroupSetup g;
    FakeVoice voice;
    voice.setVelocity(64);
    const float vel = 63.0f / 126.0f;
    const struct
    {
        double depth;
        int invert;
        // The slot is multiplied by offset + factor · velocity, and velocity 64 reads as 0.5. The
        // last case has a depth whose square is 0.5: 0.5 + 0.5 · 0.5 = 0.75, so 0.8 becomes 0.6.
        // Inverted at full depth it is 1 - 0.5, which gives 0.4.
        float gain; // for a volume slot of 0.8
    } cases[] = {{1.0, 0, 0.8f * vel},
                 {0.0, 0, 0.8f},
                 {1.0, 1, 0.8f * (1.0f - vel)},
                 {std::sqrt(0.5), 0, 0.8f * (0.5f + 0.5f * vel)}};
    for (const auto& c : cases)
    {
        auto r = routingUnder(g.group, ModRouting::Velocity, ModRouting::DestVolume, c.depth);
        r->setInt(ModRouting::RowInvert, c.invert);
        EXPECT_TRUE(r->getDestMultiplies());
        float slots[5] = {0.8f};
        Mod m;
        m.init(r.get(), &voice, slots, nullptr, nullptr, 0.00145f);
        EXPECT_TRUE(m.isMultiplicative());
        m.apply();
        EXPECT_NEAR(slots[0], c.gain, routedTolerance) << c.depth << " inverted " << c.invert;
    }
}

TEST(ModRouting, PitchBendOnTuneBendsByTheInstrumentRange)
{
    GroupSetup g;
    g.setBendRange(24);
    ModHarness h;
    h.controllers[128] = 0.5f;
    const struct
    {
        int dest;
        // On the tune a bend is scaled by range / 12: 0.5 · 24 / 12 = 1. On the pan the same bend
        // arrives as it is.
        float tune;
    } cases[] = {{ModRouting::DestTune, 1.0f}, {ModRouting::DestPan, 0.5f}};
    for (const auto& c : cases)
    {
        auto r = routingUnder(g.group, ModRouting::PitchBend, c.dest);
        float slots[5] = {};
        Mod m;
        m.init(r.get(), &h.voice, slots, h.controllers.data(),
               h.controllers.data() + config::numControllerValues, 0.00145f);
        m.apply();
        EXPECT_NEAR(slots[c.dest], c.tune, routedTolerance);
    }
    // The range is read again at every note.
    auto r = routingUnder(g.group, ModRouting::PitchBend, ModRouting::DestTune);
    // The routing already exists when the range changes, so init has to fetch the new one: 0.5 · 6
    // / 12 = 0.25.
    g.setBendRange(6);
    float slots[5] = {};
    Mod m;
    m.init(r.get(), &h.voice, slots, h.controllers.data(), h.controllers.data() + config::numControllerValues,
           0.00145f);
    m.apply();
    EXPECT_NEAR(slots[ModRouting::DestTune], 0.25f, routedTolerance);
}

TEST(ModRouting, SustainingGroupVolumeRoutingChoosesTheAmplitudeEnvelope)
{
    GroupSetup g;
    auto adsrA = makeModule<ModSourceADSR>("ModSourceADSR");
    auto adsrB = makeModule<ModSourceADSR>("ModSourceADSR");
    auto lfo = makeModule<ModSourceLFO>("ModSourceLFO");
    auto probe = makeModule<Module>("FilterTestProbe");
    const struct
    {
        const char* what;
        Module* parent;
        int source, dest;
        // A routing is chosen only if the parent is a group, the destination is the volume and the
        // source is an ADSR. The first three cases each break one of these. The element's level
        // has index 0 just like the volume, so only the parent tells them apart.
        int envelope; // generator index chosen, -1 none
    } cases[] = {
        {"lfo to volume", g.group, ModRouting::Mod1 + 2, ModRouting::DestVolume, -1},
        {"adsr to pan", g.group, ModRouting::Mod1, ModRouting::DestPan, -1},
        {"adsr to element level", probe.get(), ModRouting::Mod1, 0, -1},
        {"first adsr to volume", g.group, ModRouting::Mod1, ModRouting::DestVolume, 0},
        {"second adsr to volume", g.group, ModRouting::Mod1 + 1, ModRouting::DestVolume, 1},
    };
    for (const auto& c : cases)
    {
        // Once chosen, an envelope stays with the voice, so each case needs a harness of its own.
        ModHarness h;
        h.addGenerator(adsrA.get());
        h.addGenerator(adsrB.get());
        h.addGenerator(lfo.get());
        h.start();
        auto r = routingUnder(c.parent, c.source, c.dest);
        h.route(r.get(), h.groupSlots);
        EXPECT_EQ(h.voice.envelope, c.envelope < 0 ? nullptr : &h.voice.generators[c.envelope]) << c.what;
    }
    // The first routing in list order wins.
    ModHarness h;
    h.addGenerator(adsrA.get());
    h.addGenerator(adsrB.get());
    h.start();
    auto second = routingUnder(g.group, ModRouting::Mod1 + 1, ModRouting::DestVolume);
    auto first = routingUnder(g.group, ModRouting::Mod1, ModRouting::DestVolume);
    // The names refer to the generators, not to the order of routing: the second ADSR is routed
    // first and therefore has to win.
    h.route(second.get(), h.groupSlots);
    h.route(first.get(), h.groupSlots);
    EXPECT_EQ(h.voice.envelope, &h.voice.generators[1]);

    // The envelope shapes the volume: full depth follows it.
    h.block();
    // Being chosen as the envelope does not switch the other routing off. Both multiply the volume
    // at full depth, so the slot holds the product of the two outputs.
    EXPECT_NEAR(h.groupSlots[ModRouting::DestVolume],
                h.voice.generators[1].output() * h.voice.generators[0].output(), routedTolerance);
}

TEST(ModRouting, CustomDestinationCodes)
{
    GroupSetup g;
    const struct
    {
        int code;
        bool toElement;
    } cases[] = {{0x0102, true}, {0x80102, false}, {0x40203, true}, {0x0003, false}};
    for (const auto& c : cases)
    {
        auto r = routingUnder(g.group, ModRouting::Velocity, ModRouting::DestTune);
        // The routing was made for the tune; setting a code has to move it to DestCustom. The
        // depth is then shown in percent instead of the tune's semitones, and the destination adds
        // instead of multiplying.
        r->setCustomDest(c.code);
        EXPECT_EQ(r->getDest(), ModRouting::DestCustom);
        EXPECT_EQ(r->getCustomDest(), c.code);
        EXPECT_EQ(r->isToElement(), c.toElement) << std::hex << c.code;
        EXPECT_STREQ(r->getParameterList()[ModRouting::RowDepth].units, "%");
        EXPECT_FALSE(r->getDestMultiplies());
        // Choosing a fixed destination again clears the code.
        const int changes = g.instrument.internalChangeCounter;
        r->setInt(ModRouting::RowDest, ModRouting::DestPan);
        EXPECT_EQ(r->getCustomDest(), 0);
        // The change made in the routing has to reach the instrument that owns the group. Only a
        // rise is asked for, so one edit may count more than once.
        EXPECT_GT(g.instrument.internalChangeCounter, changes);
    }
}

TEST(ModRouting, NothingThatIsNotANumberReachesADestination)
{
    GroupSetup g;
    FakeVoice voice;
    std::vector<float> controllers(numControllerFloats, 0.0f);
    // 1e38 is a valid float, but multiplied by the volume slot of 8 set below it would pass the
    // largest float, about 3.4e38, and become infinite.
    const float wild[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1e38f};
    for (float w : wild)
    {
        // One multiplying and one adding destination, since the two take different arithmetic.
        for (int dest : {ModRouting::DestVolume, ModRouting::DestPan})
        {
            // The extreme depth and smoothing rows are part of the test: they have to be held to
            // their ranges before they enter a calculation.
            auto r = routingUnder(g.group, ModRouting::MidiCC, dest, 1e300);
            r->setDouble(ModRouting::RowSmooth, -1e300);
            float slots[5] = {1.0f, 0.0f};
            Mod m;
            m.init(r.get(), &voice, slots, controllers.data(),
                   controllers.data() + config::numControllerValues, 0.00145f);
            // Written after init, so the bad value enters a smoothing that is already running.
            // Four blocks then show whether it is carried over from one block to the next.
            controllers[1] = w;
            for (int b = 0; b < 4; ++b)
            {
                slots[0] = 8.0f; // the voice rewrites its slots every block
                slots[1] = 0.0f;
                m.apply();
                ASSERT_TRUE(std::isfinite(slots[dest])) << w;
            }
            controllers[1] = 0.0f;
        }
    }
}

TEST(ModRouting, ReadsAndWritesInTheTextFormat)
{
    std::string text;
    // The lambda is called on the spot, so a fixture that cannot be opened stops the test here and
    // not later as a puzzling read error.
    ASSERT_TRUE(
        [&]
        {
            FILE* f = std::fopen(VOMBRIX_FIXTURES "/modulation/element-routings.txt", "rb");
            if (!f)
                return false;
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                text.append(buffer, n);
            std::fclose(f);
            return true;
        }());
    // Has to exist before deserialize runs, because the message about the module left out is
    // written while reading.
    LogCapture log;
    std::unique_ptr<Module> probe(deserialize(text.c_str(), nullptr));
    ASSERT_NE(probe, nullptr) << log.text();
    auto* element = dynamic_cast<FilterTestProbe*>(probe.get());
    ASSERT_NE(element, nullptr);
    ASSERT_EQ(element->modRoutings().size(), 2);
    // A generator does not belong in a routing list and is left out.
    EXPECT_NE(log.text().find("not allowed"), std::string::npos);

    auto* cutoff = static_cast<ModRouting*>(element->modRoutings()[0]);
    EXPECT_EQ(cutoff->getSource(), ModRouting::Velocity);
    EXPECT_EQ(cutoff->getDest(), FilterTestProbe::SlotCutoff); // the label names the parent's row
    // An inverted depth of 0.75 gives this: 0.75² = 0.5625, with the sign turned.
    EXPECT_FLOAT_EQ(cutoff->getDepthFactor(), -0.5625f);
    EXPECT_STREQ(cutoff->getParameterList()[ModRouting::RowDepth].units, "oct");
    auto* level = static_cast<ModRouting*>(element->modRoutings()[1]);
    EXPECT_EQ(level->getSource(), ModRouting::MidiCC);
    EXPECT_EQ(level->getCC(), 127); // 300 in the text
    EXPECT_TRUE(level->isCurveActive());
    EXPECT_FLOAT_EQ(level->getCurve()[0], -1.0f);
    EXPECT_FLOAT_EQ(level->getCurve()[2], 0.5f);
    EXPECT_FLOAT_EQ(level->getCurve()[127], 0.0f);

    // Written and read again, the element is written the same way.
    int length = 0;
    std::unique_ptr<char[]> once(serialize(probe.get(), length, false));
    std::unique_ptr<Module> again(deserialize(once.get(), nullptr));
    ASSERT_NE(again, nullptr);
    std::unique_ptr<char[]> twice(serialize(again.get(), length, false));
    EXPECT_STREQ(once.get(), twice.get());
    // The destination is written by its label, not by its index.
    EXPECT_NE(std::strstr(once.get(), "\"Dest\": \"Cutoff\""), nullptr);
}
