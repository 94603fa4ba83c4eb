#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Instrument.h"
#include "effects/EffectBus.h"

#include <gtest/gtest.h>

namespace
{
// An instrument with one stereo output and two effect buses, the first feeding the second.
struct BusChain
{
    BusChain()
    {
        context.outputBuses = outputs;
        context.numOutputBuses = 1;
        instrument.initAudio(&context);
        for (auto*& bus : buses)
        {
            bus = new EffectBus(&instrument);
            ParamValue v{bus, instrument.getParameterValues()[Instrument::RowFxBusses].count};
            instrument.setParameter(Instrument::RowFxBusses, v);
        }
        buses[0]->setInt(EffectBus::RowOutput, -2);
        output.activeMask = 0;
    }

    void feed(EffectBus* bus, float value)
    {
        Bus* in = bus->getInputBus();
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 64; ++k)
                in->channels[c][k] = value;
        in->activeMask = 3;
    }

    Context context;
    Instrument instrument{nullptr};
    float left[64] = {}, right[64] = {};
    float* channels[2] = {left, right};
    Bus output{channels, 2, 64};
    Bus* outputs[1] = {&output};
    EffectBus* buses[2] = {};
};
} // namespace

TEST(EffectBus, PassesItsInputOnAtItsVolumeAndClearsItself)
{
    BusChain chain;
    EXPECT_EQ(chain.buses[0]->ownNumber, -1);
    EXPECT_EQ(chain.buses[1]->ownNumber, -2);
    chain.buses[1]->setDouble(EffectBus::RowVolume, 0.5); // 4 * 0.125 = 0.5
    chain.feed(chain.buses[0], 0.25f);

    // Bus 1 sends into bus 2, which is later in the list and hears it in the same pass.
    chain.instrument.renderEffects(64);
    EXPECT_EQ(chain.buses[0]->getInputBus()->activeMask, 0u);
    EXPECT_EQ(chain.buses[1]->getInputBus()->activeMask, 0u);
    ASSERT_EQ(chain.output.activeMask, 3u);
    EXPECT_FLOAT_EQ(chain.left[0], 0.125f); // a bus that wakes starts at its volume: no ramp in
    EXPECT_FLOAT_EQ(chain.right[63], 0.125f);

    // Silence costs nothing and leaves the output alone.
    chain.output.activeMask = 0;
    chain.instrument.renderEffects(64);
    chain.instrument.renderEffects(64);
    EXPECT_EQ(chain.output.activeMask, 0u);
}

TEST(EffectBus, VolumeLawIsExactlyUnityAtItsDefault)
{
    struct Case
    {
        double v;
        float gain;
    } cases[] = {{0.629960525, 1.0f}, {0.6305, 1.0f}, {0.5, 0.5f}, {1.0, 4.0f}, {0.0, 0.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(EffectBus::volumeGain(c.v), c.gain) << c.v;
}
