/*
 * Checks the script compiler from source text to status messages, opcodes and printed output.
 * Apart from the line-number rule, each test compiles a source in a ScriptUnderTest, whose program
 * then holds the code, variables and callback entry points, and many go on to run it. Names and
 * types can be read right after compiling, while array sizes and initial values are checked once
 * runInit has succeeded. Functions are expanded where they are called, which shapes the tests of
 * exit, of code size and of names declared later.
 */
#include "ScriptTestSupport.h"

#include "scripting/Bytecode.h"
#include "scripting/Parser.h"
#include "scripting/ScriptTables.h"
#include "scripting/UIControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The opcodes from an entry point up to and including the first end instruction.
std::vector<int> opcodesFrom(const ScriptProgram& p, int entry)
{
    std::vector<int> ops;
    // The callbacks share one code array, so the first End marks where this one stops. Without an
    // End the loop stops at the end of the code.
    for (size_t i = static_cast<size_t>(entry); i < p.code.size(); ++i)
    {
        ops.push_back(p.code[i].opcode);
        if (p.code[i].opcode == op::End)
            break;
    }
    return ops;
}
} // namespace

TEST(ScriptCompiler, ErrorMessagesAndLines)
{
    struct Case
    {
        const char* source;
        const char* status;
    };
    const Case cases[] = {
        {"on init\n  message(\"abc\nend on", "Missing \" at line 3"},
        {"on init\n  declare $x := 1 ^ 2\nend on", "Unexpected character at line 2"},
        {"on init\n  message(ui_knob)\nend on", "Unexpected ui control at line 2"},
        {"on init\n  declare ui_knob wait $x(0, 1, 1)\nend on", "Unexpected function at line 2"},
        {"on init\n  declare message(\"x\")\nend on", "Unexpected function at line 2"},
        {"on init\n  message \"x\"\nend on", "Missing ( at line 2"},
        // A control's values belong in parentheses after its name, before any initialiser.
        {"on init\n  declare ui_label $l := (0, 1)\nend on", "Missing ( at line 2"},
        {"on init\n  declare ui_label $l=(0, 1)\nend on", "Missing ( at line 2"},
        {"on init\n  declare ui_knob $k=(0, 100, 1)\nend on", "Missing ( at line 2"},
        {"on init\n  ui_knob $k := (0, 100, 1)\nend on", "Missing ( at line 2"},
        {"on init\n  message(\"x\"\nend on", "Missing ) at line 2"},
        {"on init\n  declare $x := abs(1, 2)\nend on", "Expected 1 argument at line 2"},
        {"on init\n  declare $x := random(1, , 3)\nend on", "Expected 2 arguments at line 2"},
        {"on init\n  declare $x := ENGINE_UPTIME(1)\nend on", "Expected 0 arguments at line 2"},
        {"function f\nfunction g\nend function", "Expected end function at line 1"},
        {"on init\nend on\nend function", "Unexpected end function at line 2"},
        {"on init\n  call g\nend on\nfunction g\nend function", "Undefined function at line 2"},
        {"on init\n  pgs_create_key(5, 1)\nend on", "Expected PGS key at line 2"},
        {"on init\n  declare $EVENT_ID\nend on", "Expected variable name at line 2"},
        {"on init\n  declare $a\n  declare $a\nend on", "Expected variable name at line 3"},
        {"on init\n  declare const 5\nend on", "Expected variable name at line 2"},
        {"on init\n  declare ui_knob $EVENT_ID(0, 1, 1)\nend on", "Expected variable name at line 2"},
        {"on init\n  $y := 1\nend on", "Unknown identifier at line 2"},
        {"on init\n  declare $x\n  $x := 1 +\nend on", "Syntax Error at line 3"},
        {"on init\n  declare $x\n  $x := (1\nend on", "Missing ) at line 3"},
        {"on init\n  declare %a[2]\n  declare $x\n  $x := %a[1\nend on", "Missing ] at line 4"},
        {"on init\n  declare $x\n  $x := 1)\nend on", "Unexpected ) at line 3"},
        {"on init\n  declare $x\n  $x := 1]\nend on", "Unexpected ] at line 3"},
        {"on init\n  declare $x\n  $x := 1, 2\nend on", "Missing ( at line 3"},
        {"on init\n  declare $x := wait(1)\nend on", "Function does not return a value at line 2"},
        {"on init\n  declare $x := init\nend on", "Undeclared variable at line 2"},
        {"on init\n  declare %a[3] := (1, , 2)\nend on", "Expected initializer value at line 2"},
        {"on init\n  declare $a :=\nend on", "Expected initializer value at line 2"},
        {"on init\n  declare const $c := 1\n  $c := 2\nend on", "Value is const at line 3"},
        {"on init\n  declare $x\n  $x 5\nend on", "Expected = at line 3"},
        {"on init\n  init\nend on", "Unexpected identifier at line 2"},
        {"on init\n  while 1\nend on", "Missing 'end' at line 3"},
        {"on init\n  end if\nend on", "No 'if' to end at line 2"},
        {"on init\n  if 1\n  end while\nend on", "No 'while' to end at line 3"},
        {"on init\n  end select\nend on", "No 'select' to end at line 2"},
        {"on init\n  end\nend on", "Type of end not specified at line 2"},
        {"on init\n  end foo\nend on", "Type of end not specified at line 2"},
        {"on init\n  select 1\n  message(\"x\")\nend on", "Expected case statement at line 3"},
        {"on init\n  5\nend on", "Expected a statement at line 1"},
        {"\xEF\xBB\xBFon init\n  5\nend on", "Expected a statement at line 1"},
        {"on init\r\n  declare $x\r\n  $x := 1 +\r\nend on", "Syntax Error at line 3"},
        {"on init\n\r  declare $x\n\r  $x := 1 +\nend on", "Syntax Error at line 3"},
    };
    for (const Case& c : cases)
    {
        ScriptUnderTest s;
        EXPECT_FALSE(s.compile(c.source)) << c.source;
        EXPECT_EQ(s.status(), c.status) << c.source;
        // A failed compilation leaves nothing behind.
        EXPECT_FALSE(s.program.hasCode());
        // This holds also for sources that declare a variable before the error, such as the one
        // that assigns to const $c.
        EXPECT_EQ(s.program.variables, nullptr);
        EXPECT_EQ(s.program.entryPoints[0], 0);
        EXPECT_GE(s.program.errorPosition, 0);
    }
}

TEST(ScriptCompiler, LineNumberRule)
{
    struct Case
    {
        const char* text;
        int position;
        int line;
    };
    // A two-character break, in either order, counts once and only when the position is past both:
    // in the third row position 2 is still the second half of the break, so the line is 1. Two
    // newlines are two breaks. Position 50 lies beyond the text and gives its only line, 1.
    const Case cases[] = {
        {"a\nb\nc", 4, 3}, {"a\r\nb\r\nc", 6, 3}, {"a\n\rb", 2, 1}, {"a\r\nb", 1, 1},
        {"a\r\nb", 2, 1},  {"a\n\nb", 2, 2},      {"ab", 50, 1},
    };
    // With a null buffer the call just works out the line; given one, it also appends the line
    // there.
    for (const Case& c : cases)
        EXPECT_EQ(Parser::addScriptLineToErrorText(nullptr, c.text, c.position), c.line) << c.position;
    // The suffix is written into this array, so it needs room beyond the message itself.
    char text[128] = "Oops";
    Parser::addScriptLineToErrorText(text, "x\ny", 2);
    EXPECT_STREQ(text, "Oops at line 2");
    EXPECT_STREQ(Parser::opcodeText(10), "==");
    EXPECT_STREQ(Parser::opcodeText(33), "exit");
    EXPECT_EQ(Parser::opcodeText(53), nullptr);
}

TEST(ScriptCompiler, ConstantFoldingAndFusion)
{
    struct Case
    {
        const char* statement; // the body of on init after "declare $x" and "declare const $N := 8"
        std::vector<int> ops;  // code of that statement alone
        int constant;          // the folded value pushed first, when ops starts with a push
    };
    // Arithmetic on known values folds to one push, and division or mod by zero folds to 0. A
    // shift by -1 leaves the 1 as it is. A comparison and a minus before a parenthesis are not
    // folded: 1 < 2 keeps both pushes, and constant is then the left operand. inc on a plain
    // variable becomes a single Increment. An unused result is removed by Pop, as with random,
    // while message leaves nothing to pop.
    const Case cases[] = {
        {"$x := 3 * 4 + 1", {op::PushConstant, op::Store}, 13},
        {"$x := 7 / 0", {op::PushConstant, op::Store}, 0},
        {"$x := 7 mod 0", {op::PushConstant, op::Store}, 0},
        {"$x := 1 << -1", {op::PushConstant, op::Store}, 1},
        {"$x := $N * 2", {op::PushConstant, op::Store}, 16},
        {"$x := sh_left(1, 3)", {op::PushConstant, op::Store}, 8},
        {"$x := 1 < 2", {op::PushConstant, op::PushConstant, op::Less, op::Store}, 1},
        {"$x := -(3)", {op::PushConstant, op::Negate, op::Store}, 3},
        {"inc($x)", {op::Increment}, 0},
        {"$x := abs($x + 1)", {op::PushVariable, op::PushConstant, op::Add, op::Abs, op::Store}, 0},
        {"$x := random(1, 2)", {op::PushConstant, op::PushConstant, op::Call, op::Store}, 1},
        {"random(1, 2)", {op::PushConstant, op::PushConstant, op::Call, op::Pop}, 1},
        {"message(\"a\")", {op::PushString, op::PushConstant, op::Call}, 0},
        {"$x := ENGINE_UPTIME", {op::Call, op::Store}, 0},
        {"$x := ENGINE_UPTIME()", {op::Call, op::Store}, 0},
    };
    for (const Case& c : cases)
    {
        ScriptUnderTest s;
        const std::string prefix = "on init\ndeclare $x\ndeclare const $N := 8\n";
        // The statement sits in a note callback, so code for the declarations in init stays out of
        // the comparison.
        ASSERT_TRUE(s.compile(prefix + "end on\non note\n" + c.statement + "\nend on")) << s.status();
        std::vector<int> expected = c.ops;
        expected.push_back(op::End);
        const int entry = s.program.entryPoints[ScriptProgram::Note];
        EXPECT_EQ(opcodesFrom(s.program, entry), expected) << c.statement;
        // Only a constant push has a folded value to compare; in the other rows constant is a
        // placeholder 0.
        if (c.ops.front() == op::PushConstant)
        {
            EXPECT_EQ(s.program.code[static_cast<size_t>(entry)].operand.value, c.constant) << c.statement;
        }
    }
}

TEST(ScriptCompiler, ConstWithComputedInitializerIsNotFolded)
{
    ScriptUnderTest s;
    ASSERT_TRUE(s.compile("on init\ndeclare $y\ndeclare const $N := $y + 1\ndeclare $x := $N * 2\nend on"));
    // $N depends on $y, whose value exists only at run time. Marking $N as folded would let $N * 2
    // be computed from a value that is not there yet.
    EXPECT_FALSE(s.variable("$N")->isConstFolded);
}

TEST(ScriptCompiler, LexerForms)
{
    struct Case
    {
        const char* body; // statements of on init; the script prints $r
        const char* output;
    };
    // A word operator counts only when it stands alone: $nothing and xmod3 are names, while x mod
    // 3 is a remainder. Three dots carry a statement over the blank line that follows. The dotted
    // operators work on bits: 6 .and. 3 is 2, which .or. 1 makes 3, and .not. 0 is -1 where not 0
    // is 1. Subtraction groups from the left, so 8 - 3 - 2 is 3, not 7. Names ignore case.
    const Case cases[] = {
        {"$r := 10 - 3", "7"},
        {"$r := -3", "-3"},
        {"$r := +3", "3"},
        {"$r := 4\n$r := -$r", "-4"},
        {"declare $nothing := 2\n$r := $nothing", "2"},
        {"declare xmod3 := 5\n$r := xmod3", "5"},
        {"declare x := 7\n$r := x mod 3", "1"},
        {"$r := 1 + ...\n\n   2", "3"},
        {"{ a { nested } comment }$r := 6", "6"},
        {"$r := 5 ' a comment", "5"},
        {"$r := 1 + 2 * 3", "7"},
        {"$r := 8 - 3 - 2", "3"},
        {"$r := 1 .or. 6 .and. 3", "3"},
        {"$r := 2 # 3", "1"},
        {"$r := 2 <> 2", "0"},
        {"$r := not 0", "1"},
        {"$r := .not. 0", "-1"},
        {"$r := 1 < 2 and 3 > 2", "1"},
        {"$r := $MARK_3 + CC_PITCHBEND", "132"},
        {"declare $Camel := 3\n$r := $camel", "3"},
        {"$r := RPN_ADDRESS", "0"},
    };
    for (const Case& c : cases)
    {
        ScriptUnderTest s;
        ASSERT_TRUE(s.compile(std::string("on init\ndeclare $r\n") + c.body + "\nmessage($r)\nend on"))
            << c.body << ": " << s.status();
        ASSERT_EQ(s.runInit(), 0) << c.body << ": " << s.status();
        EXPECT_EQ(s.output(), std::string(c.output) + "\n") << c.body;
    }
}

TEST(ScriptCompiler, ConditionalCompilation)
{
    ScriptUnderTest s;
    // Semicolons separate the names, and they are set before compile, which needs them to choose
    // the blocks it keeps.
    s.environment.setScriptDefines("FOO;BAR");
    // FOO is defined, so the second block is skipped together with the one nested in it. The first
    // END_USE_CODE there closes just the inner block; if it ended the outer skip as well, "still
    // skipped" would print.
    const char* source = "on init\n"
                         "USE_CODE_IF(BAR)\nmessage(\"bar\")\nEND_USE_CODE\n"
                         "USE_CODE_IF_NOT(FOO)\nmessage(\"not foo\")\n"
                         "  USE_CODE_IF(BAR)\n  message(\"inner\")\n  END_USE_CODE\n"
                         "message(\"still skipped\")\nEND_USE_CODE\n"
                         "USE_CODE_IF(BAZ)\nmessage(\"baz\")\nEND_USE_CODE\n"
                         "message(\"end\")\nend on";
    ASSERT_TRUE(s.compile(source)) << s.status();
    ASSERT_EQ(s.runInit(), 0);
    EXPECT_EQ(s.output(), "bar\nend\n");
}

TEST(ScriptCompiler, FunctionsExpandInPlace)
{
    ScriptUnderTest s;
    // exit inside g leaves only the expanded body of g, so each of the three ways to call it adds
    // 1 and skips the second inc, which makes 3. In the note callback itself, exit ends the
    // callback.
    const char* source = "on init\ndeclare $n\nend on\n"
                         "function g\n  inc($n)\n  exit\n  inc($n)\nend function\n"
                         "function f\n  call g\n  g\n  g()\nend function\n"
                         "on note\n  call f\n  message($n)\n  exit\n  message(\"never\")\nend on";
    ASSERT_TRUE(s.compile(source)) << s.status();
    ASSERT_EQ(s.runInit(), 0);
    int wait = 0;
    ASSERT_EQ(s.run(ScriptProgram::Note, wait), 0);
    EXPECT_EQ(s.output(), "3\n");
}

TEST(ScriptCompiler, DeclarationsAndControls)
{
    ScriptUnderTest s;
    const char* source = "on init\n"
                         "declare $plain\n"
                         "ui_knob $gain(0, 1000, 10)\n"
                         "declare ui_menu $mode\n"
                         "declare @text\n"
                         "declare name$\n"
                         "declare !list[3]\n"
                         "declare $s := \"x\"\n"
                         "declare polyphonic $voice\n"
                         "declare ui_switch $on\n"
                         "end on\n"
                         "on ui_control($gain)\nend on\n"
                         "on $mode\nend on";
    ASSERT_TRUE(s.compile(source)) << s.status();
    EXPECT_EQ(s.program.controlCount, 3);
    ASSERT_TRUE(s.program.variables[0].control);
    EXPECT_STREQ(s.program.variables[0].control->name.get(), "gain");
    EXPECT_STREQ(s.program.variables[1].control->name.get(), "mode");
    EXPECT_STREQ(s.program.variables[2].control->name.get(), "on");
    // $gain and $mode use the two forms of control handler. $on has none, and an entry of 0 means
    // no callback.
    EXPECT_NE(s.program.variables[0].control->callbackEntry, 0);
    EXPECT_NE(s.program.variables[1].control->callbackEntry, 0);
    EXPECT_EQ(s.program.variables[2].control->callbackEntry, 0);
    // Controls take the first slots in the order they are declared, so $plain lands at index 3
    // although it comes first in the source.
    EXPECT_EQ(s.variable("$plain"), &s.program.variables[3]);
    // Types are settled before init runs: a leading @ or a trailing $ means text, ! means a list
    // of text, and $s becomes text through its initialiser.
    EXPECT_EQ(s.variable("@text")->type, Variable::String);
    EXPECT_EQ(s.variable("name$")->type, Variable::String);
    EXPECT_EQ(s.variable("$s")->type, Variable::String);
    EXPECT_EQ(s.variable("!list")->type, Variable::StringArray);
    ASSERT_EQ(s.runInit(), 0) << s.status();
    EXPECT_EQ(s.variable("!list")->count, 3);
    // A polyphonic variable is an array as large as POLY ID while init runs.
    EXPECT_EQ(s.variable("$voice")->type, Variable::IntegerArray);
    EXPECT_EQ(s.variable("$voice")->count, 512);
    UIControl* gain = s.program.variables[0].control.get();
    EXPECT_EQ(gain->kind, UIControl::Knob);
    EXPECT_EQ(gain->max, 1000);
    EXPECT_EQ(gain->ratio, 10);
    EXPECT_EQ(s.program.variables[2].control->style, 8);
}

TEST(ScriptCompiler, DeclarationsThatScriptsUseBesideTheTable)
{
    ScriptUnderTest s;
    ASSERT_TRUE(s.compile("on init\nui_decibels $db(1000, 12)\nui_exp $e(1000, 20, -5)\n"
                          "ui_squared $q(0, 100, 1, 2)\nui_waveform_2 $w(1, 1)\nend on"))
        << s.status();
    ASSERT_EQ(s.runInit(), 0);
    EXPECT_EQ(s.program.variables[0].control->defaultValue, 631);
    // After init the variable holds the control's default, so both read 631.
    EXPECT_EQ(s.program.variables[0].intValue(), 631);
    EXPECT_STREQ(s.program.variables[0].control->units.get(), "dB");
    // The script passed -5; the curve is kept without its sign.
    EXPECT_EQ(s.program.variables[1].control->curve2, 5);
    EXPECT_EQ(s.program.variables[2].control->kind, UIControl::Squared);
    EXPECT_EQ(s.program.variables[3].control->kind, UIControl::Waveform);
}

TEST(ScriptCompiler, OpenBlocksBeyondTheLimitAreAnError)
{
    std::string deep = "on init\n";
    for (int i = 0; i < 64; ++i)
        deep += "if 1\n";
    // This copy gets its closing lines, to show that exactly 64 open blocks still compile.
    std::string ok = deep;
    for (int i = 0; i < 64; ++i)
        ok += "end if\n";
    ScriptUnderTest s;
    EXPECT_TRUE(s.compile(ok + "end on")) << s.status();
    deep += "if 1\n";
    EXPECT_FALSE(s.compile(deep + "end on"));
    EXPECT_EQ(s.status(), "Too many nested blocks at line 66");
}

TEST(ScriptCompiler, ExponentialFunctionExpansionIsRefused)
{
    std::string source = "function f0\nmessage(\"x\")\nend function\n";
    // Each function calls the one before it twice, so f1 expands to 2 messages, f2 to 4 and f39 to
    // 2^39. The source itself stays short, so the limit has to apply to the expanded code.
    for (int i = 1; i < 40; ++i)
        source += "function f" + std::to_string(i) + "\ncall f" + std::to_string(i - 1) + "\ncall f" +
                  std::to_string(i - 1) + "\nend function\n";
    ScriptUnderTest s;
    EXPECT_FALSE(s.compile(source + "on init\ncall f39\nend on"));
    EXPECT_NE(s.status().find("Script too large"), std::string::npos);
}

TEST(ScriptCompiler, DeeplyNestedCalls)
{
    // Depth 2 gives abs(abs(-1)). The innermost call already removes the sign, so the output is 1
    // at depth 500 too.
    auto nested = [](int depth)
    {
        std::string e;
        for (int i = 0; i < depth; ++i)
            e += "abs(";
        e += "-1";
        for (int i = 0; i < depth; ++i)
            e += ")";
        return "on init\ndeclare $x := " + e + "\nmessage($x)\nend on";
    };
    ScriptUnderTest s;
    ASSERT_TRUE(s.compile(nested(500))) << s.status();
    ASSERT_EQ(s.runInit(), 0);
    EXPECT_EQ(s.output(), "1\n");
    EXPECT_FALSE(s.compile(nested(100000)));
    EXPECT_EQ(s.status(), "Too many nested calls at line 2");
}

TEST(ScriptCompiler, FunctionsMayExitFromManyPlaces)
{
    // The body of pick names $n above its declaration, which works because it is compiled where it
    // is called. Each of its 100 exits must lead to the end of that expansion: 70 prints 70 and
    // leaves, while 100 matches none of 0 to 99 and falls through to "none". The init callback
    // goes on after both calls, so "after" is printed.
    std::string source = "function pick\n";
    for (int i = 0; i < 100; ++i)
        source += "if $n = " + std::to_string(i) + "\nmessage(" + std::to_string(i) + ")\nexit\nend if\n";
    source += "message(\"none\")\nend function\non init\ndeclare $n := 70\ncall pick\n$n := 100\ncall pick\n"
              "message(\"after\")\nend on";
    ScriptUnderTest s;
    ASSERT_TRUE(s.compile(source)) << s.status();
    ASSERT_EQ(s.runInit(), 0) << s.status();
    EXPECT_EQ(s.output(), "70\nnone\nafter\n");
}

TEST(ScriptCompiler, WideNumbersAndOversizedArraysAreSaidOnce)
{
    // Both still do what they did, wrapping and cutting; a line says so.
    LogCapture log;
    ScriptUnderTest s;
    ASSERT_TRUE(s.compile("on init\n  declare $x := 99999999999\n  declare $y := 4294967295\n"
                          "  declare %a[2000000000]\nend on"))
        << s.status();
    // Taking 23 * 4294967296 from 99999999999 leaves 1215752191. 4294967295 still fits in 32 bits,
    // so it gets no line, although it reads back as -1.
    EXPECT_EQ(log.text(), "Number 99999999999 does not fit 32 bits and wraps to 1215752191 at line 2\n");
    // The log is emptied so that the last check sees init's output alone: the array is cut to size
    // there, not while compiling.
    log.clear();
    ASSERT_EQ(s.runInit(), 0);
    EXPECT_EQ(s.program.variables[0].ints()[0], 1215752191);
    EXPECT_EQ(s.program.variables[1].ints()[0], -1);
    EXPECT_EQ(s.program.variables[2].count, 1000000);
    EXPECT_EQ(log.text(), "Array size 2000000000 is outside 0 to 1000000; the array holds 1000000\n");
}
