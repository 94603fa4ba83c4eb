// The convolution reverb: its partitioned cores against a direct convolution, the impulse from
// the content coming back out of the effect as the loading laws shape it, normalisation,
// pre-delay, channel modes, the "Mode" status, loading one step per block, and the fixed-block
// latency the instrument reports.

#include "effects/Convolution.h"
#include "effects/ConvolutionCore.h"
#include "effects/EffectConvolution.h"

#include "VEPub.h"
#include "audio/FFT.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "audio/WideKernels.h"
#include "effects/EffectHarness.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using fx::Stereo;

namespace
{
using Channels = std::vector<std::vector<float>>;

// An impulse as a content sample: 32-bit float frames, interleaved.
VombrixEngine::ContentSample floatSample(const std::string& name, const Channels& channels,
                                         float rate = fx::sampleRate)
{
    VombrixEngine::ContentSample s;
    s.name = name;
    s.sampleRate = rate;
    s.channels = static_cast<uint16_t>(channels.size());
    s.format = 32;
    s.frames = static_cast<uint32_t>(channels[0].size());
    std::vector<float> interleaved;
    for (size_t f = 0; f < channels[0].size(); ++f)
        for (const auto& c : channels)
            interleaved.push_back(c[f]);
    s.data.assign(reinterpret_cast<const char*>(interleaved.data()), interleaved.size() * sizeof(float));
    return s;
}

// A decaying noise room of `frames` frames, left and right independent.
Channels room(int frames, float scale = 1.0f, uint32_t seed = 7)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    Channels c(2, std::vector<float>(static_cast<size_t>(frames)));
    for (int i = 0; i < frames; ++i)
        for (auto& ch : c)
            ch[static_cast<size_t>(i)] = scale * u(random) * std::exp(-static_cast<float>(i) / 4410.0f);
    return c;
}

// One click at `at` in an otherwise silent channel of `frames`.
std::vector<float> clickAt(int frames, int at)
{
    std::vector<float> c(static_cast<size_t>(frames), 0.0f);
    c[static_cast<size_t>(at)] = 1.0f;
    return c;
}

std::string convolutionText(const std::string& rows)
{
    return R"({ "Module": "EffectConvolution", "Impulse": "room", "Dry": 0.0, "Wet": 1.0)" +
           (rows.empty() ? "" : ", " + rows) + " }";
}

// The instrument text of one bus holding the given effect texts.
std::string oneBus(const std::vector<std::string>& effects)
{
    return fx::instrumentText({fx::busText(effects)});
}

// The impulse as the effect loads it at its own rate: each output frame is two half-steps of
// linear interpolation between pre-filtered source frames (y += 1.33 (x + 1e-8 - y)), the first
// half-step taking the first frame; the decay envelope multiplies frame by frame.
std::vector<double> loadedImpulse(const std::vector<float>& x, int length, double envelopeFactor = 1.0)
{
    std::vector<double> h(static_cast<size_t>(length));
    double position = 1.0, before = 0.0, now = 0.0, envelope = 1.0;
    size_t next = 0;
    for (int n = 0; n < length; ++n)
    {
        double sum = 0.0;
        for (int half = 0; half < 2; ++half)
        {
            position += 0.5;
            while (position >= 1.0)
            {
                position -= 1.0;
                const double v = next < x.size() ? x[next] : 0.0;
                ++next;
                before = now;
                now += 1.33 * (v + 1e-8 - now);
            }
            sum += before + (now - before) * position;
        }
        h[static_cast<size_t>(n)] = sum * envelope;
        envelope *= envelopeFactor;
    }
    return h;
}

// The energy normalisation: sqrt(44100 / rate) over the root of the larger side's energy (each
// starting at 0.01).
double normalisation(const std::vector<double>& left, const std::vector<double>& right)
{
    double a = 0.01, b = 0.01;
    for (double v : left)
        a += v * v;
    for (double v : right)
        b += v * v;
    return std::sqrt(44100.0 / fx::sampleRate) / std::sqrt(std::max(a, b));
}

// The wet answer to a unit impulse: the input's first difference convolved with h, then the
// leaky integrator (pole 1 - 125 / rate), times the normalisation.
std::vector<double> wetAnswer(const std::vector<double>& h, double norm, int frames)
{
    std::vector<double> y(static_cast<size_t>(frames));
    const double pole = 1.0f - 125.0f / fx::sampleRate;
    double state = 0.0;
    for (int n = 0; n < frames; ++n)
    {
        const double now = n < static_cast<int>(h.size()) ? h[static_cast<size_t>(n)] : 0.0;
        const double before =
            n >= 1 && n - 1 < static_cast<int>(h.size()) ? h[static_cast<size_t>(n - 1)] : 0.0;
        state = pole * state + (now - before);
        y[static_cast<size_t>(n)] = state * norm;
    }
    return y;
}

double largestDifference(const std::vector<float>& out, const std::vector<double>& expected)
{
    double d = 0.0;
    for (size_t i = 0; i < expected.size() && i < out.size(); ++i)
        d = std::max(d, std::fabs(out[i] - expected[i]));
    return d;
}

int loudestFrame(const std::vector<float>& x)
{
    int best = 0;
    for (int i = 1; i < static_cast<int>(x.size()); ++i)
        if (std::fabs(x[static_cast<size_t>(i)]) > std::fabs(x[static_cast<size_t>(best)]))
            best = i;
    return best;
}

EffectConvolution* convolutionOf(fx::ContentRig& rig, int effect = 0, int bus = 0)
{
    auto* b = dynamic_cast<EffectBus*>(rig.instrument()->getEffectBus(bus));
    return b != nullptr ? dynamic_cast<EffectConvolution*>(b->getEffect(effect)) : nullptr;
}

// An effect rig whose instrument has a sample pool of hand-made samples, their data in memory
// as a preload region that the test marks loaded or not.
struct PoolRig
{
    SamplePool pool{nullptr};
    fx::EffectRig rig;
    std::vector<std::unique_ptr<SampleRef>> held;

    PoolRig() { rig.instrument.parent = &pool; }
    ~PoolRig()
    {
        // The effects hold references into the pool: they go first.
        for (int b = 0; b < rig.instrument.effectBusCount(); ++b)
            while (rig.bus(b)->numEffects() > 0)
            {
                ParamValue v{nullptr, 0};
                rig.bus(b)->setParameter(EffectBus::RowEffects, v);
            }
    }

    StreamBuffer* addSample(const std::string& name, const Channels& channels, bool loaded = true,
                            float rate = fx::sampleRate)
    {
        held.push_back(std::make_unique<SampleRef>());
        Sample* s = pool.get(name.c_str(), *held.back());
        s->sampleRate = rate;
        s->channels = static_cast<int32_t>(channels.size());
        s->frames = static_cast<int32_t>(channels[0].size());
        s->format = 32;
        s->state.store(Sample::Loaded);
        auto* region = new StreamBuffer;
        region->sample = s;
        region->startFrame = 0;
        region->endFrame = s->frames;
        region->capacity = static_cast<int32_t>(channels.size() * channels[0].size() * sizeof(float));
        region->data = std::make_unique<uint8_t[]>(static_cast<size_t>(region->capacity));
        auto* out = reinterpret_cast<float*>(region->data.get());
        for (size_t f = 0; f < channels[0].size(); ++f)
            for (size_t c = 0; c < channels.size(); ++c)
                out[f * channels.size() + c] = channels[c][f];
        region->state.store(loaded ? StreamBuffer::Loaded : StreamBuffer::Requested);
        s->preload.store(region);
        return region;
    }
};
} // namespace

// Both ways of running a core against the convolution sum itself: process answers within its
// block, processSplit (2048-frame partitions in 32 calls of 64) answers 4032 frames later. The
// impulses are random, so the DC and Nyquist pair and every partition boundary are exercised.
TEST(Convolution, CoresMatchTheDirectSumOnTimeAndSplit)
{
    struct Case
    {
        int partition, split, impulse, latency;
    } cases[] = {
        {64, 1, 1, 0},          {64, 1, 64, 0},         {64, 1, 65, 0},         {64, 1, 1000, 0},
        {2048, 32, 2048, 4032}, {2048, 32, 5000, 4032}, {1024, 32, 3000, 2016},
    };
    std::mt19937 random(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "P " << c.partition << " split " << c.split << " impulse " << c.impulse);
        std::vector<float> h(static_cast<size_t>(c.impulse)), x(12000);
        for (float& v : h)
            v = u(random);
        for (float& v : x)
            v = u(random);
        // The products in 256-bit vectors and in the baseline set: the same sums, the same result.
        auto run = [&](bool wideVectors)
        {
            wide::use(wideVectors);
            FFT fft(2 * c.partition);
            ConvolutionCore core;
            float* in = core.init(c.partition, c.impulse, &fft, c.split);
            float* load = core.getFirstImpulseBuffer();
            for (int p = 0; load != nullptr; ++p)
            {
                for (int i = 0; i < c.partition; ++i)
                {
                    const size_t at = static_cast<size_t>(p * c.partition + i);
                    load[i] = at < h.size() ? h[at] : 0.0f;
                }
                load = core.getNextImpulseBuffer();
            }
            EXPECT_EQ(core.loadedCount(), core.partitionCount());
            const int chunk = c.partition / c.split;
            std::vector<float> y;
            for (size_t at = 0; at + static_cast<size_t>(chunk) <= x.size(); at += static_cast<size_t>(chunk))
            {
                std::memcpy(in, x.data() + at, sizeof(float) * static_cast<size_t>(chunk));
                in = c.split == 1 ? core.process(false) : core.processSplit(0, false);
                for (int i = 0; i < chunk; ++i)
                    y.push_back(core.output()[i] + core.overlap()[i]);
            }
            return y;
        };
        const std::vector<float> baseline = run(false);
        const std::vector<float> y = run(true);
        wide::use(true);
        EXPECT_TRUE(y == baseline);
        double worst = 0.0;
        for (int n = 0; n + c.latency < static_cast<int>(y.size()); n += 7)
        {
            double direct = 0.0;
            for (int k = 0; k < c.impulse && k <= n; ++k)
                direct += static_cast<double>(h[static_cast<size_t>(k)]) * x[static_cast<size_t>(n - k)];
            worst = std::max(worst, std::fabs(y[static_cast<size_t>(n + c.latency)] - direct));
        }
        EXPECT_LT(worst, 2e-4 * std::sqrt(static_cast<double>(c.impulse)));
        for (int n = 0; n < c.latency; ++n)
            ASSERT_EQ(y[static_cast<size_t>(n)], 0.0f) << "nothing before the tail's latency";
    }
}

// A core that only took its input for a while (nobody listened) answers as a core that worked
// throughout. A process() core redoes the block it overlaps from the input history and is bit
// for bit the same from the first call that sounds again. A split core sums the one block it
// lacks in the background and stays silent until the next block boundary at which both blocks it
// puts out are complete: the next one when its own products of the current block had not begun,
// else the one after; it fades in over its first four calls and is bit for bit the same from
// then on. Partitions load while it idles or catches up, and it resumes at every kind of step of
// a split block: before, within and after each side's half.
TEST(Convolution, AnIdleCoreResumesExactlyWhereAWorkingOneIs)
{
    struct Case
    {
        int partition, split, side, idleFrom, resumeAt;
    } cases[] = {
        {64, 1, 0, 40, 41},      {64, 1, 0, 40, 140},     {2048, 32, 0, 70, 128}, {2048, 32, 0, 70, 129},
        {2048, 32, 0, 70, 130},  {2048, 32, 0, 70, 131},  {2048, 32, 0, 70, 142}, {2048, 32, 0, 70, 143},
        {2048, 32, 0, 70, 150},  {2048, 32, 1, 70, 144},  {2048, 32, 1, 70, 145}, {2048, 32, 1, 70, 146},
        {2048, 32, 1, 70, 159},  {2048, 32, 1, 70, 160},  {2048, 32, 1, 70, 140}, {2048, 32, 0, 120, 121},
        {1024, 32, 1, 33, 250},  {2048, 32, 0, 40, 66},   {2048, 32, 1, 40, 81},  {2048, 64, 1, 70, 161},
        {2048, 32, 1, 200, 241}, {2048, 32, 0, 200, 257},
    };
    constexpr int fadeCalls = 4;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "P " << c.partition << " split " << c.split << " side " << c.side
                                        << " idle " << c.idleFrom << " to " << c.resumeAt);
        const int impulse = 6 * c.partition + 17;
        const int chunk = c.partition / c.split;
        const int calls = 448;
        std::vector<float> h(static_cast<size_t>(impulse)), x(static_cast<size_t>(calls * chunk));
        for (float& v : h)
            v = u(random);
        for (float& v : x)
            v = u(random);
        // Where the resumed core sounds again in full: at once, or at a block boundary (the call
        // before a block's first step, which rotates the outputs) and four calls of fading in later.
        int silentUntil = c.resumeAt, fadedUntil = c.resumeAt;
        if (c.split > 1)
        {
            const int g = c.resumeAt % c.split - c.side * c.split / 2;
            silentUntil = (c.resumeAt / c.split + (g <= 1 ? 1 : 2)) * c.split - 1;
            fadedUntil = silentUntil + fadeCalls;
        }
        // Partitions load one every 15 calls, the last ones while the core idles or catches up; a
        // bandwidth change and a stretch of skipped products (a faded-out bypass) come before, and
        // another stretch of skipped products ends just before some of the resumes.
        auto run = [&](bool idles)
        {
            FFT fft(2 * c.partition);
            ConvolutionCore core;
            float* in = core.init(c.partition, impulse, &fft, c.split);
            float* load = core.getFirstImpulseBuffer();
            int loadedPartitions = 0;
            std::vector<float> y;
            for (int call = 0; call < calls; ++call)
            {
                if (load != nullptr && call % 15 == 0)
                {
                    for (int i = 0; i < c.partition; ++i)
                    {
                        const size_t at = static_cast<size_t>(loadedPartitions * c.partition + i);
                        load[i] = at < h.size() ? h[at] : 0.0f;
                    }
                    load = core.getNextImpulseBuffer();
                    ++loadedPartitions;
                }
                if (call == 20)
                    core.setBins(c.partition / 3);
                const bool skip = (call >= 24 && call < 30) || (call >= 208 && call < 230);
                std::memcpy(in, x.data() + static_cast<size_t>(call * chunk),
                            sizeof(float) * static_cast<size_t>(chunk));
                const bool idle = idles && call >= c.idleFrom && call < c.resumeAt;
                if (c.split == 1)
                    in = idle ? core.processInput(skip) : core.process(skip);
                else
                    in = idle ? core.processSplitInput(c.side, skip) : core.processSplit(c.side, skip);
                for (int i = 0; i < chunk; ++i)
                    y.push_back(idle ? 0.0f : core.output()[i] + core.overlap()[i]);
                if (idles && call >= c.resumeAt)
                {
                    EXPECT_EQ(core.isSounding(), call + 1 >= fadedUntil) << "call " << call;
                }
            }
            EXPECT_EQ(loadedPartitions, core.partitionCount());
            return y;
        };
        const std::vector<float> working = run(false), idling = run(true);
        ASSERT_EQ(working.size(), idling.size());
        const auto frame = [&](int call) { return static_cast<size_t>(call * chunk); };
        for (size_t i = frame(c.resumeAt); i < frame(silentUntil); ++i)
            ASSERT_EQ(idling[i], 0.0f) << "silent while catching up, frame " << i;
        // Fading in: a growing part of what the working core puts out.
        for (size_t i = frame(silentUntil); i < frame(fadedUntil); ++i)
        {
            const double part = static_cast<double>(i - frame(silentUntil) + 1) /
                                static_cast<double>(frame(fadedUntil) - frame(silentUntil));
            ASSERT_NEAR(idling[i], part * working[i], 1e-6 * (1.0 + std::fabs(working[i]))) << "frame " << i;
        }
        double loudest = 0.0;
        size_t differing = 0;
        for (size_t i = frame(fadedUntil); i < working.size(); ++i)
        {
            loudest = std::max(loudest, static_cast<double>(std::fabs(working[i])));
            if (std::memcmp(&working[i], &idling[i], sizeof(float)) != 0)
                ++differing;
        }
        EXPECT_GT(loudest, 0.1) << "the resumed stretch sounds";
        EXPECT_EQ(differing, 0u);
    }
}

// While its wet level rests at 0 the convolution only keeps its input history and puts out the
// dry signal, exactly as the full path does. When the wet level rises (ramping from 0), the head
// sounds at once as if it had worked throughout; the tail is silent until the block boundary at
// which it has caught up (the next or the one after, by where in its tail block each side was:
// the tail's blocks start every 32 blocks from the impulse's set-up) and fades in over four
// blocks, wherever in a tail block the rise falls and whether the impulse loaded meanwhile. Up
// to then what is missing is the late part of the reverb of what was played before the rise.
// The output integrators start from silence, since their state came from the products: from the
// tail's return the difference decays with them (pole 1 - 125 T) and is gone a quarter of a
// second later. An impulse that the head covers alone differs only by the integrators.
TEST(Convolution, AConvolutionAtRestSoundsAsBeforeWhenTheWetRises)
{
    struct Case
    {
        const char* name;
        int channels;
        int riseBlock;   // the 32 blocks of a tail block begin at multiples of 32 from the set-up
        int reloadBlock; // a new Decay reloads the impulse from here (-1: none)
        const char* rows;
        int impulseFrames = 4032 + 3 * 2048 + 500;
    } cases[] = {
        {"tail block start", 2, 320, -1, ""},
        {"second step", 2, 321, -1, ""},
        {"first products", 2, 322, -1, ""},
        {"left inverse", 2, 335, -1, ""},
        {"right half begins", 2, 336, -1, ""},
        {"right transform", 2, 337, -1, ""},
        {"right products", 2, 340, -1, ""},
        {"right products begun", 2, 338, -1, ""},
        {"last step", 2, 351, -1, ""},
        {"mono", 1, 330, -1, ""},
        {"pre-delay and width", 2, 343, -1, R"("Pre Delay": 0.4, "Input Width": 0.3)"},
        {"reloaded while at rest", 2, 300, 100, ""},
        {"rises while loading", 2, 140, 100, ""},
        {"the head alone", 2, 330, -1, "", 4000},
    };
    const int afterRise = 44100 / 2;
    const double pole = 1.0f - 125.0f / fx::sampleRate;
    constexpr int split = 32;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Channels impulse = room(c.impulseFrames);
        impulse.resize(static_cast<size_t>(c.channels));
        const std::string rows =
            std::string(R"("Dry": 1.0, "Wet": 0.0)") + (*c.rows != 0 ? ", " : "") + c.rows;
        const int blocks = c.riseBlock + (afterRise + 63) / 64;
        const Stereo in = fx::noise(blocks * 64, 0.5f);
        auto run = [&](bool idles, bool& wasIdle)
        {
            fx::ContentRig rig(
                oneBus({R"({ "Module": "EffectConvolution", "Impulse": "room", )" + rows + " }"}),
                {floatSample("room", impulse)});
            EffectConvolution* effect = convolutionOf(rig);
            EXPECT_EQ(effect->status(), c.channels == 1 ? Convolution::Mono : Convolution::Stereo);
            effect->setIdleWhileDry(idles);
            Stereo out;
            for (int b = 0; b < blocks; ++b)
            {
                if (b == c.reloadBlock)
                    effect->setDouble(Convolution::RowDecay, 0.6);
                if (b == c.riseBlock)
                {
                    wasIdle = effect->isIdle();
                    effect->setDouble(Convolution::RowWet, 0.8);
                }
                rig.renderBlock(in, b * 64, 64, 0, out);
            }
            EXPECT_FALSE(effect->isIdle());
            return out;
        };
        bool idled = false, fullIdled = true;
        const Stereo full = run(false, fullIdled), rested = run(true, idled);
        EXPECT_TRUE(idled);
        EXPECT_FALSE(fullIdled);
        const int rise = c.riseBlock * 64;
        ASSERT_EQ(full.frames(), rested.frames());
        ASSERT_GE(full.frames(), rise + afterRise);
        EXPECT_EQ(
            std::memcmp(full.left.data(), rested.left.data(), sizeof(float) * static_cast<size_t>(rise)), 0);
        EXPECT_EQ(
            std::memcmp(full.right.data(), rested.right.data(), sizeof(float) * static_cast<size_t>(rise)),
            0);
        // Frames from the rise to where the tail sounds in full again: each side waits for the
        // next tail block when its products of the current one had not begun, else the one after.
        int back = 0;
        if (c.impulseFrames > 4032)
        {
            const int step = (c.riseBlock - std::max(c.reloadBlock, 0)) % split;
            for (int side = 0; side < c.channels; ++side)
            {
                const int g = step - side * split / 2;
                back = std::max(back, (split - 1 - step + (g <= 1 ? 0 : split) + 4) * 64);
            }
        }
        const double peak = std::max(fx::peakLevel(full.left, rise), fx::peakLevel(full.right, rise));
        int lastDifference = -1;
        double worstBefore = 0.0, worstAfter = 0.0;
        for (int n = 0; n < afterRise; ++n)
        {
            const size_t i = static_cast<size_t>(rise + n);
            const double d = std::max(std::fabs(full.left[i] - rested.left[i]),
                                      std::fabs(full.right[i] - rested.right[i]));
            if (std::memcmp(&full.left[i], &rested.left[i], sizeof(float)) != 0 ||
                std::memcmp(&full.right[i], &rested.right[i], sizeof(float)) != 0)
                lastDifference = n;
            if (n < back)
                worstBefore = std::max(worstBefore, d / peak);
            else
                worstAfter = std::max(worstAfter, d / (peak * (std::pow(pole, n - back) + 1e-6)));
        }
        EXPECT_LT(worstBefore, 0.3);
        EXPECT_LT(worstAfter, 0.26);
        EXPECT_LT(lastDifference, back + 44100 / 4);
    }
}

// A unit impulse through the effect gives back the impulse of the content as the loading laws
// shape it (pre-filter and interpolation, normalisation, the differentiator and the integrator
// around the cores), to float precision, across the head and the tail, at both block sizes.
TEST(Convolution, AUnitImpulseGivesTheLoadedImpulseBack)
{
    const int frames = 4032 + 5 * 2048; // head and five tail partitions, exactly
    const Channels impulse = room(frames);
    const int length = frames + 8192;
    // The cores round their spectra to single precision (a few parts in 10^7 of each block);
    // the output integrator, whose gain reaches 350 at the lowest frequencies, raises that to a
    // few parts in 10^4 of the peak. Any misplaced sample or partition is far above it.
    const double tolerance = 1e-3;
    // `loaded` frames of impulse: the partitions loaded, the last one filled up from the
    // pre-filter's decay after the source's end.
    auto check = [&](const Stereo& out, int loaded)
    {
        const std::vector<double> left = loadedImpulse(impulse[0], loaded);
        const std::vector<double> right = loadedImpulse(impulse[1], loaded);
        const double norm = normalisation(left, right);
        const std::vector<double> wantLeft = wetAnswer(left, norm, length);
        const std::vector<double> wantRight = wetAnswer(right, norm, length);
        double peak = 0.0;
        for (double v : wantLeft)
            peak = std::max(peak, std::fabs(v));
        EXPECT_LT(largestDifference(out.left, wantLeft), tolerance * peak);
        EXPECT_LT(largestDifference(out.right, wantRight), tolerance * peak);
    };

    fx::ContentRig content(oneBus({convolutionText("")}), {floatSample("room", impulse)});
    ASSERT_TRUE(content.loaded());
    EffectConvolution* effect = convolutionOf(content);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->getInt(Convolution::RowMode), Convolution::Stereo);
    check(content.render(fx::impulse(length)), frames);

    // With 32-frame engine blocks the head has 32-frame partitions and covers 4064 frames; the
    // tail has 64 steps.
    PoolRig direct;
    direct.rig.context.renderBlockSize = 32;
    direct.rig.instrument.initAudio(&direct.rig.context);
    direct.addSample("room", impulse);
    ASSERT_NE(direct.rig.add(convolutionText("")), nullptr);
    check(direct.rig.render(fx::impulse(length), 0, 32), 4064 + 5 * 2048);
}

// The normalisation takes the impulse's level out: two impulses that differ only in scale
// sound the same.
TEST(Convolution, ImpulsesThatDifferOnlyInScaleSoundTheSame)
{
    const Channels loud = room(20000, 1.0f), soft = room(20000, 0.125f);
    const Stereo in = fx::then(fx::noise(8192, 0.5f), fx::silence(24000));
    fx::ContentRig a(oneBus({convolutionText("")}), {floatSample("room", loud)});
    fx::ContentRig b(oneBus({convolutionText("")}), {floatSample("room", soft)});
    const Stereo outA = a.render(in), outB = b.render(in);
    const double peak = fx::peakLevel(outA.left);
    ASSERT_GT(peak, 0.01);
    double worst = 0.0;
    for (int i = 0; i < outA.frames(); ++i)
        worst = std::max({worst, std::fabs(static_cast<double>(outA.left[i] - outB.left[i])),
                          std::fabs(static_cast<double>(outA.right[i] - outB.right[i]))});
    EXPECT_LT(worst, 1e-3 * peak);
}

// Pre Delay 100 ms (0.2 v^2 s with v = 0.7071068) at 44.1 kHz moves the wet signal by 4410
// frames; the dry signal stays where it was.
TEST(Convolution, PreDelayMovesTheWetOnset)
{
    const Channels impulse = {clickAt(256, 0), clickAt(256, 0)};
    auto onset = [&](const std::string& rows)
    {
        fx::ContentRig rig(oneBus({convolutionText(rows)}), {floatSample("room", impulse)});
        const Stereo out = rig.render(fx::impulse(8192, 100));
        return std::make_pair(fx::onsetFrame(out.left, 1e-3f), fx::onsetFrame(out.right, 1e-3f));
    };
    const auto base = onset("");
    EXPECT_EQ(base.first, 100);
    const auto later = onset(R"("Pre Delay": 0.7071068)");
    EXPECT_EQ(later.first - base.first, 4410);
    EXPECT_EQ(later.second - base.second, 4410);
    const auto dry = onset(R"("Pre Delay": 0.7071068, "Dry": 1.0, "Wet": 0.0)");
    EXPECT_EQ(dry.first, 100);
}

// Which input side reaches which output, by impulse channel count and Input Width. Impulse
// channel k is a click at 100 k frames, so the loudest output frame names the channel heard.
TEST(Convolution, ChannelModesAndInputWidthRouteTheSides)
{
    struct Case
    {
        const char* what;
        int channels;
        const char* rows;
        bool leftInput; // else the right
        int mode;
        int leftAt, rightAt; // loudest frame of each output, -1 for silence
    } cases[] = {
        {"mono: the mean of both sides to both", 1, "", true, Convolution::Mono, 100, 100},
        {"stereo: each side its own", 2, "", true, Convolution::Stereo, 100, -1},
        {"stereo: right", 2, "", false, Convolution::Stereo, -1, 200},
        {"stereo, a third channel unused", 3, "", false, Convolution::Stereo, -1, 200},
        {"width 0: both sides hear the mid", 2, R"("Input Width": 0.0)", true, Convolution::Stereo, 100, 200},
        {"true stereo: left to 1 and 2", 4, "", true, Convolution::TrueStereo, 100, 200},
        {"true stereo: right to 3 and 4", 4, "", false, Convolution::TrueStereo, 300, 400},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Channels impulse;
        for (int k = 1; k <= c.channels; ++k)
            impulse.push_back(clickAt(512, 100 * k));
        fx::ContentRig rig(oneBus({convolutionText(c.rows)}), {floatSample("room", impulse)});
        ASSERT_EQ(convolutionOf(rig)->getInt(Convolution::RowMode), c.mode);
        Stereo in = fx::impulse(2048);
        (c.leftInput ? in.right : in.left)[0] = 0.0f;
        const Stereo out = rig.render(in);
        EXPECT_EQ(fx::peakLevel(out.left) > 0.01 ? loudestFrame(out.left) : -1, c.leftAt);
        EXPECT_EQ(fx::peakLevel(out.right) > 0.01 ? loudestFrame(out.right) : -1, c.rightAt);
    }
}

// "Mode" is a status the effect writes: a stored 4 ("Calculating...") from text, or one set
// later, neither starts a loading nor changes what the row shows.
TEST(Convolution, ModeIsOnlyEverWhatTheEffectIsDoing)
{
    {
        fx::ContentRig rig(oneBus({R"({ "Module": "EffectConvolution", "Mode": 4 })"}));
        EffectConvolution* effect = convolutionOf(rig);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->getInt(Convolution::RowMode), Convolution::NoImpulse);
        effect->setInt(Convolution::RowMode, 4);
        EXPECT_EQ(effect->getInt(Convolution::RowMode), Convolution::NoImpulse);
        const Stereo in = fx::sine(440.0, 1024);
        const Stereo out = rig.render(in);
        for (int i = 0; i < in.frames(); ++i)
            ASSERT_FLOAT_EQ(out.left[i], in.left[i]) << "dry with no impulse";
        EXPECT_EQ(effect->status(), Convolution::NoImpulse);
    }
    {
        fx::ContentRig rig(oneBus({convolutionText(R"("Mode": 4)")}), {floatSample("room", room(3000))});
        EffectConvolution* effect = convolutionOf(rig);
        EXPECT_EQ(effect->getInt(Convolution::RowMode), Convolution::Stereo);
        effect->setInt(Convolution::RowMode, 4);
        EXPECT_EQ(effect->getInt(Convolution::RowMode), Convolution::Stereo);
        EXPECT_GT(fx::peakLevel(rig.render(fx::impulse(1024)).left), 0.01);
    }
}

// A new Decay reloads the impulse one partition per block, even on a silent bus: "Mode" shows
// "Calculating..." and the effect is dry meanwhile. Two convolutions loading at once share the
// one step per block, so loading both takes as many blocks as their partitions together.
TEST(Convolution, LoadingRunsOneStepPerBlockSharedByAllConvolutions)
{
    const int frames = 4032 + 3 * 2048; // 63 head and 3 tail partitions
    const int steps = 63 + 3;
    const Channels impulse = room(frames);
    for (const int count : {1, 2})
    {
        SCOPED_TRACE(count);
        std::vector<std::string> effects(static_cast<size_t>(count), convolutionText(""));
        fx::ContentRig rig(oneBus(effects), {floatSample("room", impulse)});
        ASSERT_TRUE(rig.loaded());
        std::vector<EffectConvolution*> convolutions;
        for (int e = 0; e < count; ++e)
        {
            convolutions.push_back(convolutionOf(rig, e));
            ASSERT_EQ(convolutions.back()->status(), Convolution::Stereo);
        }
        rig.render(fx::silence(64 * 100));
        for (EffectConvolution* c : convolutions)
            c->setDouble(Convolution::RowDecay, 0.7);
        int blocks = 0;
        bool dryMeanwhile = true;
        std::vector<bool> reloaded(convolutions.size(), false);
        Stereo out;
        while (blocks < 1000)
        {
            rig.renderBlock(fx::silence(64), 0, 64, 0, out);
            ++blocks;
            bool done = true;
            for (size_t e = 0; e < convolutions.size(); ++e)
            {
                const EffectConvolution* c = convolutions[e];
                if (c->status() == Convolution::Loading)
                {
                    reloaded[e] = true;
                    dryMeanwhile = dryMeanwhile && c->getInt(Convolution::RowMode) == Convolution::Loading &&
                                   c->normalisationGain() == 0.0f;
                }
                done = done && reloaded[e] && c->status() == Convolution::Stereo;
            }
            if (done)
                break;
        }
        // One block sets each impulse up, then each partition takes one.
        EXPECT_EQ(blocks, count * (1 + steps));
        EXPECT_TRUE(dryMeanwhile);
        EXPECT_GT(fx::peakLevel(rig.render(fx::impulse(4096)).left), 0.01) << "wet again";
    }
}

// Set-up in initAudio loads whatever is in memory and never waits for data still on their way:
// the rest loads block by block once they have arrived.
TEST(Convolution, InitAudioNeverWaitsForImpulseData)
{
    PoolRig p;
    StreamBuffer* region = p.addSample("room", room(4032 + 2048), false);
    Effect* effect = p.rig.add(convolutionText(""));
    auto* convolution = dynamic_cast<EffectConvolution*>(effect);
    ASSERT_NE(convolution, nullptr);
    EXPECT_EQ(convolution->status(), Convolution::Loading);
    p.rig.renderSilence(64 * 10);
    EXPECT_EQ(convolution->status(), Convolution::Loading) << "still waiting, dry";

    region->state.store(StreamBuffer::Loaded);
    int blocks = 0;
    while (convolution->status() == Convolution::Loading && blocks < 200)
    {
        p.rig.renderSilence(64);
        ++blocks;
    }
    EXPECT_EQ(blocks, 63 + 1);
    EXPECT_EQ(convolution->status(), Convolution::Stereo);
    EXPECT_EQ(region->readers.load(), 0) << "the region is let go once loaded";
}

// The source buffer holds two frames of the widest impulse it takes; a wider one is refused
// (the effect stays dry and nothing stalls), and one just within loads a frame per read.
TEST(Convolution, ImpulsesOfManyChannelsLoadOrAreRefused)
{
    for (const int channels : {64, 65, 200})
    {
        SCOPED_TRACE(channels);
        PoolRig p;
        Channels impulse;
        for (int k = 0; k < channels; ++k)
            impulse.push_back(clickAt(300, std::min(10 * (k + 1), 290)));
        p.addSample("room", impulse);
        auto* convolution = dynamic_cast<EffectConvolution*>(p.rig.add(convolutionText("")));
        ASSERT_NE(convolution, nullptr);
        const bool fits = channels <= EffectConvolution::maxImpulseChannels;
        EXPECT_EQ(convolution->status(), fits ? Convolution::TrueStereo : Convolution::NoImpulse);
        Stereo in = fx::impulse(1024);
        in.right[0] = 0.0f;
        const Stereo out = p.rig.render(in);
        if (fits)
        {
            EXPECT_EQ(loudestFrame(out.left), 10);
            EXPECT_EQ(loudestFrame(out.right), 20);
        }
        else
            EXPECT_EQ(fx::peakLevel(out.left), 0.0) << "dry, and the dry level is 0";
    }
}

// Quality limits the bandwidth the cores multiply: at 0 nothing above 2 kHz is convolved, at the
// top everything is.
TEST(Convolution, QualityLimitsTheConvolvedBandwidth)
{
    const Channels impulse = {clickAt(256, 0), clickAt(256, 0)};
    struct Case
    {
        double quality, hz;
        double minDb, maxDb;
    } cases[] = {{1.0, 500.0, -0.5, 0.5},
                 {1.0, 8000.0, -0.5, 0.5},
                 {0.0, 500.0, -1.0, 1.0},
                 {0.0, 8000.0, -200.0, -25.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "quality " << c.quality << " at " << c.hz);
        PoolRig p;
        p.addSample("room", impulse);
        Effect* e = p.rig.add(convolutionText(""));
        fx::EffectRig::set(*e, "Quality", c.quality);
        e->setDouble(Convolution::RowDecay, 0.5); // a new set-up takes the new bandwidth
        p.rig.renderSilence(64 * 80);
        const Stereo in = fx::sine(c.hz, 44100);
        const Stereo out = p.rig.render(in);
        const double db = fx::toDb(fx::gainAt(out.left, in.left, c.hz, 22050, 22050));
        EXPECT_GE(db, c.minDb);
        EXPECT_LE(db, c.maxDb);
    }
}

// The tail lasts the impulse's length plus 0.42 s after the input stopped; then the bus sleeps.
// Blocks shorter than the engine block are left dry (the engine renders whole blocks once a
// convolution exists).
TEST(Convolution, TheBusSleepsAfterTheImpulsesTailAndShortBlocksStayDry)
{
    const int frames = 8000;
    fx::ContentRig rig(oneBus({convolutionText("")}), {floatSample("room", room(frames))});
    EffectConvolution* effect = convolutionOf(rig);
    const int tail = frames + 2 * static_cast<int>(0.21 * fx::sampleRate);
    EXPECT_EQ(effect->getTailLength(), tail);
    rig.render(fx::noise(4096, 0.5f));
    rig.render(fx::silence(tail - 640));
    EXPECT_FALSE(effect->isAsleep());
    rig.render(fx::silence(1280));
    EXPECT_TRUE(effect->isAsleep());

    const Stereo in = fx::sine(440.0, 32);
    const Stereo out = rig.render(in, 0, 32);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(out.left[i], in.left[i]) << "unprocessed";
}

// A convolution makes its instrument render whole engine blocks: the engine then reports one
// block as its minimum and the host sees it as latency.
TEST(Convolution, AnInstrumentWithAConvolutionNeedsFixedBlocks)
{
    fx::ContentRig with(oneBus({R"({ "Module": "EffectDelay" })", R"({ "Module": "EffectConvolution" })"}));
    fx::ContentRig without(oneBus({R"({ "Module": "EffectDelay" })", R"({ "Module": "EffectReverb" })"}));
    ASSERT_TRUE(with.loaded());
    ASSERT_TRUE(without.loaded());
    EXPECT_EQ(with.facade().getMinBlockSize(), 64);
    EXPECT_EQ(without.facade().getMinBlockSize(), 0);
}

// Rendering with an impulse loaded, through bypass and back, allocates nothing; so does a
// reload after a new Decay.
TEST(Convolution, RenderingAndReloadingAllocateNothing)
{
    fx::ContentRig rig(oneBus({convolutionText("")}), {floatSample("room", room(20000))});
    EffectConvolution* effect = convolutionOf(rig);
    const Stereo in = fx::noise(64 * 200, 0.3f);
    Stereo out;
    out.left.reserve(64 * 400);
    out.right.reserve(64 * 400);
    AllocationScope scope;
    for (int b = 0; b < 200; ++b)
    {
        if (b == 50)
            effect->setInt(Effect::RowBypass, 1);
        if (b == 90)
            effect->setInt(Effect::RowBypass, 0);
        if (b == 120)
            effect->setDouble(Convolution::RowDecay, 0.8);
        rig.renderBlock(in, b * 64, 64, 0, out);
    }
    EXPECT_EQ(scope.count(), 0);
}

// Float impulses from the content may hold values that are no numbers or far beyond any
// recording: the effect plays finite sound from them (non-numbers as silence, the rest held at a
// bound before the transforms).
TEST(Convolution, CorruptFloatImpulsesPlayFinite)
{
    const float values[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -3e38f};
    for (const float bad : values)
    {
        SCOPED_TRACE(bad);
        PoolRig p;
        Channels impulse = room(5000);
        for (int i = 0; i < 5000; i += 97)
            impulse[0][static_cast<size_t>(i)] = bad;
        p.addSample("room", impulse);
        auto* convolution = dynamic_cast<EffectConvolution*>(p.rig.add(convolutionText("")));
        ASSERT_NE(convolution, nullptr);
        EXPECT_EQ(convolution->status(), Convolution::Stereo);
        const Stereo out = p.rig.render(fx::then(fx::noise(4096, 0.5f), fx::silence(8192)));
        for (int i = 0; i < out.frames(); ++i)
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
        if (!std::isfinite(bad))
        {
            EXPECT_GT(fx::peakLevel(out.right), 0.01) << "the values that read as silence leave the rest";
        }
    }
}

// Through the engine facade, a learned controller on an effect after a convolution that has its
// impulse, which the host's fixed block cuts at the message: before the frame the block sounds as
// the one a controller that changes nothing cuts, from it on otherwise, a few frames at most
// after it, for several kinds and frames. The block allocates and locks nothing.
TEST(Convolution, ALearnedControllerOnAnEffectAfterItSoundsFromItsFrame)
{
    struct After
    {
        const char* text;
        const char* row;
    };
    const After afters[] = {
        {"{ \"Module\": \"EffectTestGain\" }", "Gain"},
        {"{ \"Module\": \"EffectFilter\", \"Cutoff\": 0.8 }", "Cutoff"},
        {"{ \"Module\": \"EffectPan\" }", "Pan"},
    };
    constexpr int changeBlock = 8;
    // A ramp's first step comes with the frame after the change and can round away on a quiet one.
    constexpr int reach = 4;
    const Stereo in = fx::noise(12 * fx::block, 0.3f);
    for (const After& after : afters)
        for (const int frame : {1, 31, 63})
        {
            SCOPED_TRACE(std::string(after.text) + " " + after.row + " at " + std::to_string(frame));
            // Controller 21 moves the row to 20 of 127; controller 85 is bound to nothing.
            auto render = [&](int controller, int* allocations)
            {
                fx::ContentRig rig(oneBus({convolutionText(R"("Dry": 0.7, "Wet": 0.5)"), after.text}),
                                   {floatSample("room", room(3000))});
                Stereo out;
                EXPECT_TRUE(rig.loaded());
                if (!rig.loaded())
                    return out;
                auto* bus = dynamic_cast<EffectBus*>(rig.instrument()->getEffectBus(0));
                EXPECT_NE(bus, nullptr);
                if (bus == nullptr || bus->getEffect(1) == nullptr)
                    return out;
                Effect* target = bus->getEffect(1);
                const int row = Param::find(target->getParameterList(), after.row,
                                            static_cast<int>(std::strlen(after.row)));
                EXPECT_TRUE(rig.instrument()->setMidiCCAssignment(21, target, row));
                for (int b = 0; b < 12; ++b)
                {
                    if (b == changeBlock)
                        rig.renderCutBlock(
                            in, b * fx::block, 0, frame,
                            [&] { rig.facade().receiveMidi(0xB0, controller, 20, 0.0f); }, out, allocations);
                    else
                        rig.renderBlock(in, b * fx::block, fx::block, 0, out);
                }
                return out;
            };
            int allocations = -1;
            const Stereo cut = render(85, nullptr);
            const Stereo changed = render(21, &allocations);
            ASSERT_EQ(cut.frames(), 12 * fx::block);
            ASSERT_EQ(changed.frames(), cut.frames());
            int landed = -1;
            for (int k = 0; k < cut.frames() && landed < 0; ++k)
                if (cut.left[k] != changed.left[k] || cut.right[k] != changed.right[k])
                    landed = k;
            const int at = changeBlock * fx::block + frame;
            EXPECT_GE(landed, at) << "it sounds before its frame";
            EXPECT_LT(landed, at + reach) << "it sounds late";
            EXPECT_EQ(allocations, 0);
        }
}

// A pre-delay set inside a block that the host's fixed block cuts at it moves the delay line's
// read from that frame, as the width, dry and wet ramps turn there: before the frame the block
// sounds as the one a change to the same value cuts, from it on otherwise, for pre-delays longer
// and shorter, at several frames, and repeats so. The convolution's transform takes the block whole,
// so the frames before the change carry a rounding of what comes after it, far under 1e-6.
TEST(Convolution, APreDelaySetInsideABlockMovesTheLineFromItsFrame)
{
    constexpr int changeBlock = 8;
    constexpr float rounding = 1e-6f;
    // The fade to the new delay starts at the change; its first steps are small.
    constexpr int reach = 8;
    const Stereo in = fx::noise(12 * fx::block, 0.3f);
    // From 2 ms to about 0.2 ms and 4.5 ms, all within the frames the render has heard.
    for (const double preDelay : {0.03, 0.15})
        for (const int frame : {1, 31, 63})
        {
            SCOPED_TRACE("pre-delay " + std::to_string(preDelay) + " at " + std::to_string(frame));
            auto render = [&](double value, int* allocations)
            {
                fx::ContentRig rig(oneBus({convolutionText(R"("Dry": 0.7, "Wet": 0.5, "Pre Delay": 0.1)")}),
                                   {floatSample("room", room(3000))});
                Stereo out;
                EXPECT_TRUE(rig.loaded());
                EffectConvolution* effect = convolutionOf(rig);
                if (!rig.loaded() || effect == nullptr)
                    return out;
                for (int b = 0; b < 12; ++b)
                {
                    if (b == changeBlock)
                        rig.renderCutBlock(
                            in, b * fx::block, 0, frame,
                            [&]
                            {
                                // As the engine cuts the block for a value set inside it.
                                rig.instrument()->cutEffects(frame);
                                effect->setDouble(Convolution::RowPreDelay, value);
                            },
                            out, allocations);
                    else
                        rig.renderBlock(in, b * fx::block, fx::block, 0, out);
                }
                return out;
            };
            int allocations = -1;
            const Stereo same = render(0.1, nullptr);
            const Stereo changed = render(preDelay, &allocations);
            const Stereo again = render(preDelay, nullptr);
            ASSERT_EQ(same.frames(), 12 * fx::block);
            ASSERT_EQ(changed.frames(), same.frames());
            int landed = -1;
            for (int k = 0; k < same.frames() && landed < 0; ++k)
                if (std::fabs(same.left[k] - changed.left[k]) > rounding ||
                    std::fabs(same.right[k] - changed.right[k]) > rounding)
                    landed = k;
            const int at = changeBlock * fx::block + frame;
            EXPECT_GE(landed, at) << "it sounds before its frame";
            EXPECT_LT(landed, at + reach) << "it sounds late";
            EXPECT_TRUE(changed.left == again.left && changed.right == again.right) << "it does not repeat";
            EXPECT_EQ(allocations, 0);
        }
}
