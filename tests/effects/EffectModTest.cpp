#include "effects/EffectMod.h"
#include "audio/Bus.h"
#include "effects/Effect.h"
#include "effects/EffectBus.h"
#include "state/InstrumentText.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// A small effect with two normalised rows between others, as modulation destinations.
class FakeEffect : public Effect
{
public:
    explicit FakeEffect(Module* parent) : Effect(parent)
    {
        static const Param rows[] = {
            Effect::moduleRow("EffectFake"),
            Effect::bypassRow,
            Effect::effectModsRow,
            {"Cutoff", "Hz", 20, 0.5, 20000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
            {"Mode", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, "A|B|C", nullptr},
            {"Mix", "%", 0, 1, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
            {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
        };
        void* const storage[] = {&typeNameStorage, &bypass, nullptr, &cutoff, &mode, &mix};
        initParams(rows, storage);
    }
    void renderAudio(Bus*, int) override {}
    double cutoff = 0, mix = 0;
    int32_t mode = 0;
};

std::string write(const Module* m, bool full)
{
    int length = 0;
    std::unique_ptr<char[]> text(serialize(m, length, full));
    return std::string(text.get(), size_t(length));
}
} // namespace

TEST(EffectMod, DestinationsAreTheParentsNormalisedRows)
{
    FakeEffect effect(nullptr);
    EffectMod mod(&effect);
    const Param& dest = mod.getParameterList()[EffectMod::RowDest];
    EXPECT_STREQ(dest.options, "Cutoff|Mix");
    EXPECT_DOUBLE_EQ(dest.maximum, 1.0);
    mod.setInt(EffectMod::RowDest, 1);
    EXPECT_NE(write(&mod, false).find("\"Dest\": \"Mix\""), std::string::npos);

    EffectMod orphan(nullptr);
    EXPECT_STREQ(orphan.getParameterList()[EffectMod::RowDest].options, "");
    EXPECT_DOUBLE_EQ(orphan.getParameterList()[EffectMod::RowDest].maximum, 0.0);
}

TEST(EffectMod, DefaultPatternAndStepCount)
{
    EffectMod mod(nullptr);
    ASSERT_EQ(mod.numSteps(), 16);
    EXPECT_FLOAT_EQ(float(mod.step(4)), 1.0f);
    EXPECT_FLOAT_EQ(float(mod.step(10)), -0.70711f);
    EXPECT_EQ(mod.step(16), 0.0);

    mod.setDouble(EffectMod::RowSteps, 0.5, 200); // past the last slot: ignored
    EXPECT_EQ(mod.numSteps(), 16);
    mod.setDouble(EffectMod::RowSteps, 0.5, 20);
    EXPECT_EQ(mod.numSteps(), 21);
    EXPECT_DOUBLE_EQ(mod.step(20), 0.5);
    mod.setNumSteps(500);
    EXPECT_EQ(mod.numSteps(), 128);
    mod.setNumSteps(0);
    EXPECT_EQ(mod.numSteps(), 1);
}

TEST(EffectBus, ReadsAndWritesItsRows)
{
    LogCapture log;
    const std::string text = "{\r\n"
                             "  \"Module\": \"EffectBus\",\r\n"
                             "  \"Name\": \"Drums\",\r\n"
                             "  \"Volume\": 0.5,\r\n"
                             "  \"Output\": -2\r\n"
                             "}\r\n";
    std::unique_ptr<Module> bus(deserialize(text.c_str(), nullptr));
    ASSERT_NE(bus, nullptr) << log.text();
    EXPECT_EQ(write(bus.get(), false), text);
    const std::string full = write(bus.get(), true);
    EXPECT_NE(full.find("  \"Output\": -2,\r\n  \"Effects\": [\r\n  ]\r\n}"), std::string::npos) << full;

    // Only effects join the chain.
    std::unique_ptr<Module> other(deserialize("{ \"Module\": \"EffectBus\", \"Effects\": [ { \"Module\": "
                                              "\"EffectMod\" }, { \"Module\": \"EffectBus\" } ] }",
                                              nullptr));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(static_cast<EffectBus*>(other.get())->numEffects(), 0);
    EXPECT_NE(log.text().find("EffectMod module not allowed in Effects of EffectBus module!"),
              std::string::npos);
}

TEST(EffectBus, ModulatorsRoundTripInsideAnEffect)
{
    FakeEffect effect(nullptr);
    auto* mod = new EffectMod(&effect);
    mod->setInt(EffectMod::RowSource, 3);
    mod->setInt(EffectMod::RowCC, 74);
    mod->setDouble(EffectMod::RowSteps, 0.25, 16);
    ParamValue v{mod, 0};
    effect.setParameter(Effect::RowEffectMods, v);
    const std::string text = write(&effect, false);
    EXPECT_NE(text.find("\"Source\": \"MIDI CC\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"CC\": 74"), std::string::npos);
    EXPECT_NE(text.find("\"Steps\": [ 0.0, 0.3826799989, 0.7071099877,"), std::string::npos) << text;
    EXPECT_NE(text.find("-0.3826799989, 0.25 ]"), std::string::npos) << text;
}
