/*
 * Checks how a script's controls appear as module rows, how writing a row reaches the script, and
 * what is left when compiling fails. Tests load an instrument from source text, most through a rig
 * that can also render audio. They then write rows with setRow and read them back with rowText.
 */
#include "scripting/RuntimeRig.h"
#include "scripting/UIControl.h"
#include "state/Param.h"

#include <gtest/gtest.h>

namespace
{
const char* controlsSource = "on init\n"
                             "declare ui_knob $gain(0, 1000, 10)\n"
                             "declare ui_menu $mode\n"
                             "add_menu_item($mode, \"a\", 0)\nadd_menu_item($mode, \"b\", 1)\n"
                             "add_menu_item($mode, \"c\", 2)\n"
                             "declare ui_switch $hold\n"
                             "declare ui_button $go\n"
                             "declare ui_label $out(1, 1)\n"
                             "end on\n"
                             "on ui_control($gain)\nset_text($out, \"gain \" & $gain)\nend on";

// The ParamValue points at this call's own parameter, so the address is valid only until setRow
// returns.
void setRow(Module& m, int row, double value)
{
    ParamValue v{&value, 0};
    m.setParameter(row, v);
}

// A text row's data is the address of a char pointer, so two levels can be null. Those cases and a
// row past the end read as an empty string.
std::string rowText(Module& m, int row)
{
    const void* slot = row < m.rowCount() ? m.getParameterValues()[row].data : nullptr;
    const char* t = slot != nullptr ? *static_cast<const char* const*>(slot) : nullptr;
    return t != nullptr ? t : "";
}
} // namespace

TEST(ScriptModule, ControlsBecomeRowsFromRowFour)
{
    RuntimeRig rig(instrumentWithScripts({controlsSource}));
    Script* s = rig.script(0);
    ASSERT_NE(s, nullptr);
    // Four static rows plus five controls in declaration order make 9.
    ASSERT_EQ(s->rowCount(), 9);
    const Param* rows = s->getParameterList();
    struct Case
    {
        int row;
        Param::Type type;
        int display;
        double minimum;
        double maximum;
        const char* options;
    };
    // The knob's third argument, 10, divides its range, so 0 to 1000 is shown as 0 to 100. The
    // button shares the switch's options but has a maximum of 0.
    const Case cases[] = {
        {4, Param::Normalised, 14, 0, 100, nullptr},
        {5, Param::Int, 0, 0, 2, "a|b|c|"},
        {6, Param::Int, 1, 0, 1, "Off|On"},
        {7, Param::Int, 1, 0, 0, "Off|On"},
        {8, Param::Text, 4, 0, 1, nullptr},
    };
    for (const Case& c : cases)
    {
        const Param& p = rows[c.row];
        EXPECT_EQ(p.type, c.type) << c.row;
        EXPECT_EQ(p.displayKind, c.display) << c.row;
        EXPECT_DOUBLE_EQ(p.minimum, c.minimum) << c.row;
        EXPECT_DOUBLE_EQ(p.maximum, c.maximum) << c.row;
        EXPECT_STREQ(p.options != nullptr ? p.options : "", c.options != nullptr ? c.options : "") << c.row;
    }
    EXPECT_EQ(rows[4].flags, 10u);
    EXPECT_STREQ(rows[0].name, "Module");
    EXPECT_STREQ(rows[3].name, "Status");
}

TEST(ScriptModule, ControlChangesRunTheirCallbackOnTheAudioThread)
{
    RuntimeRig rig(instrumentWithScripts({controlsSource}));
    Script* s = rig.script(0);
    setRow(*s, 4, 0.5);
    // The row is normalised: 0.5 of 0 to 1000 is stored as 500 at once, ahead of the callback.
    EXPECT_EQ(s->getProgram().variables[0].intValue(), 500);
    // Nothing runs until the render loop picks the change up.
    EXPECT_EQ(rowText(*s, 8), "");
    rig.render(64);
    EXPECT_EQ(rowText(*s, 8), "gain 500");
    // The same value again schedules nothing.
    setRow(*s, 4, 0.5);
    // The count is still 1 after the callback ran, so it is not a backlog that rendering empties.
    EXPECT_EQ(s->getProgram().variables[0].control->pendingCallbacks.load(), 1);
}

TEST(ScriptModule, CompileErrorsLeaveTheStaticRows)
{
    RuntimeRig rig(instrumentWithScripts({"on init\ndeclare ui_knob $k(0, 10, 1)\nend on", "on init\n  x y z\nend on"}));
    Script* broken = rig.script(1);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->rowCount(), 4);
    EXPECT_NE(std::string(broken->getStatus()).find(" at line 2"), std::string::npos);
    EXPECT_NE(rowText(*broken, Script::RowStatus).find(" at line 2"), std::string::npos);
    // One script's error leaves its neighbour alone: four static rows plus its knob.
    EXPECT_EQ(rig.script(0)->rowCount(), 5);
    // Recompiling with a valid source brings the script back.
    broken->setText(Script::RowSource, "on init\ndeclare ui_switch $s\nend on");
    EXPECT_EQ(broken->rowCount(), 5);
    EXPECT_STREQ(broken->getStatus(), "");
}

TEST(ScriptModule, FailedLoadIsReportedOnce)
{
    LogCapture log;
    // A script error does not fail the load: a module still comes back, and the test must delete
    // it.
    Module* m = deserialize(instrumentWithScripts({"on note\n  foo(\nend on"}).c_str(), nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(log.text().find("Script failed to load!"), std::string::npos);
    delete m;
}

TEST(ScriptModule, DecibelDefaultsAndControlNumbers)
{
    RuntimeRig rig(instrumentWithScripts(
        {"on init\ndeclare ui_decibels $a(1000, 12)\n"
         "declare ui_decibels $b(1000, -1)\n"
         "declare ui_label $out(1, 1)\n"
         "set_text($out, $a & \" \" & $b & \" \" & get_control_par($a, $CONTROL_PAR_DEFAULT_VALUE) & \" \" & "
         "get_control_par(3, $CONTROL_PAR_DEFAULT_VALUE))\nend on"}));
    // Row 6 is the third control, filled by the init callback without a render. 631 is 1000 *
    // 10^(-12/60) rounded; with a top of -1 the default is 0, as it is for the plain number 3.
    EXPECT_EQ(rowText(*rig.script(0), 6), "631 0 631 0");
}
