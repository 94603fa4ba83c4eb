// The multimode filter (also under its second type name) and the master filter, measured as the
// gain at a frequency once settled (over the last half second of a one-second sine).

#include "effects/EffectHarness.h"
#include "state/InstrumentText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

using fx::EffectRig;
using fx::Stereo;

namespace
{
constexpr int second = 44100;
// Removed: at least this far down.
constexpr double removedDb = -30.0;

double gainDbOf(const std::string& effect, double hz, bool right = false)
{
    EffectRig rig;
    if (rig.add(effect) == nullptr)
        return NAN;
    const Stereo in = fx::sine(hz, second, 0.25f);
    const Stereo out = rig.render(in);
    return fx::toDb(fx::gainAt(right ? out.right : out.left, in.left, hz, second / 2));
}

// The "Cutoff" row value's frequency, 20 .. 25000 Hz.
double cutoffHz(double v)
{
    return 20.0 * std::exp(7.1309 * v);
}
} // namespace

TEST(EffectFilter, EachModeShapesTheSpectrumByItsLaw)
{
    const double fc = cutoffHz(0.549); // the default, about 1 kHz
    const struct
    {
        const char* rows;
        double hz;
        double db; // NAN: removed
        double tolerance;
    } cases[] = {
        // LP12 at resonance 0 is a Q of 0.5 (k = 2): -6.02 dB at the cutoff, 12 dB per octave.
        {R"("Mode": "LP12")", 50.0, 0.0, 0.05},
        {R"("Mode": "LP12")", fc, -6.02, 0.05},
        // Two octaves up: 1 / (1 + w^2) with w the cutoff ratio warped as the bilinear transform
        // warps it (4.10 at 44.1 kHz).
        {R"("Mode": "LP12")", 4 * fc, -25.03, 0.1},
        // Full resonance: k = 0.05, a peak of 20 (+26 dB) at the cutoff.
        {R"("Mode": "LP12", "Resonance": 1.0)", fc, 26.02, 0.1},
        {R"("Mode": "HP12")", 15000.0, 0.0, 0.1},
        {R"("Mode": "HP12")", fc, -6.02, 0.05},
        {R"("Mode": "HP12")", 50.0, NAN, 0},
        {R"("Mode": "BP6")", fc, -6.02, 0.05},
        {R"("Mode": "BP6")", 20.0, NAN, 0},
        {R"("Mode": "BP6")", 20000.0, NAN, 0},
        // LP24: LP12 followed by two one-poles about an octave lower.
        {R"("Mode": "LP24")", 50.0, -0.1, 0.05},
        {R"("Mode": "LP24")", 4 * fc, NAN, 0},
        {R"("Mode": "LP+")", 50.0, 0.0, 0.1},
        {R"("Mode": "LP+")", 10000.0, NAN, 0},
        {R"("Mode": "HP+")", 10000.0, 0.0, 0.1},
        {R"("Mode": "HP+")", 50.0, NAN, 0},
        // Resonance leaves the split modes alone.
        {R"("Mode": "HP+", "Resonance": 1.0)", 10000.0, 0.0, 0.1},
        // 25 kHz at 44.1 kHz: the angle's tangent is held (the filter stays open and stable) and
        // the split frequency is held below the Nyquist frequency.
        {R"("Mode": "LP12", "Cutoff": 1.0)", 1000.0, 0.0, 0.05},
        {R"("Mode": "LP+", "Cutoff": 1.0)", 1000.0, 0.0, 0.1},
    };
    for (const auto& c : cases)
    {
        const std::string text = std::string(R"({ "Module": "EffectFilter", )") + c.rows + " }";
        const double db = gainDbOf(text, c.hz);
        if (std::isnan(c.db))
            EXPECT_LT(db, removedDb) << c.rows << " at " << c.hz << " Hz";
        else
            EXPECT_NEAR(db, c.db, c.tolerance) << c.rows << " at " << c.hz << " Hz";
    }
    // Far above the cutoff LP24 falls at twice the rate of LP12.
    EXPECT_LT(gainDbOf(R"({ "Module": "EffectFilter", "Mode": "LP24" })", 8 * fc),
              2 * gainDbOf(R"({ "Module": "EffectFilter", "Mode": "LP12" })", 8 * fc));
}

TEST(EffectFilter, TheVocoderIsTheSameFilterUnderItsOwnName)
{
    // Read and written under its own type name.
    const char* text = R"({ "Module": "EffectVocoder", "Mode": "BP6", "Cutoff": 0.4, "Resonance": 0.7 })";
    std::unique_ptr<Module> vocoder(deserialize(text, nullptr));
    ASSERT_NE(vocoder, nullptr);
    EXPECT_STREQ(vocoder->getTypeName(), "EffectVocoder");
    int length = 0;
    std::unique_ptr<char[]> written(serialize(vocoder.get(), length, false));
    EXPECT_NE(std::string(written.get()).find("\"EffectVocoder\""), std::string::npos) << written.get();
    EXPECT_EQ(std::string(written.get()).find("EffectFilter"), std::string::npos) << written.get();

    // The same sound, mode switches and a cutoff sweep included.
    EffectRig filterRig, vocoderRig;
    Effect* filter = filterRig.add(R"({ "Module": "EffectFilter", "Cutoff": 0.4, "Resonance": 0.7 })");
    Effect* voc = vocoderRig.add(R"({ "Module": "EffectVocoder", "Cutoff": 0.4, "Resonance": 0.7 })");
    const Stereo in = fx::noise(64 * 40);
    for (const int mode : {0, 1, 3, 2, 5, 4})
    {
        EffectRig::set(*filter, "Mode", mode);
        EffectRig::set(*voc, "Mode", mode);
        EffectRig::set(*filter, "Cutoff", 0.3 + 0.1 * mode);
        EffectRig::set(*voc, "Cutoff", 0.3 + 0.1 * mode);
        const Stereo a = filterRig.render(in);
        const Stereo b = vocoderRig.render(in);
        ASSERT_EQ(a.left, b.left) << "mode " << mode;
        ASSERT_EQ(a.right, b.right) << "mode " << mode;
    }
}

TEST(EffectFilter, StartsEachModeFamilyFromSilenceAndFlushesItsRingOut)
{
    // After the tail the filter sleeps: its states hold nothing, and sound that resumes in
    // another family starts clean (the same output as a fresh filter).
    EffectRig used, fresh;
    Effect* filter = used.add(R"({ "Module": "EffectFilter", "Mode": "LP12", "Resonance": 0.9 })");
    used.render(fx::then(fx::noise(4410), fx::silence(4410)));
    EffectRig::set(*filter, "Mode", 5);
    fresh.add(R"({ "Module": "EffectFilter", "Mode": "HP+", "Resonance": 0.9 })");
    const Stereo in = fx::noise(2048, 0.5f, 7);
    EXPECT_EQ(used.render(in).left, fresh.render(in).left);

    // A resonant ring-out decays to exact zeros instead of denormals.
    EffectRig ring;
    ring.add(R"({ "Module": "EffectFilter", "Mode": "LP24", "Resonance": 1.0, "Cutoff": 0.3 })");
    const Stereo out = ring.render(fx::then(fx::impulse(64), fx::silence(second / 2 - 64)));
    for (int k = second / 2 - 64; k < out.frames(); ++k)
        ASSERT_TRUE(out.left[k] == 0.0f || std::fabs(out.left[k]) >= 1e-30f) << k;
}

TEST(EffectMasterFilter, CutoffIsALowPassLeftOfTheCentreAndAHighPassRightOfIt)
{
    const struct
    {
        double cutoff;
        double hz;
        double db; // NAN: removed
        double tolerance;
    } cases[] = {
        // 0.4: fully in, a low-pass at 20 * 1250^0.8 Hz (about 6 kHz).
        {0.4, 300.0, 0.0, 0.05},
        {0.4, 20.0 * std::pow(1250.0, 0.8), -6.02, 0.1},
        // 0.45: the filter is half in, so far above the corner half the signal remains.
        {0.45, 20000.0, -6.02, 0.5},
        // 0.1: a low-pass at about 83 Hz.
        {0.1, 2000.0, NAN, 0},
        // 0.9: a high-pass at about 6 kHz.
        {0.9, 20000.0, 0.0, 0.5},
        {0.9, 300.0, NAN, 0},
        // 1.0: the high-pass reaches 25 kHz and takes everything.
        {1.0, 2000.0, NAN, 0},
    };
    for (const auto& c : cases)
    {
        const std::string text =
            R"({ "Module": "EffectMasterFilter", "Cutoff": )" + std::to_string(c.cutoff) + " }";
        const double db = gainDbOf(text, c.hz);
        if (std::isnan(c.db))
            EXPECT_LT(db, removedDb) << c.cutoff << " at " << c.hz << " Hz";
        else
            EXPECT_NEAR(db, c.db, c.tolerance) << c.cutoff << " at " << c.hz << " Hz";
    }
}

TEST(EffectMasterFilter, TheCentrePassesTheSignalUntouchedAndTheBoostsLift)
{
    EffectRig rig;
    rig.add("EffectMasterFilter");
    const Stereo in = fx::noise(64 * 20);
    const Stereo out = rig.render(in);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);

    // Full boosts at their default corners (80 Hz and 3.5 kHz): each lifts its end of the
    // spectrum by more than 12 dB and leaves the other end alone.
    const std::string low = R"({ "Module": "EffectMasterFilter", "Low Boost": 1.0 })";
    const std::string high = R"({ "Module": "EffectMasterFilter", "High Boost": 1.0 })";
    EXPECT_GT(gainDbOf(low, 30.0), 12.0);
    EXPECT_NEAR(gainDbOf(low, 5000.0), 0.0, 0.2);
    EXPECT_GT(gainDbOf(high, 18000.0), 12.0);
    EXPECT_NEAR(gainDbOf(high, 60.0), 0.0, 0.05);
}

TEST(EffectMasterFilter, TheRightChannelSitsALittleLowerExceptAtTheTop)
{
    // Resonant low-pass at 0.3: the right channel's resonance peak sits below the left's.
    const std::string text = R"({ "Module": "EffectMasterFilter", "Cutoff": 0.3, "Low Reso": 0.9 })";
    const double peakHz = 20.0 * std::pow(1250.0, 0.6);
    EXPECT_GT(gainDbOf(text, peakHz), gainDbOf(text, peakHz, true) + 1.0);
    EXPECT_LT(gainDbOf(text, 0.97 * peakHz), gainDbOf(text, 0.97 * peakHz, true));
}

namespace
{
// The master filter run at another sample rate: the rig's audio restarted at `rate`, with the
// effect added afterwards so that it starts there too.
Stereo masterFilterAt(const std::string& rows, float rate, const Stereo& in)
{
    EffectRig rig;
    rig.context.setSampleRate(rate);
    rig.instrument.initAudio(&rig.context);
    rig.add(R"({ "Module": "EffectMasterFilter", )" + rows + " }");
    return rig.render(in);
}

// FNV-1a over the bits of both channels.
uint64_t fingerprint(const Stereo& s)
{
    uint64_t h = 1469598103934665603ull;
    for (const std::vector<float>* channel : {&s.left, &s.right})
        for (const float x : *channel)
        {
            uint32_t bits = 0;
            std::memcpy(&bits, &x, sizeof bits);
            for (int b = 0; b < 4; ++b)
            {
                h ^= (bits >> (8 * b)) & 0xFFu;
                h *= 1099511628211ull;
            }
        }
    return h;
}

// The harness measures at 44.1 kHz: a tone of hz at `rate` is, sample for sample, a tone of
// hz * 44100 / rate to it.
double asRigHz(double hz, float rate)
{
    return hz * fx::sampleRate / rate;
}
} // namespace

// At 44.1 kHz and above the boosts sound as they always have, bit for bit: the fingerprints of
// noise through full boosts at every corner, with the filter resonant on either side, were taken
// before the boosts learnt to keep low rates stable.
TEST(EffectMasterFilter, SoundsAsBeforeFrom44kHzUp)
{
    const char* settings[] = {
        R"("High Boost": 1.0, "High Freq": 1.0)",
        R"("High Boost": 1.0, "High Freq": 0.0, "Low Boost": 1.0, "Low Freq": 1.0)",
        R"("Cutoff": 0.3, "Low Reso": 0.9, "High Boost": 0.5, "High Freq": 0.6, "Low Boost": 0.4)",
        R"("Cutoff": 0.85, "High Reso": 0.7, "High Reso Track": 1.0, "High Boost": 1.0, "High Freq": 0.9)",
    };
    const struct
    {
        float rate;
        uint64_t fingerprints[4];
    } cases[] = {
        {44100.0f,
         {8352006386002833758u, 4527829420255872021u, 13663403418377875117u, 18385076763942445241u}},
        {48000.0f,
         {2296378946760972917u, 2856432188897864177u, 16216751750339749876u, 16836935858576979269u}},
        {96000.0f,
         {13322075058790120046u, 9079381533394076894u, 3060122454882805638u, 18178073399925392835u}},
    };
    const Stereo in = fx::noise(64 * 50, 0.5f, 11);
    for (const auto& c : cases)
        for (size_t i = 0; i < std::size(settings); ++i)
            EXPECT_EQ(fingerprint(masterFilterAt(settings[i], c.rate, in)), c.fingerprints[i])
                << c.rate << " Hz, " << settings[i];
}

// Below 44.1 kHz a corner can lie above the Nyquist frequency (16 kHz at 22.05 kHz): the boosts
// stay stable at every rate, ring out to silence, leave the bass alone and lift the top of the
// band, and a corner well inside the band shapes it as it does at 44.1 kHz.
TEST(EffectMasterFilter, BoostsStayStableAndSensibleAtLowRates)
{
    const char* boosts[] = {
        R"("High Boost": 1.0, "High Freq": 0.0)",
        R"("High Boost": 1.0, "High Freq": 0.6)",
        R"("High Boost": 1.0, "High Freq": 1.0)",
        R"("Low Boost": 1.0, "Low Freq": 1.0, "High Boost": 1.0, "High Freq": 1.0)",
    };
    for (const float rate : {8000.0f, 11025.0f, 16000.0f, 22050.0f})
    {
        double previousTop = HUGE_VAL;
        for (size_t i = 0; i < std::size(boosts); ++i)
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + boosts[i]);
            const Stereo out =
                masterFilterAt(boosts[i], rate, fx::then(fx::noise(second), fx::silence(second / 4)));
            EXPECT_LT(fx::peakLevel(out.left), 4.0);
            EXPECT_LT(fx::peakLevel(out.right), 4.0);
            EXPECT_LT(fx::peakLevel(out.left, out.frames() - second / 20), 1e-4);

            auto gainDb = [&](double hz)
            {
                const Stereo in = fx::sine(asRigHz(hz, rate), second, 0.25f);
                const Stereo tone = masterFilterAt(boosts[i], rate, in);
                return fx::toDb(fx::gainAt(tone.left, in.left, asRigHz(hz, rate), second / 2));
            };
            const double top = gainDb(0.45 * rate);
            EXPECT_GT(top, 12.0);
            if (i < 3)
            {
                EXPECT_NEAR(gainDb(100.0), 0.0, 1.0);
                // A higher corner lifts the band less (or, once held at the top, the same).
                const double upper = gainDb(0.35 * rate);
                EXPECT_LE(upper, previousTop + 0.01);
                previousTop = upper;
            }
            if (i == 0)
                for (const double hz : {1000.0, 2000.0})
                {
                    const Stereo in = fx::sine(hz, second, 0.25f);
                    const Stereo at44 = masterFilterAt(boosts[i], fx::sampleRate, in);
                    EXPECT_NEAR(gainDb(hz), fx::toDb(fx::gainAt(at44.left, in.left, hz, second / 2)), 1.5)
                        << hz;
                }
        }
    }
    // A host may pass any positive rate: far below audio rates the low boost's one-poles hold
    // too.
    const Stereo slow = masterFilterAt(boosts[3], 400.0f, fx::then(fx::noise(4000), fx::silence(4000)));
    EXPECT_LT(fx::peakLevel(slow.left), 16.0);
    EXPECT_LT(fx::peakLevel(slow.left, slow.frames() - 100), 1e-4);
}

TEST(ToneEffects, EachKindSleepsOneTailLengthAfterItsInputStops)
{
    // Their output never extends the tail: a resonant ring-out still sleeps on time.
    const struct
    {
        const char* effect;
        double tailSeconds;
    } cases[] = {
        {R"({ "Module": "EffectEQ", "Mid 1 Gain": 1.0 })", 0.25},
        {R"({ "Module": "EffectIsolatorEQ", "Mid": 0.0 })", 0.25},
        {R"({ "Module": "EffectSubBass" })", 0.5},
        {R"({ "Module": "EffectFilter", "Resonance": 1.0 })", 0.5},
        {R"({ "Module": "EffectVocoder", "Resonance": 1.0 })", 0.5},
        {R"({ "Module": "EffectMasterFilter", "Cutoff": 0.3, "Low Reso": 1.0 })", 0.5},
        {R"({ "Module": "EffectCrossover" })", 0.25},
    };
    for (const auto& c : cases)
    {
        EffectRig rig;
        Effect* effect = rig.add(c.effect);
        ASSERT_NE(effect, nullptr) << c.effect;
        rig.render(fx::noise(64 * 10));
        const int tail = static_cast<int>(c.tailSeconds * fx::sampleRate);
        rig.renderSilence(tail - 128);
        EXPECT_FALSE(effect->isAsleep()) << c.effect;
        rig.renderSilence(256);
        EXPECT_TRUE(effect->isAsleep()) << c.effect;
        // Asleep, the bus goes quiet at once.
        EXPECT_EQ(fx::peakLevel(rig.renderSilence(640).left, 64), 0.0) << c.effect;
    }
}
