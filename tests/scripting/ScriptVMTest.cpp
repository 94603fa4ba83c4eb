/*
 * Compiles small scripts and runs them on the VM, checking what they print, how they fail and what
 * they do to controls. A test compiles first, then runs an entry point, and reads messages,
 * changed rows and the status text back from the environment and the program. A run answers 0 when
 * the callback has finished, -1 when it stops with an error, and a positive code address when it
 * waits and can be resumed there. Two tests overwrite compiled instructions between compiling and
 * running, to reach checks in the VM that compiled source would not trigger.
 */
#include "ScriptTestSupport.h"

#include "scripting/ScriptTables.h"
#include "scripting/UIControl.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace
{
std::string initScript(const std::string& body)
{
    return "on init\n" + body + "\nend on";
}
} // namespace

TEST(ScriptVM, ArithmeticAndText)
{
    struct Case
    {
        const char* body;
        // Expected messages joined by line feeds, without the last one; an empty text means that
        // nothing was printed at all.
        const char* output;
    };
    // The expected texts fix the edge rules. Division and mod by zero give 0, and integers wrap at
    // 32 bits. Shift counts wrap at 32, so 33 shifts by one, while a negative count leaves the
    // value alone. A text used as a number counts as its first character, so "abc" equals 97 and
    // an empty text is 0. Reading outside an array gives 0 and storing there changes nothing. The
    // last initializer value fills the rest of an integer array. As 300 is 2 * 128 + 44, lsb gives
    // 44 and msb 2, which makes "51442" with abs and in_range in front.
    const Case cases[] = {
        {"declare $z := 0\nmessage(7 / $z & \" \" & 7 mod $z)", "0 0"},
        {"declare $a := -7\nmessage($a / 2 & \" \" & $a mod 2)", "-3 -1"},
        {"declare $a := 1\nmessage(($a << 33) & \" \" & (-8 >> $a) & \" \" & (5 << -$a))", "2 -4 5"},
        {"declare $m := -2147483647\n$m := $m - 1\nmessage($m & \"\")", "-2147483648"},
        {"declare $m := -2147483647\n$m := $m - 1\nmessage($m / -1 & \" \" & $m mod -1)", "-2147483648 0"},
        {"declare $m := 2147483647\nmessage($m + 1)", "-2147483648"},
        {"declare @s := \"abc\"\nmessage(@s = 97)", "1"},
        {"declare @s\nmessage(@s + 1)", "1"},
        {"message(\"say \\\"hi\\\"\")", "say \"hi\""},
        {"declare $x := 5\nmessage(abs(-$x) & in_range($x, 1, 5) & lsb(300) & msb(300))", "51442"},
        {"message(sh_right(-16, 2) & \" \" & sh_left(3, 34))", "-4 12"},
        {"declare $r := random(5, 5)\nmessage($r)", "5"},
        {"declare $r := random(3, 4)\nmessage(in_range($r, 3, 4))", "1"},
        {"message(1 & 2 & 3)", "123"},
        {"message(\"\")\nmessage(\"after\")", "after"},
        {"declare %a[10]\nmessage(%a[10] & %a[-1])\n%a[10] := 5\nmessage(%a[9])", "00\n0"},
        {"declare %a[5] := (1, 2)\nmessage(%a[0] & %a[1] & %a[2] & %a[3] & %a[4])", "12222"},
        {"declare !t[3] := (\"a\", 5, \"c\")\nmessage(!t[0] & !t[1] & !t[2])", "ac"},
        {"declare !t[2]\n!t[1] := 42\nmessage(!t[1] & \"!\")", "42!"},
        {"declare $i\ndeclare $n\nwhile $i < 10\ninc($i)\nif $i mod 2 = 0\ninc($n)\nend if\nend "
         "while\nmessage($n)",
         "5"},
        {"declare %a[3]\ninc(%a[1])\ninc(%a[1])\ndec(%a[2])\nmessage(%a[1] & %a[2])", "2-1"},
        {"declare $v := 3\nselect $v\ncase 1\nmessage(\"one\")\ncase 2 to 4\nmessage(\"range\")\ncase 3\n"
         "message(\"three\")\nend select\nmessage(\"done\")",
         "range\ndone"},
        {"declare $v := 9\nselect $v\ncase 1\nmessage(\"one\")\ncase 2 to 4\nmessage(\"range\")\nend select\n"
         "message(\"done\")",
         "done"},
        {"declare $v := 3\nif $v = 1\nmessage(1)\nelse if $v = 2\nmessage(2)\nelse if $v = 3\nmessage(3)\n"
         "else\nmessage(4)\nend if",
         "3"},
        {"declare $v := 7\nif $v = 1\nmessage(1)\nelse if $v = 2\nmessage(2)\nelse\nmessage(4)\nend if", "4"},
        {"exit\nmessage(\"never\")", ""},
    };
    for (const Case& c : cases)
    {
        // A new program and VM for every case, so no variable, message or status text carries
        // over.
        ScriptUnderTest s;
        ASSERT_TRUE(s.compile(initScript(c.body))) << c.body << ": " << s.status();
        ASSERT_EQ(s.runInit(), 0) << c.body << ": " << s.status();
        // output() ends every message with a line feed, so one is added to the expected text
        // unless no message is expected.
        EXPECT_EQ(s.output(), c.output[0] == '\0' ? std::string() : std::string(c.output) + "\n") << c.body;
    }
}

// A joined text is cut at 126 characters: all 100 of the first part and 26 of the 50 in the
// second. The cut is silent, and the run still ends with 0.
TEST(ScriptVM, ConcatenationStaysWithinOneSlot)
{
    ScriptUnderTest s;
    const std::string a(100, 'a');
    const std::string b(50, 'b');
    ASSERT_TRUE(s.compile(initScript("declare @r\n@r := \"" + a + "\" & \"" + b + "\"")));
    ASSERT_EQ(s.runInit(), 0);
    EXPECT_EQ(std::string(s.variable("@r")->getString(0)), a + std::string(26, 'b'));
}

TEST(ScriptVM, StackBound)
{
    // n nested values: "1 + (1 + (1 + ...))" keeps n values on the stack at once.
    auto nested = [](int n)
    {
        // For n = 3 this builds "1 + (1 + (1))": the left operands wait on the stack until the
        // innermost value is there, so the peak equals n.
        std::string e;
        for (int i = 1; i < n; ++i)
            e += "1 + (";
        e += "1";
        for (int i = 1; i < n; ++i)
            e += ")";
        return e;
    };
    // Fifteen values fit on the stack and the sixteenth overflows it. Both scripts compile,
    // because the depth is checked only while running.
    for (const auto& [depth, ok] : {std::pair{15, true}, std::pair{16, false}})
    {
        // Folding would collapse constants; a variable keeps every value on the stack.
        ScriptUnderTest v;
        std::string e = nested(depth);
        // The search goes on four characters further, just behind the "$one" that was put in.
        for (size_t p = e.find('1'); p != std::string::npos; p = e.find('1', p + 4))
            e.replace(p, 1, "$one");
        ASSERT_TRUE(v.compile(initScript("declare $x\ndeclare $one := 1\n$x := " + e))) << v.status();
        EXPECT_EQ(v.runInit(), ok ? 0 : -1) << depth;
        EXPECT_EQ(v.status(), ok ? "" : "Stack overflow") << depth;
    }
    // A built-in without arguments pushes its result: with 14 values below it there is room,
    // with 15 there is none.
    for (const auto& [below, ok] : {std::pair{13, true}, std::pair{14, false}})
    {
        std::string e;
        // The loop leaves `below` values waiting and the "$one" after it adds one more, so 13
        // passes make the 14 values under the built-in's result.
        for (int i = 0; i < below; ++i)
            e += "$one + (";
        e += "$one + ENGINE_UPTIME";
        for (int i = 0; i < below; ++i)
            e += ")";
        ScriptUnderTest v;
        ASSERT_TRUE(v.compile(initScript("declare $x\ndeclare $one := 1\n$x := " + e))) << v.status();
        EXPECT_EQ(v.runInit(), ok ? 0 : -1) << below;
        EXPECT_EQ(v.status(), ok ? "" : "Stack overflow") << below;
    }
}

TEST(ScriptVM, JumpLimit)
{
    struct Case
    {
        int iterations; // a loop of this many passes takes iterations + 1 jumps
        bool ok;
    };
    // The largest loop that passes takes 999999 jumps; one more pass makes 1000000 and the run is
    // stopped.
    for (const Case c : {Case{999998, true}, Case{999999, false}})
    {
        ScriptUnderTest s;
        ASSERT_TRUE(s.compile(
            initScript("declare $i\nwhile $i < " + std::to_string(c.iterations) + "\ninc($i)\nend while")));
        EXPECT_EQ(s.runInit(), c.ok ? 0 : -1) << c.iterations;
        EXPECT_EQ(s.status(), c.ok ? "" : "Infinite loop?");
    }
    ScriptUnderTest forever;
    ASSERT_TRUE(forever.compile(initScript("while 1\nend while")));
    EXPECT_EQ(forever.runInit(), -1);
    EXPECT_EQ(forever.status(), "Infinite loop?");
    // The count starts again with every run.
    EXPECT_EQ(forever.runInit(), -1);
}

// Only a positive time suspends: wait(0) runs straight on to "b", and wait(-5) lets the resumed
// run finish. The caller keeps the returned address and passes it back to run to continue.
TEST(ScriptVM, WaitSuspendsAndResumes)
{
    ScriptUnderTest s;
    ASSERT_TRUE(s.compile("on init\nend on\non note\nmessage(\"a\")\nwait(0)\nmessage(\"b\")\nwait(1000)\n"
                          "message(\"c\")\nwait(-5)\nend on"));
    // Starts at a value that no run should leave here, so the checks below prove that run wrote
    // it.
    int wait = -1;
    const int resume = s.run(ScriptProgram::Note, wait);
    ASSERT_GT(resume, 0);
    EXPECT_EQ(wait, 1000);
    EXPECT_EQ(s.output(), "a\nb\n");
    // The address returned is the one after the wait call; resuming at the call itself would wait
    // again.
    EXPECT_EQ(s.program.code[static_cast<size_t>(resume - 1)].opcode, op::Call);
    EXPECT_EQ(s.vm.run(resume, wait), 0);
    EXPECT_EQ(wait, 0);
    EXPECT_EQ(s.output(), "a\nb\nc\n");
}

// A plain variable takes one value. The compiler accepts a longer list, and the error comes only
// when the declaration runs. The status text is compared letter for letter, so the spelling here
// must match the engine's.
TEST(ScriptVM, InitializerErrors)
{
    ScriptUnderTest s;
    ASSERT_TRUE(s.compile(initScript("declare $x := (1, 2, 3)")));
    EXPECT_EQ(s.runInit(), -1);
    EXPECT_EQ(s.status(), "Too many intializers");
}

TEST(ScriptVM, MessageLineNumbersReachTheLog)
{
    LogCapture log;
    CapturingEnvironment environment;
    ScriptProgram program(&environment);
    ASSERT_TRUE(program.compile("on init\n\n  message(\"hi\")\nend on"));
    VM vm(&program);
    int wait = 0;
    EXPECT_EQ(vm.run(program.entryPoints[0], wait), 0);
    EXPECT_EQ(log.text(), " hi\n (line: 3)\n");
    ASSERT_EQ(environment.lineNumbers.size(), 1u);
    EXPECT_EQ(environment.lineNumbers[0], 3);
    EXPECT_STREQ(vm.messageText, "hi");
}

TEST(ScriptVM, StoresIntoControlsAnnounceChanges)
{
    ScriptUnderTest s;
    ASSERT_TRUE(s.compile("on init\ndeclare ui_knob $k(0, 100, 1)\ndeclare ui_table %t[4](1, 1, 10)\nend on\n"
                          "on note\n$k := 50\nend on\non release\n$k := 50\n%t[2] := 5\n%t[9] := 5\nend on"));
    ASSERT_EQ(s.runInit(), 0);
    UIControl* knob = s.program.variables[0].control.get();
    // Drops whatever the init callback announced, so that only the stores of the later callbacks
    // are compared.
    s.environment.changedRows.clear();
    int wait = 0;
    ASSERT_EQ(s.run(ScriptProgram::Note, wait), 0);
    EXPECT_DOUBLE_EQ(knob->normalised, 0.5);
    // Rows of controls start at 4, so the knob, the first control, is row 4 and the table row 5.
    EXPECT_EQ(s.environment.changedRows, std::vector<int>{4});
    EXPECT_EQ(s.environment.changeCounter.load(), 1);
    // The same value again reports nothing; a table element store always reports.
    ASSERT_EQ(s.run(ScriptProgram::Release, wait), 0);
    // Row 5 is there once only: the store into element 9 of a table of four is dropped and
    // announces nothing.
    EXPECT_EQ(s.environment.changedRows, (std::vector<int>{4, 5}));
    EXPECT_EQ(s.program.variables[1].ints()[2], 5);
}

TEST(ScriptVM, InitializerSetsControlDefault)
{
    // After the control's values, or for a control that takes none.
    for (const char* source : {"declare ui_knob $k(0, 100, 1) := 30", "declare ui_button $k := 30"})
    {
        ScriptUnderTest s;
        ASSERT_TRUE(s.compile(initScript(source))) << s.status();
        ASSERT_EQ(s.runInit(), 0) << source;
        EXPECT_EQ(s.program.variables[0].control->defaultValue, 30) << source;
    }
}

// A built-in must check the depth of the stack before it takes its arguments; without that it
// would read below the bottom. The run has to end with an error instead.
TEST(ScriptVM, BuiltinsNeverRunShortOfArguments)
{
    // Hand-damaged code: a declaration built-in called with nothing on the stack below it.
    const char* sources[] = {"declare ui_label $l(1, 1)", "declare ui_knob $k(0, 100, 1)",
                             "message(abs(-1))"};
    for (const char* source : sources)
    {
        ScriptUnderTest s;
        ASSERT_TRUE(s.compile(initScript(source))) << s.status();
        // Looks for the first call in the compiled code. Each of these scripts contains one, so
        // the loop ends.
        int call = 1;
        while (s.program.code[size_t(call)].opcode != op::Call)
            ++call;
        // Copied to the start of the init code, the call runs before any instruction has pushed
        // its arguments.
        s.program.code[1] = s.program.code[size_t(call)];
        EXPECT_EQ(s.runInit(), -1) << source;
        EXPECT_EQ(s.status(), "Stack underflow") << source;
    }
}

// Programs on one environment read the same extern slots: $EVENT_NOTE and $EVENT_KEY both find the
// 60 stored here, and the second script adds 1. Assigning to such a variable is refused by the
// compiler, so it never gets as far as a run.
TEST(ScriptVM, ExternVariablesAreSharedAndReadOnly)
{
    CapturingEnvironment environment;
    LogCapture log;
    environment.externVariable(15).ints()[0] = 60; // EVENT_NOTE
    ScriptProgram a(&environment);
    ScriptProgram b(&environment);
    ASSERT_TRUE(a.compile("on init\nmessage($EVENT_NOTE)\nend on"));
    ASSERT_TRUE(b.compile("on init\nmessage($EVENT_KEY + 1)\nend on"));
    VM va(&a);
    VM vb(&b);
    int wait = 0;
    EXPECT_EQ(va.run(a.entryPoints[0], wait), 0);
    EXPECT_EQ(vb.run(b.entryPoints[0], wait), 0);
    EXPECT_EQ(environment.lines, (std::vector<std::string>{"60", "61"}));
    ScriptProgram c(&environment);
    EXPECT_FALSE(c.compile("on init\n$EVENT_NOTE := 1\nend on"));
    EXPECT_STREQ(c.statusText, "Value is const at line 2");
}

TEST(ScriptVM, IllegalInstructionsAreRefused)
{
    ScriptUnderTest s;
    ASSERT_TRUE(s.compile(initScript("message(1)")));
    s.program.code[1].opcode = 40;
    EXPECT_EQ(s.runInit(), -1);
    EXPECT_EQ(s.status(), "Illegal instruction");
    int wait = 0;
    // Address 0 is no valid start, which keeps 0 free to mean "finished" as a result. An address
    // past the end of the code is refused too, before anything is fetched from it.
    EXPECT_EQ(s.vm.run(0, wait), -1);
    EXPECT_EQ(s.vm.run(100000, wait), -1);
}
