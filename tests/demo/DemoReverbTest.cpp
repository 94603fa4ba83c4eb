// The demo kit's reverb: its "reverb" control sends the kit through the convolution on its
// reverb bus, with the room impulse the generator synthesised; the dry kit stays as it was.

#include "VEPub.h"
#include "demo/DemoFiles.h"
#include "state/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using VombrixEngine::VEPub;

namespace
{
constexpr int rate = 48000;

void quiet(const char*) {}

// One snare hit (key 38) at frame 0 of `frames`, rendered in engine blocks as the host's
// fixed-block mode does; the louder channel of each frame.
std::vector<float> snare(double reverbPercent, int frames)
{
    setLogSink(quiet);
    VEPub pub;
    std::vector<float> out;
    if (!pub.initialiseFromBlobFile((demofiles::dir() / "demo.blob").string()))
        return out;
    const auto names = pub.getInstrumentNames();
    if (names.empty() || !pub.loadInstrument(names.front()))
        return out;
    pub.startStreamingSampleData(true);
    pub.setSampleRate(static_cast<float>(rate));
    float left[64], right[64];
    float* outs[] = {left, right};
    const int counts[] = {2, 0};
    pub.setAudioOutputBuffers(outs, counts);
    pub.startAudio();
    pub.setOfflineRenderingMode(true);
    EXPECT_EQ(pub.getMinBlockSize(), 64) << "the reverb is a convolution";
    pub.getParamsByKey().at("reverb")->setValue(static_cast<float>(reverbPercent / 100.0));
    for (int b = 0; b < 4; ++b) // the control's callback runs, the settings settle
    {
        pub.renderVoices(0, 64);
        pub.renderEffects(64);
    }
    pub.receiveMidi(0x90, 38, 120, 0.0f);
    for (int at = 0; at < frames; at += 64)
    {
        std::fill(left, left + 64, 0.0f);
        std::fill(right, right + 64, 0.0f);
        pub.renderVoices(0, 64);
        pub.renderEffects(64);
        for (int i = 0; i < 64; ++i)
            out.push_back(std::max(std::fabs(left[i]), std::fabs(right[i])));
    }
    setLogSink(nullptr);
    return out;
}

double level(const std::vector<float>& x, double from, double to)
{
    double sum = 0.0;
    int n = 0;
    for (int i = static_cast<int>(from * rate);
         i < static_cast<int>(to * rate) && i < static_cast<int>(x.size()); ++i, ++n)
        sum += static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
    return n > 0 ? 20.0 * std::log10(std::sqrt(sum / n) + 1e-12) : -240.0;
}
} // namespace

TEST(DemoReverb, TheReverbControlSendsTheKitThroughTheRoom)
{
    const int frames = rate; // one second
    const std::vector<float> dry = snare(0.0, frames);
    const std::vector<float> wet = snare(100.0, frames);
    ASSERT_EQ(dry.size(), static_cast<size_t>(frames));
    ASSERT_EQ(wet.size(), dry.size());
    // The hit itself is the same: the reverb adds to the dry kit, it does not replace it (the
    // room's direct sound adds a little to the first milliseconds).
    EXPECT_NEAR(level(wet, 0.0, 0.005), level(dry, 0.0, 0.005), 1.5);
    // Half a second on, the snare has died away but the room still rings.
    EXPECT_GT(level(wet, 0.4, 0.6), level(dry, 0.4, 0.6) + 40.0);
    EXPECT_GT(level(wet, 0.4, 0.6), -70.0);
    EXPECT_LT(level(wet, 0.95, 1.0), -90.0) << "and dies away";
}
