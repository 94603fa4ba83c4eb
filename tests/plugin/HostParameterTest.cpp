#include "FakeEngine.h"

#include "DSPParameterVE.h"
#include "platform/multi/IBlobAccess.h"

#include <gtest/gtest.h>

namespace
{
class NoBlob final : public VombrixEngine::IBlobAccess
{
public:
    bool readBlob(void*, uint64_t, uint32_t) override { return false; }
};

// A processor whose engine offers the given parameters; the host parameters are built from them.
struct Fixture
{
    FakeDialogs dialogs;
    NoBlob blob;
    std::unique_ptr<TestProcessor> processor;
    FakeEngine* engine = nullptr;

    explicit Fixture(const std::function<void(FakeEngine&)>& setUp)
    {
        auto fake = std::make_unique<FakeEngine>();
        setUp(*fake);
        engine = fake.get();
        processor = std::make_unique<TestProcessor>(std::move(fake), dialogs, &blob);
        processor->initializeAllParameters();
    }
};

// The engine's parameter list for the tests of one parameter: "p", of the given resolution, at 0.
std::function<void(FakeEngine&)> oneParameter(int resolution)
{
    return [resolution](FakeEngine& e)
    {
        auto& p = e.addParameter(0);
        p.key = "p";
        p.resolution = resolution;
        p.value = 0.0f;
    };
}

std::unique_ptr<DSPParameter> plain(int flags = 7)
{
    auto p = std::make_unique<DSPParameter>(nullptr, "plain", [](DSPParameter*) {});
    p->flags = flags;
    return p;
}
} // namespace

TEST(HostParameter, StepsAreTheResolutionOnlyWithinOneTo999)
{
    const std::pair<int, int> cases[] = {{0, DSPParameter::continuousSteps},
                                         {1000, DSPParameter::continuousSteps},
                                         {-3, DSPParameter::continuousSteps},
                                         {1, 1},
                                         {999, 999},
                                         {16, 16}};
    for (const auto& [resolution, steps] : cases)
    {
        auto p = plain();
        p->resolution = resolution;
        EXPECT_EQ(p->getNumSteps(), steps) << resolution;
    }
}

TEST(HostParameter, TextsAndTextsBackToValues)
{
    auto choice = plain();
    choice->stepNames = juce::StringArray{"Off", "Low", "High"};
    choice->resolution = 3;
    EXPECT_EQ(choice->getText(0.5f), "Low");
    EXPECT_EQ(choice->getText(0.0f), "Off");
    EXPECT_EQ(choice->getText(1.0f), "High");
    EXPECT_FLOAT_EQ(choice->getValueForText("High"), 1.0f);
    EXPECT_FLOAT_EQ(choice->getValueForText("Low"), 0.5f);
    EXPECT_FLOAT_EQ(choice->getValueForText("Off"), 0.0f);
    EXPECT_FLOAT_EQ(choice->getValueForText("high"), 1.0f) << "names match in any case";
    EXPECT_FLOAT_EQ(choice->getValueForText(" LOW "), 0.5f);
    choice->storeValue(0.5f);
    EXPECT_FLOAT_EQ(choice->getValueForText("Hi"), 0.5f) << "no name and no number: the value stays";

    auto single = plain();
    single->stepNames = juce::StringArray{"Only"};
    single->resolution = 1;
    EXPECT_FLOAT_EQ(single->getValueForText("Only"), 0.0f);

    struct Case
    {
        float minValue, maxValue;
        const char* text;
        float expected;
    };
    // Every number is in units, small ones too, and the result never leaves 0..1; a text that is
    // no number leaves the value where it is (0.3 here).
    const Case cases[] = {
        {0, 100, "50", 0.5f},           {0, 100, "0.25", 0.0025f}, {0, 100, "1", 0.01f},
        {50, 50, "50", 0.0f},           {-6, 6, "0", 0.5f},        {-6, 6, "1", 7.0f / 12.0f},
        {-6, 6, "0.48", 6.48f / 12.0f}, {0, 100, "500", 1.0f},     {-70, 6, "-12", 58.0f / 76.0f},
        {-70, 6, "-100", 0.0f},         {0, 100, "loud", 0.3f},    {0, 100, "nan", 0.3f},
        {0, 100, " 75 %", 0.75f},       {100, 0, "50", 0.0f},
    };
    for (const auto& c : cases)
    {
        auto p = plain();
        p->minValue = c.minValue;
        p->maxValue = c.maxValue;
        p->storeValue(0.3f);
        const float v = p->getValueForText(c.text);
        EXPECT_NEAR(v, c.expected, 1e-6f) << c.text << " on " << c.minValue << ".." << c.maxValue;
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
    }

    auto decibels = plain();
    decibels->minValue = -70;
    decibels->maxValue = 6;
    decibels->unit = "dB";
    EXPECT_EQ(decibels->getText(1.0f), "6.00 dB");
    EXPECT_EQ(decibels->getText(1.0f, 3), "6.0");
    decibels->name = "Output Level";
    EXPECT_EQ(decibels->getName(6), "Output");
}

TEST(HostParameter, KeysAreHostIndexesFirstThenHiddenOnes)
{
    Fixture f(
        [](FakeEngine& e)
        {
            // Two hidden parameters come before three host-visible ones.
            for (int i = 0; i < 5; ++i)
            {
                auto& p = e.addParameter(i);
                p.key = "p" + std::to_string(i);
                p.persistence = i < 2 ? 2 : 7;
            }
        });
    const auto& map = f.processor->getDSPParameters();
    ASSERT_EQ(map.size(), 5u);
    int expectedKey = 0;
    for (const auto& [key, parameter] : map)
        EXPECT_EQ(key, expectedKey++);
    for (const int visible : {2, 3, 4})
    {
        const int key = f.processor->getParameterIndex("p" + juce::String(visible));
        EXPECT_EQ(key, f.processor->getDSPParameter(key)->getParameterIndex());
        EXPECT_LT(key, 3);
    }
    for (const int hidden : {0, 1})
        EXPECT_GE(f.processor->getParameterIndex("p" + juce::String(hidden)), 3);
    EXPECT_EQ(f.processor->getParameters().size(), 3);

    EXPECT_EQ(f.processor->getDSPParameter(-1), nullptr);
    EXPECT_EQ(map.size(), 5u);
    EXPECT_EQ(f.processor->getParameterIndex("P2"), -1) << "keys match case and all";
    EXPECT_EQ(f.processor->getParameterText(77, 0), "");
}

TEST(HostParameter, EngineParametersBecomeHostParametersAsTheEngineDescribesThem)
{
    Fixture f(
        [](FakeEngine& e)
        {
            auto& kit = e.addParameter(0);
            kit.key = "kit";
            kit.name = "Kit";
            kit.minValue = 0;
            kit.maxValue = 3;
            kit.resolution = 4;
            kit.initValue = 1;
            kit.defaultValue = 1.0f / 3.0f;
            kit.value = 2.0f / 3.0f;
            kit.steps = {"Acoustic", "Electro", "Lofi", "Tape"};
            kit.defaultCC = 20;
            kit.inverted = true;
            auto& volume = e.addParameter(1);
            volume.key = "volume";
            volume.name = "Volume";
            volume.value = 0.8f;
            volume.persistence = 6; // session and presets, not shown to the host
        });
    auto* kit = dynamic_cast<DSPParameterVE*>(f.processor->getDSPParameter(0));
    ASSERT_NE(kit, nullptr);
    EXPECT_EQ(kit->getKey(), "kit");
    EXPECT_EQ(kit->getName(), "Kit");
    EXPECT_EQ(kit->getLabel(), "") << "the engine's texts carry the units";
    EXPECT_EQ(kit->getMinValue(), 0.0f);
    EXPECT_EQ(kit->getMaxValue(), 3.0f);
    EXPECT_EQ(kit->getNumSteps(), 4);
    // What the control holds after the script's `on init` is its default, not the engine row's
    // default.
    EXPECT_FLOAT_EQ(kit->getInitValue(), 2.0f);
    EXPECT_FLOAT_EQ(kit->getDefaultValue(), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(kit->getValue(), 2.0f / 3.0f);
    EXPECT_EQ(kit->getParameterID(), "kit");
    EXPECT_EQ(kit->getStepNames(), (juce::StringArray{"Acoustic", "Electro", "Lofi", "Tape"}));
    EXPECT_EQ(kit->getDefaultCC(), 20);
    EXPECT_TRUE(kit->isInverted());
    EXPECT_TRUE(kit->isAutomatable());
    EXPECT_EQ(kit->getText(0.25f), juce::String("text ") + juce::String(std::to_string(0.25f)));
    EXPECT_EQ(kit->getPersistentStepName(2), "step2");
    EXPECT_FALSE(f.processor->getDSPParameter(1)->isAutomatable());

    // Every value is pushed to the engine once the parameters exist, and the engine's own
    // controller table is cleared.
    EXPECT_EQ(f.engine->ownedParameters[0]->setCalls, std::vector<float>{2.0f / 3.0f});
    EXPECT_EQ(f.engine->only({"cc"}).front().a, -1);
}

TEST(HostParameter, HostAutomationReachesTheEngineAndTheChangeSet)
{
    Fixture f(
        [](FakeEngine& e)
        {
            for (int i = 0; i < 3; ++i)
            {
                auto& p = e.addParameter(i);
                p.key = "p" + std::to_string(i);
                p.value = 0.5f;
            }
            e.ownedParameters[2]->persistence = 0; // kept nowhere, hidden
        });
    auto& engineParameter = *f.engine->ownedParameters[1];
    engineParameter.setCalls.clear();
    (void)f.processor->getChangeSet();

    auto* hostParameter = f.processor->getParameters()[1];
    hostParameter->setValueNotifyingHost(0.75f);
    EXPECT_EQ(engineParameter.setCalls, std::vector<float>{0.75f});
    EXPECT_EQ(f.processor->getChangeSet(), std::set<int>{1});
    EXPECT_TRUE(f.processor->getChangeSet().empty()) << "taken once";

    // The same value again costs nothing.
    hostParameter->setValue(0.75f);
    EXPECT_EQ(engineParameter.setCalls.size(), 1u);
    EXPECT_TRUE(f.processor->getChangeSet().empty());

    // Out-of-range and non-finite values from a host are kept within 0..1 or ignored.
    hostParameter->setValue(7.0f);
    hostParameter->setValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(engineParameter.setCalls, (std::vector<float>{0.75f, 1.0f}));
    EXPECT_EQ(f.processor->getChangeSet(), std::set<int>{1});

    // A parameter with no flags reaches the engine but not the change set.
    auto& hiddenEngine = *f.engine->ownedParameters[2];
    hiddenEngine.setCalls.clear();
    f.processor->getDSPParameter(2)->setValue(0.1f);
    EXPECT_EQ(hiddenEngine.setCalls, std::vector<float>{0.1f});
    EXPECT_TRUE(f.processor->getChangeSet().empty());

    // Reinitialising restores every initial value (as it was when the parameters were made)
    // through the same road.
    f.processor->reinitializeAllParameters();
    EXPECT_EQ(engineParameter.setCalls.back(), 0.5f);

    // A change made inside the engine makes every parameter re-read its value.
    engineParameter.value = 0.2f;
    f.engine->internalChange = true;
    EXPECT_EQ(f.processor->getChangeSet(), (std::set<int>{0, 1, 2}));
    EXPECT_FLOAT_EQ(f.processor->getDSPParameter(1)->getStoredValue(), 0.2f);
}

TEST(HostParameter, AValueTheEngineHoldsBackNeverStandsInForALaterOne)
{
    // Continuous and stepped alike: the engine reads back the value before the one it holds
    // back (a writer holds the render lock), and a later value equal to what it reads must still
    // go in, for the held one would go in after it and play.
    for (const int resolution : {0, 2, 5})
    {
        Fixture f(oneParameter(resolution));
        auto& engineParameter = *f.engine->ownedParameters[0];
        auto* parameter = f.processor->getDSPParameter(0);
        engineParameter.setCalls.clear();
        parameter->setValue(1.0f);
        engineParameter.onNextSet = [&engineParameter] { engineParameter.value = 1.0f; };
        parameter->setValue(0.0f);
        ASSERT_EQ(engineParameter.getValue(), 1.0f) << "held back";
        parameter->setValue(1.0f);
        EXPECT_EQ(engineParameter.setCalls, (std::vector<float>{1.0f, 0.0f, 1.0f})) << resolution;
        EXPECT_EQ(parameter->getStoredValue(), 1.0f) << resolution;
        EXPECT_EQ(parameter->getText().toStdString(), engineParameter.getText(1.0f)) << resolution;
        // Once both agree, the same value again costs nothing.
        parameter->setValue(1.0f);
        EXPECT_EQ(engineParameter.setCalls.size(), 3u) << resolution;
    }
}

TEST(HostParameter, ReadingBackAScriptsMoveLeavesAValueStillOnItsWay)
{
    // After a script moved values inside the engine the plug-in reads each one back; a value set
    // just before, which the engine still holds back, plays after the move and must stay stored
    // (the text, what the host reads back, the saved session), not the value it replaces.
    for (const int resolution : {0, 2, 5})
    {
        SCOPED_TRACE(resolution);
        Fixture f(oneParameter(resolution));
        auto& engineParameter = *f.engine->ownedParameters[0];
        auto* parameter = f.processor->getDSPParameter(0);
        (void)f.processor->getChangeSet();
        engineParameter.onNextSet = [&engineParameter]
        {
            engineParameter.value = 0.0f;
            engineParameter.settled = false;
        };
        parameter->setValue(1.0f);
        ASSERT_EQ(engineParameter.getValue(), 0.0f) << "held back";
        f.engine->internalChange = true;
        (void)f.processor->getChangeSet();
        EXPECT_EQ(parameter->getStoredValue(), 1.0f);
        EXPECT_EQ(parameter->getText().toStdString(), engineParameter.getText(1.0f));

        // The held value goes in; the next read-back agrees, and so does one after a move with
        // nothing waiting.
        engineParameter.value = 1.0f;
        engineParameter.settled = true;
        f.engine->internalChange = true;
        (void)f.processor->getChangeSet();
        EXPECT_EQ(parameter->getStoredValue(), 1.0f);
        engineParameter.value = 0.0f;
        f.engine->internalChange = true;
        (void)f.processor->getChangeSet();
        EXPECT_EQ(parameter->getStoredValue(), 0.0f);
    }
}

TEST(HostParameter, MeterParametersAreNamedAndKeyedFromTheirName)
{
    Fixture f([](FakeEngine&) {});
    auto* out = f.processor->addMeterParam("Out L", false);
    EXPECT_EQ(out->getName(), "Meter Out L");
    EXPECT_EQ(out->getKey(), "meter_out_l");
    auto* colon = f.processor->addMeterParam("Meter: Out", true);
    EXPECT_EQ(colon->getName(), "Meter: Out");
    EXPECT_EQ(colon->getKey(), "meter__out");
    EXPECT_EQ(colon->getUnit(), "dB");
    EXPECT_EQ(colon->getNumSteps(), 770);
    EXPECT_EQ(colon->getFlags(), 0);
    EXPECT_TRUE(colon->isInverted());
    EXPECT_EQ(f.processor->getParameters().size(), 0) << "meters stay hidden from the host";
    EXPECT_EQ(f.processor->getParameterIndex("meter__out"), 1);
}

TEST(HostParameter, HostsKnowParametersByTheirKeysEvenWhenKeysCoincide)
{
    Fixture f(
        [](FakeEngine& e)
        {
            const char* keys[] = {"volume1", "kit", "volume1", "characteramount", "volume1"};
            for (int i = 0; i < 5; ++i)
                e.addParameter(i).key = keys[i];
        });
    const juce::String expected[] = {"volume1", "kit", "volume1_2", "characteramount", "volume1_3"};
    const auto& hostParameters = f.processor->getParameters();
    ASSERT_EQ(hostParameters.size(), 5);
    for (int i = 0; i < 5; ++i)
    {
        auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*>(hostParameters[i]);
        ASSERT_NE(withID, nullptr) << "JUCE's VST3 and LV2 wrappers take IDs only from these";
        EXPECT_EQ(withID->paramID, expected[i]);
    }
    EXPECT_EQ(f.processor->getDSPParameter(2)->getKey(), "volume1") << "the key itself stays";
    EXPECT_EQ(f.processor->getParameterIndex("volume1"), 0) << "the first keeps the key";
}

TEST(HostParameter, MenusAndSwitchesAreDiscreteWithTheirTextsAndKnobsContinuous)
{
    struct Case
    {
        int resolution;
        std::vector<std::string> steps;
        bool switchKind;
        bool discrete, boolean;
        int steps_;
    };
    const Case cases[] = {
        {0, {}, false, false, false, DSPParameter::continuousSteps},     // knob
        {2, {"Off", "On"}, true, true, true, 2},                         // switch
        {2, {"Left", "Right"}, false, true, false, 2},                   // menu of two items
        {3, {"Half", "Normal", "Double"}, false, true, false, 3},        // menu
        {1, {"Off"}, true, false, false, 1},                             // push button
        {16384, {}, false, false, false, DSPParameter::continuousSteps}, // integer wheel range
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "resolution " << c.resolution);
        Fixture f(
            [&c](FakeEngine& e)
            {
                auto& p = e.addParameter(0);
                p.key = "p";
                p.maxValue = static_cast<float>(std::max(1, c.resolution - 1));
                p.resolution = c.resolution;
                p.steps = c.steps;
                p.switchKind = c.switchKind;
            });
        auto* host = f.processor->getParameters()[0];
        EXPECT_EQ(host->isDiscrete(), c.discrete);
        EXPECT_EQ(host->isBoolean(), c.boolean);
        EXPECT_EQ(host->getNumSteps(), c.steps_);
        if (c.discrete)
        {
            const auto& dsp = *f.processor->getDSPParameter(0);
            // JUCE's wrappers list a discrete parameter's texts at i / (steps - 1).
            juce::StringArray texts;
            for (int i = 0; i < c.resolution; ++i)
                texts.add(
                    dsp.DSPParameter::getText(static_cast<float>(i) / static_cast<float>(c.resolution - 1)));
            juce::StringArray expected;
            for (const auto& step : c.steps)
                expected.add(juce::String(step));
            EXPECT_EQ(texts, expected);
        }
    }
}

TEST(HostParameter, ResetGoesToTheValueAfterTheScriptsInit)
{
    // "speed" is a menu Half/Normal/Double that the script sets to Normal.
    Fixture f(
        [](FakeEngine& e)
        {
            auto& speed = e.addParameter(0);
            speed.key = "speed";
            speed.minValue = 0;
            speed.maxValue = 2;
            speed.resolution = 3;
            speed.steps = {"Half", "Normal", "Double"};
            speed.defaultValue = 0.0f; // what the engine row says
            speed.initValue = 0.0f;
            speed.value = 0.5f;
        });
    auto* speed = f.processor->getDSPParameter(0);
    EXPECT_FLOAT_EQ(speed->getDefaultValue(), 0.5f);
    speed->setValueNotifyingHost(1.0f);
    f.processor->reinitializeAllParameters();
    EXPECT_FLOAT_EQ(f.engine->ownedParameters[0]->value, 0.5f) << "reinitialising restores Normal as well";
}

TEST(HostParameter, NoTextShowsMinusZero)
{
    const std::pair<const char*, const char*> cases[] = {
        {"-0", "0"},      {"-0.00 dB", "0.00 dB"},  {"-0.0%", "0.0%"},
        {"-0.5", "-0.5"}, {"-0.01 st", "-0.01 st"}, {"-10", "-10"},
        {"-", "-"},       {"-inf dB", "-inf dB"},   {"0", "0"},
        {"-05", "-05"},   {"-0,00 dB", "0,00 dB"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(DSPParameter::withoutNegativeZero(text), shown) << text;

    auto p = plain();
    p->minValue = -1;
    p->maxValue = 1;
    EXPECT_EQ(p->getText(0.4999f), "0.00") << "the base formats without the sign too";
}

// One rounding for every stepped value, in double: the float either side of a step's middle
// goes to the step it lies nearer, where float arithmetic would round 0.7f * 5 up to 4.
TEST(HostParameter, NearestStepRoundsTheGivenFloatExactly)
{
    struct Case
    {
        float value;
        int steps, step;
    };
    const Case cases[] = {
        {0.7f, 6, 3},       {0.9f, 6, 4},  {0.7000001f, 6, 4}, {0.5f, 3, 1}, {0.25f, 3, 1},
        {0.2499999f, 3, 0}, {0.0f, 2, 0},  {1.0f, 2, 1},       {0.5f, 2, 1}, {0.4999999f, 2, 0},
        {1.0f, 999, 998},   {-0.1f, 5, 0}, {1.5f, 5, 4},       {0.3f, 1, 0}, {0.1f, 11, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DSPParameter::nearestStep(c.value, c.steps), c.step) << c.value << " of " << c.steps;

    auto character = plain();
    character->resolution = 6;
    character->stepNames = juce::StringArray{"Clean", "Warm", "Crunch", "Lo-Fi", "Tape", "Noise"};
    for (const float v : {0.7f, 0.9f, 0.1f, 0.3f, 0.5f})
        EXPECT_EQ(character->getText(v), character->getText(character->playedValue(v))) << v;
}
