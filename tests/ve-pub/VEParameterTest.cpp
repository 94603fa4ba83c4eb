#include "VEParameter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

using VombrixEngine::VEParameter;

namespace
{
Param row(const char* name, Param::Type type, double min, double max, double def = 0, int kind = 0,
          const char* options = nullptr, const char* units = nullptr, int elements = 1)
{
    return Param{name, units, min, def, max, 0, elements, type, kind, options, nullptr};
}

// A row with its storage: a double or an int32 array of up to 8 elements.
struct Slot
{
    double reals[8] = {};
    int32_t ints[8] = {};
    ParamValue value;
    explicit Slot(const Param& p, int count = 1)
    {
        value.data = p.type == Param::Int ? static_cast<void*>(ints) : static_cast<void*>(reals);
        value.count = count;
    }
};
} // namespace

TEST(VEParameter, PresentationFromTheRow)
{
    struct Case
    {
        Param row;
        const char* displayText;
        const char* key;
        const char* name;
        float min, max;
        int resolution;
        float defaultValue, initValue;
        bool inverted;
        int numSteps;
    };
    const Case cases[] = {
        {row("Reverb Mix", Param::Normalised, 0, 100, 0.25, 14), nullptr, "reverb_mix", "Reverb Mix", 0, 100,
         0, 0.25f, 25.0f, false, INT_MAX},
        {row("Volume", Param::Normalised, 0, 1, 0.5, 0), "Drum_Volume", "volume", "Drum Volume", 0, 1, 0,
         0.5f, 0.5f, false, INT_MAX},
        {row("Notes", Param::Int, 0, 127), nullptr, "notes", "Notes", 0, 127, 128, 0, 0, false, 128},
        {row("Level", Param::Normalised, -60, 12, 0.5, 6), nullptr, "level", "Level", 0, 1, 0, 0.5f, 0.5f,
         false, INT_MAX},
        {row("Flat", Param::Normalised, 3, 3, 0.5, 0), "", "flat", "Flat", 0, 1, 0, 0.5f, 0.5f, false,
         INT_MAX},
        {row("Down", Param::Int, 10, 0), nullptr, "down", "Down", 10, 0, -9, 0, 10, true, INT_MAX},
        {row("Wide", Param::Int, 0, 1999), nullptr, "wide", "Wide", 0, 1999, 2000, 0, 0, false, INT_MAX},
        {row("My Button", Param::Int, 0, 0, 0, 1, "Off|On"), nullptr, "my_button", "My Button", 0, 0, 1, 0, 0,
         false, 1},
    };
    for (const Case& c : cases)
    {
        Slot slot(c.row);
        VEParameter p(&c.row, &slot.value, nullptr, c.displayText);
        SCOPED_TRACE(c.key);
        EXPECT_EQ(p.getKey(), c.key);
        EXPECT_EQ(p.getName(), c.name);
        EXPECT_FLOAT_EQ(p.getMinValue(), c.min);
        EXPECT_FLOAT_EQ(p.getMaxValue(), c.max);
        EXPECT_EQ(p.getResolution(), c.resolution);
        EXPECT_FLOAT_EQ(p.getDefaultValue(), c.defaultValue);
        EXPECT_FLOAT_EQ(p.getInitValue(), c.initValue);
        EXPECT_EQ(p.isInverted(), c.inverted);
        EXPECT_EQ(p.getNumSteps(), c.numSteps);
        EXPECT_EQ(p.getPersistence(), 0);
        EXPECT_EQ(p.getDefaultCC(), -1);
        EXPECT_FALSE(std::isnan(p.getValue()));
    }
}

TEST(VEParameter, ValuesNormaliseByTheRowLaw)
{
    const Param real = row("Time", Param::Real, 10, 20);
    const Param integer = row("Steps", Param::Int, 1, 3);
    const Param normal = row("Amount", Param::Normalised, 0, 1);
    const Param button = row("Trigger", Param::Int, 0, 0, 0, 1, "Off|On");
    Slot realSlot(real), intSlot(integer), normalSlot(normal), buttonSlot(button);
    realSlot.reals[0] = 15;
    intSlot.ints[0] = 3;
    normalSlot.reals[0] = 0.3;
    buttonSlot.ints[0] = 0;
    const VEParameter r(&real, &realSlot.value, nullptr, nullptr);
    const VEParameter i(&integer, &intSlot.value, nullptr, nullptr);
    const VEParameter n(&normal, &normalSlot.value, nullptr, nullptr);
    const VEParameter b(&button, &buttonSlot.value, nullptr, nullptr);
    EXPECT_FLOAT_EQ(r.getValue(), 0.5f);
    EXPECT_FLOAT_EQ(i.getValue(), 1.0f);
    EXPECT_FLOAT_EQ(n.getValue(), 0.3f);
    // A button's range is empty: its value is 0, never 0 / 0.
    EXPECT_EQ(b.getValue(), 0.0f);
    // The slot is read live: the engine may have moved it since construction.
    intSlot.ints[0] = 2;
    EXPECT_FLOAT_EQ(i.getValue(), 0.5f);
}

TEST(VEParameter, DisplayTexts)
{
    const Param notes = row("Notes", Param::Int, 0, 127);
    const Param steps = row("Steps", Param::Int, 1, 3);
    const Param menu = row("Mode", Param::Int, 1, 3, 0, 0, "Soft|Mid|Hard|");
    const Param signedSteps = row("Offset", Param::Int, -4, 0);
    const Param time = row("Time", Param::Real, 10, 20);
    Slot a(notes), b(steps), c(menu), d(signedSteps), e(time);
    const VEParameter pNotes(&notes, &a.value, nullptr, nullptr);
    const VEParameter pSteps(&steps, &b.value, nullptr, nullptr);
    const VEParameter pMenu(&menu, &c.value, nullptr, nullptr);
    const VEParameter pSigned(&signedSteps, &d.value, nullptr, nullptr);
    const VEParameter pTime(&time, &e.value, nullptr, nullptr);
    EXPECT_EQ(pNotes.getText(0.5f), "64");
    EXPECT_EQ(pSteps.getText(0.5f), "2");
    EXPECT_EQ(pMenu.getText(0.5f), "Mid");
    EXPECT_EQ(pMenu.getStepNames(), (std::vector<std::string>{"Soft", "Mid", "Hard"}));
    EXPECT_EQ(pMenu.getPersistentStepName(2), "Hard");
    c.ints[0] = 1;
    EXPECT_EQ(pMenu.getPersistentStepName(-1), "Soft");
    EXPECT_EQ(pNotes.getPersistentStepName(1), "");
    // -4 + 4 * 0.3 = -2.8: the nearest step is -3.
    EXPECT_EQ(pSigned.getText(0.3f), "-3");
    // A plain row shows the plain value of the host's normalised one.
    EXPECT_EQ(pTime.getText(0.5f).substr(0, 2), "15");
    EXPECT_EQ(pMenu.getText(0.5f, 2), "Mi");
    EXPECT_LE(pMenu.getText(0.5f, 0).size(), 1000u);
    EXPECT_LE(pTime.getText(0.5f, 5).size(), 5u);
}

TEST(VEParameter, ArrayElementsAndTheirBounds)
{
    const Param table = row("Table", Param::Int, 0, 10, 0, 0, nullptr, nullptr, 8);
    Slot slot(table, 8);
    for (int k = 0; k < 8; ++k)
        slot.ints[k] = k;
    const VEParameter p(&table, &slot.value, nullptr, nullptr);
    EXPECT_EQ(p.getNumElements(), 8);
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(p.getValueElement(k), k / 10.0f);
    EXPECT_EQ(p.getValueElement(-1), VEParameter::noElement);
    EXPECT_EQ(p.getValueElement(8), VEParameter::noElement);
}

TEST(VEParameter, SettingCallsTheChangeFunctionOnlyForANewValue)
{
    const Param steps = row("Steps", Param::Int, 0, 4);
    Slot slot(steps);
    slot.ints[0] = 2;
    int calls = 0;
    float passed = -1;
    VEParameter p(
        &steps, &slot.value, [&](VEParameter* q) { ++calls, passed = q->getLastSetValue(); }, nullptr);
    p.setValue(0.5f); // already in the engine
    EXPECT_EQ(calls, 0);
    // The change function passes the host's new value on; the engine slot still has the old.
    p.setValue(0.75f);
    EXPECT_EQ(calls, 1);
    EXPECT_FLOAT_EQ(passed, 0.75f);
    EXPECT_FLOAT_EQ(p.getValue(), 0.5f);
    EXPECT_FLOAT_EQ(p.currentUIValue(), 3.0f);
    slot.ints[0] = 3;
    p.setUIValue(1.0f);
    EXPECT_EQ(calls, 2);
}

TEST(VEParameter, WithoutARow)
{
    float seen = -1;
    VEParameter p([&](VEParameter* q) { seen = q->getValue(); });
    EXPECT_EQ(p.getPersistence(), 7);
    EXPECT_EQ(p.getDefaultCC(), -1);
    EXPECT_EQ(p.getValue(), 0.0f);
    p.setMaxValue(2);
    p.setValue(0.5f);
    EXPECT_FLOAT_EQ(seen, 0.5f);
    EXPECT_FLOAT_EQ(p.getValueElement(3), 0.5f);
    EXPECT_EQ(p.getValueElement(-1), VEParameter::noElement);
    EXPECT_EQ(p.getText(0.5f), "");
    // Empty range: the UI value maps to 0 rather than dividing by zero.
    VEParameter flat(nullptr);
    flat.setUIValue(5.0f);
    EXPECT_EQ(flat.getValue(), 0.0f);
    EXPECT_EQ(flat.calculateDSPValue(5.0f), 0.0f);
}

TEST(VEParameter, ValueForText)
{
    const Param menu = row("Mode", Param::Int, 1, 3, 0, 0, "Soft|Mid|Hard|");
    const Param big = row("Big", Param::Int, 0, 200);
    Slot a(menu), b(big);
    const VEParameter pMenu(&menu, &a.value, nullptr, nullptr);
    const VEParameter pBig(&big, &b.value, nullptr, nullptr);
    EXPECT_FLOAT_EQ(pMenu.getValueForText("Mid"), 0.5f);
    EXPECT_FLOAT_EQ(pMenu.getValueForText("Hard"), 1.0f);
    // A name as a user types it: any case, blanks around it.
    EXPECT_FLOAT_EQ(pMenu.getValueForText("hard"), 1.0f);
    EXPECT_FLOAT_EQ(pMenu.getValueForText(" MID "), 0.5f);
    EXPECT_FLOAT_EQ(pMenu.getValueForText("Har"), pMenu.getValue()) << "no name: the value stays";
    // A small number is a value in units too, not a normalised one.
    EXPECT_FLOAT_EQ(pBig.getValueForText("0.25"), 0.25f / 200.0f);
    EXPECT_FLOAT_EQ(pBig.getValueForText("1"), 1.0f / 200.0f);
    EXPECT_FLOAT_EQ(pBig.getValueForText("100"), 0.5f);
    // Numbers outside 0..1 are units, kept in the range; what is not a number, alone or before
    // the unit, leaves the value where it is, with a line.
    LogCapture log;
    Slot c(big);
    VEParameter pUnit(&big, &c.value, nullptr, nullptr);
    pUnit.setUnit("ms");
    c.ints[0] = 150; // the engine's value: 0.75 of the range
    const struct
    {
        const char* text;
        float value;
    } cases[] = {{"50 ms", 0.25f}, {" 150 ", 0.75f},          {"500", 1.0f},   {"-20", 0.0f},
                 {"loud", 0.75f},  {"0333--66232261", 0.75f}, {"12 s", 0.75f}, {"nan", 0.75f}};
    for (const auto& k : cases)
        EXPECT_FLOAT_EQ(pUnit.getValueForText(k.text), k.value) << k.text;
    EXPECT_NE(log.text().find("\"0333--66232261\" is no value of Big\n"), std::string::npos) << log.text();
}

// What a parameter shows, typed back, gives a value that shows the same text: a number is read in
// the unit shown (with or without it) through the row's own law, whatever its size.
TEST(VEParameter, ShownTextsReadBackToTheSameText)
{
    const Param rows[] = {
        // Script knobs: the flags word holds the divisor, which sets the decimals.
        {"Kit Tune", "semi", -6, 0.5, 6, 1, 1, Param::Normalised, 14, nullptr, nullptr},
        {"Tune", "semi", -12, 0.5, 12, 100, 1, Param::Normalised, 14, nullptr, nullptr},
        {"Filter", "%", -100, 0.5, 100, 1, 1, Param::Normalised, 14, nullptr, nullptr},
        {"Volume", "%", 0, 0.63, 100, 10, 1, Param::Normalised, 14, nullptr, nullptr},
        {"Gain", "dB", 0, 0.5, 12.04, 0, 1, Param::Normalised, 6, nullptr, nullptr},
        {"Depth", "s", 0, 0.5, 10, 0, 1, Param::Normalised, 5, nullptr, nullptr},
        {"Release", "s", 0.01, 0.5, 10, 0, 1, Param::Normalised, 11, nullptr, nullptr},
        {"Cutoff", "Hz", 20, 0.5, 20000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
        {"Pan", nullptr, -100, 0.5, 100, 0, 1, Param::Normalised, 9, nullptr, nullptr},
        {"Amount", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
        {"Key", nullptr, 0, 60, 127, 0, 1, Param::Int, 10, nullptr, nullptr},
        {"Delay", "ms", 0, 0, 200, 0, 1, Param::Int, 0, nullptr, nullptr},
        {"Offset", nullptr, -4, 0, 4, 0, 1, Param::Int, 0, nullptr, nullptr},
    };
    // The engine's texts keep the sign of a value that rounds to zero ("-0 semi"); typed back
    // it is zero, shown without the sign.
    const auto unsigned0 = [](std::string text)
    {
        if (text.size() > 1 && text[0] == '-' && text.find_first_of("123456789") > text.find(' '))
            text.erase(0, 1);
        return text;
    };
    const float values[] = {0.0f, 0.001f, 0.005f, 0.013f, 0.25f, 0.4999f, 0.5f, 0.62f, 0.7731f, 0.999f, 1.0f};
    for (const auto& r : rows)
    {
        Slot slot(r);
        const VEParameter p(&r, &slot.value, nullptr, nullptr);
        for (const float v : values)
        {
            const std::string shown = unsigned0(p.getText(v));
            EXPECT_EQ(unsigned0(p.getText(p.getValueForText(shown))), shown) << r.name << " at " << v;
            // Without its unit the number reads the same.
            const auto blank = shown.rfind(' ');
            if (r.units != nullptr && blank != std::string::npos && shown.substr(blank + 1) == r.units)
            {
                EXPECT_EQ(unsigned0(p.getText(p.getValueForText(shown.substr(0, blank)))), shown)
                    << r.name << " at " << v;
            }
        }
    }
}
