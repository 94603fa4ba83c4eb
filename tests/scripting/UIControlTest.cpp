/*
 * Checks UIControl on its own, mostly without a script program: its value names and units, the
 * value of a knob within its range, and the link between a meter control and a module. That link
 * has two ends, the control's meterModule and the module's meter, and setMeterModule has to keep
 * them in step.
 */
#include "ScriptTestSupport.h"

#include "scripting/UIControl.h"
#include "scripting/Variable.h"
#include "state/Module.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class PlainModule : public Module
{
public:
    PlainModule() : Module(nullptr) {}
};
} // namespace

TEST(UIControl, ValueStringsAndUnits)
{
    Variable v;
    UIControl c(&v, 0, nullptr);
    EXPECT_STREQ(c.getValueStrings(), "");
    c.addValueName(0, "A");
    c.addValueName(1, "B");
    EXPECT_STREQ(c.getValueStrings(), "A|B|");

    const char* rowUnits = "old";
    // The row only borrows the text that the control owns, so setUnits must redirect this pointer
    // whenever it replaces the text, or the row would point at freed memory.
    c.rowUnits = &rowUnits;
    struct Case
    {
        int code;
        const char* text;
        const char* units;
    };
    // Codes 3 and 6 bring their own text and ignore the one passed in, 9 takes the passed text,
    // and 0 clears the units.
    const Case cases[] = {{3, nullptr, "%"}, {0, nullptr, nullptr}, {9, "beats", "beats"}, {6, "x", "semi"}};
    for (const Case& u : cases)
    {
        c.setUnits(u.code, u.text);
        if (u.units == nullptr)
        {
            EXPECT_EQ(c.units.get(), nullptr);
            EXPECT_EQ(rowUnits, nullptr);
        }
        else
        {
            EXPECT_STREQ(c.units.get(), u.units);
            EXPECT_EQ(rowUnits, c.units.get());
        }
    }
}

TEST(UIControl, KnobValueAnnouncesEvenForAnEmptyRange)
{
    CapturingEnvironment environment;
    ScriptProgram program(&environment);
    Variable v;
    UIControl c(&v, 2, &program);
    c.min = 0;
    c.max = 0;
    c.updateKnobValue(5);
    // With min equal to max there is no span to divide by, so the position stays 0.
    EXPECT_EQ(c.normalised, 0.0);
    EXPECT_EQ(c.changeCount.load(), 2);
    // Control 2 is row 6, as the rows of controls start at 4.
    EXPECT_EQ(environment.changedRows, std::vector<int>{6});
    c.max = 200;
    c.updateKnobValue(50);
    EXPECT_DOUBLE_EQ(c.normalised, 0.25);
}

TEST(UIControl, MeterAttachmentMovesBetweenControls)
{
    Variable va;
    Variable vb;
    auto a = std::make_unique<UIControl>(&va, 0, nullptr);
    auto b = std::make_unique<UIControl>(&vb, 1, nullptr);
    a->kind = b->kind = UIControl::LevelMeter;
    a->setMeterValueCount(2);
    b->setMeterValueCount(2);
    PlainModule m;
    a->setMeterModule(&m);
    EXPECT_EQ(m.meter, a.get());
    static_cast<double*>(a->values)[0] = 0.7;
    // A module has one meter: taking it over detaches the first control and clears its values, so
    // it shows no stale level.
    b->setMeterModule(&m);
    EXPECT_EQ(m.meter, b.get());
    EXPECT_EQ(a->meterModule, nullptr);
    EXPECT_EQ(static_cast<double*>(a->values)[0], 0.0);
    // The module going away detaches the control and zeroes its values.
    static_cast<double*>(b->values)[1] = 0.3;
    b->setMeterModule(nullptr);
    EXPECT_EQ(m.meter, nullptr);
    EXPECT_EQ(static_cast<double*>(b->values)[1], 0.0);
    // A control destroyed while attached leaves no dangling meter behind.
    a->setMeterModule(&m);
    a.reset();
    EXPECT_EQ(m.meter, nullptr);
}
