/*
 * Binds a parameter table to the effect's fields and runs the gain and echo over a bus in place. A
 * gain change only moves the ramp's target, which rendering then follows frame by frame. The echo
 * pair carries the last output of each channel from block to block until a wake or initAudio
 * clears it.
 */
#include "effects/TestEffects.h"

#include "audio/Bus.h"
#include "state/ModuleFactory.h"

namespace
{
constexpr Param testGainRows[] = {
    Effect::moduleRow("EffectTestGain"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Gain", nullptr, 0, 0.5, 2, 0, 1, Param::Normalised, 23, nullptr, nullptr},
    {"Tail", "s", 0, 0.1, 1, 0, 1, Param::Normalised, 23, nullptr, nullptr},
    {"Decay", nullptr, 0, 0, 1, 0, 1, Param::Normalised, 23, nullptr, nullptr},
    {"Rearm", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Mode", nullptr, 1, 1, 4, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Whole", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    Effect::endRow,
};

const ModuleRegistrar<TestGainEffect> registrar("EffectTestGain");
} // namespace

TestGainEffect::TestGainEffect(Module* parent) : Effect(parent)
{
    // Entries pair with testGainRows by position, so a new row needs its field at the same index;
    // the effectModsRow slot is null.
    void* const storage[] = {&typeNameStorage, &bypass, nullptr, &gain, &tail, &decay, &rearm, &mode, &whole};
    initParams(testGainRows, storage);
    addRamp(gainRamp);
}

void TestGainEffect::parameterChanged(int row)
{
    if (row == RowGain)
    {
        gainRamp.target = static_cast<float>(2.0 * gain);
        ++gainChanges;
    }
}

void TestGainEffect::wake()
{
    ++wakes;
    echo[0] = echo[1] = 0.0f;
}

void TestGainEffect::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setTailSeconds(tail);
    gainRamp.snap();
    echo[0] = echo[1] = 0.0f;
}

void TestGainEffect::renderAudio(Bus* bus, int frames)
{
    ++renders;
    // Counting renders before this test and processed after it lets tests tell skipped blocks from
    // processed ones.
    if (!beginTailBlock(*bus, frames))
        return;
    ++processed;
    const float d = static_cast<float>(decay);
    for (int k = 0; k < frames; ++k)
    {
        // Advanced once per frame, outside the channel loop, so both channels get the same gain.
        const float g = gainRamp.next();
        for (int c = 0; c < 2; ++c)
        {
            float& x = bus->channels[c][k];
            // With g 1 and d 0.5, input 1, 0, 0 gives 1, 0.5, 0.25.
            x = g * x + d * echo[c];
            echo[c] = x;
        }
    }
    endTailBlock(*bus, frames, rearm != 0);
}
