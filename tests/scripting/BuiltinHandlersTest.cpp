/*
 * Checks script built-ins by running small scripts and comparing the text they print through
 * message. One test runs each body as an init callback in a bare ScriptUnderTest, with no
 * instrument. The others load whole scripts into a RuntimeRig, which builds an instrument from
 * text, and send it MIDI notes to trigger the callbacks. Results travel as printed text, so an
 * expected 10 can be two joined answers, 1 and 0.
 */
#include "scripting/RuntimeRig.h"
#include "scripting/ScriptTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Runs `body` as an init callback that declares a few arrays first; returns what it printed.
std::string runInit(const std::string& body)
{
    ScriptUnderTest t;
    // The lengths matter to the cases: %big is longer than %four, so a copy that stops early
    // shows, and %short is one element below the 12 of %pc.
    const std::string source = "on init\n"
                               "declare %a[3] := (3, 1, 2)\n"
                               "declare %big[8] := (9, 9, 9, 9, 9, 9, 9, 9)\n"
                               "declare %four[4] := (1, 2, 3, 4)\n"
                               "declare %pc[12]\n"
                               "declare %short[11]\n"
                               "declare $root\n"
                               "declare $bass\n" +
                               body + "\nend on";
    // Failures come back as text, so a mismatch in the caller prints the status next to the
    // expected output.
    if (!t.compile(source))
        return "compile: " + t.status();
    if (t.runInit() < 0)
        return "run: " + t.status();
    return t.output();
}
} // namespace

TEST(BuiltinHandlers, ComputeInPlace)
{
    struct Case
    {
        const char* body;
        const char* out;
    };
    // A reversed range gives random its first argument. Shift counts wrap at 32, so 33 shifts by
    // 1. Copying %four over %big changes elements 0 to 3 and leaves the 9s from 4 on. The chord
    // calls return a type and write the root to their first argument: classes 9, 0 and 4 give root
    // 9, and an array of 11 gives -1 for both.
    const Case cases[] = {
        {"message(ticks_to_ms(480) & \" \" & ms_to_ticks(250000))", "250000 480\n"},
        {"message(random(5, 5) & \" \" & random(10, 1))", "5 10\n"},
        {"message(sh_left(1, 33) & \" \" & sh_right(-8, 1) & \" \" & msb(16383) & \" \" & lsb(16383))",
         "2 -4 127 127\n"},
        {"message(in_range(5, 1, 5) & in_range(6, 1, 5))", "10\n"},
        {"array_copy(%four, %big)\nmessage(%big[0] & %big[3] & %big[4] & %big[7])", "1499\n"},
        {"array_copy(7, %big)\nmessage(%big[0] & %big[7])", "77\n"},
        {"array_copy(0, %big)\nmessage(%big[0] & %big[7])", "00\n"},
        {"sort(%a, 0)\nmessage(%a[0] & %a[1] & %a[2])", "123\n"},
        {"array_sort(%a, 1)\nmessage(%a[0] & %a[1] & %a[2])", "321\n"},
        {"message(search(%four, 3) & \" \" & array_find(%four, 8))", "2 -1\n"},
        {"message(num_elements(%big) & \" \" & array_length($root))", "8 0\n"},
        {"message(array_equal(%four, %four) & array_equal(%four, %big))", "10\n"},
        {"message(by_marks($MARK_2))", "-2\n"},
        {"message(output_channel_name(0))", "1\n"},
        {"%pc[0] := 1\n%pc[4] := 1\n%pc[7] := 1\nmessage(identify_chord($root, %pc) & \" \" & $root)", "1 0\n"},
        {"%pc[0] := 1\n%pc[4] := 1\n%pc[7] := 1\n%pc[11] := 1\nmessage(identify_chord($root, %pc))", "4\n"},
        {"%pc[9] := 1\n%pc[0] := 1\n%pc[4] := 1\nmessage(identify_chord($root, %pc) & \" \" & $root)", "7 9\n"},
        {"%pc[0] := 1\n%pc[3] := 1\n%pc[6] := 1\n%pc[10] := 1\nmessage(identify_chord($root, %pc) & \" \" & $root)",
         "11 0\n"},
        {"message(identify_chord($root, %short) & \" \" & $root)", "-1 -1\n"},
        {"%pc[0] := 1\n%pc[7] := 1\nmessage(identify_interval($root, %pc) & \" \" & $root)", "7 0\n"},
        {"%pc[5] := 3\nmessage(identify_interval($root, %pc) & \" \" & $root)", "12 5\n"},
        {"%pc[0] := 1\n%pc[4] := 1\n%pc[7] := 1\nmessage(identify_chord_and_bass($root, $bass, %pc) & \" \" & $root & "
         "\" \" & $bass)",
         "1 0 0\n"},
        {"inc(%four[1])\ndec(%four[0])\nmessage(%four[0] & %four[1])", "03\n"},
        // Built-ins that need an instrument give their neutral results without one.
        {"message(play_note(60, 100, 0, 0) & \" \" & find_group(\"x\") & \" \" & load_midi_file(0) & \" \" & "
         "mf_get_index())",
         "0 -1 -1 -1\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runInit(c.body), c.out) << c.body;
}

TEST(BuiltinHandlers, GlobalKeysHoldNumbersOrText)
{
    // The second script reads STEPS without creating it, so keys are shared between scripts.
    // Indexes run from 0 to 255, and reading 256 gives 0. The last 1 of the first line is the
    // answer for NONE, a name neither script creates.
    RuntimeRig rig(instrumentWithScripts(
        {"on init\npgs_create_key(STEPS, 256)\npgs_create_str_key(TITLE)\nend on\n"
         "on note\npgs_set_key_val(STEPS, 3, 42)\npgs_set_key_val(STEPS, 300, 1)\n"
         "message(pgs_get_key_val(STEPS, 3) & \" \" & pgs_get_key_val(STEPS, 256) & \" \" & pgs_key_exists(NONE))\n"
         "pgs_set_str_key_val(TITLE, \"groove\")\nmessage(pgs_get_str_key_val(TITLE))\nend on\n"
         "on pgs_changed\nmessage(\"changed\")\nend on",
         "on pgs_changed\nmessage(\"seen \" & pgs_get_key_val(STEPS, 3))\nend on"}));
    // midi dereferences the instrument, which is null when the text does not load as one.
    ASSERT_NE(rig.instrument, nullptr);
    rig.midi(0x90, 60, 100);
    // One pgs_changed event follows the note however many keys changed; every script sees it.
    const std::vector<std::string> expected = {"42 0 1", "groove", "changed", "seen 42"};
    EXPECT_EQ(rig.texts(), expected);
}

TEST(BuiltinHandlers, EventMarksSelectNotesToRelease)
{
    // Only note 60 gets the mark, so the note_off triggered by note 70 releases it and neither 62
    // nor 70.
    RuntimeRig rig(instrumentWithScripts(
        {"on note\nif ($EVENT_NOTE = 60)\nset_event_mark($EVENT_ID, $MARK_2)\nend if\n"
         "if ($EVENT_NOTE = 70)\nnote_off(by_marks($MARK_2))\nend if\nend on",
         "on release\nmessage(\"release \" & $EVENT_NOTE)\nend on"}));
    rig.midi(0x90, 60, 100);
    rig.midi(0x90, 62, 100);
    rig.midi(0x90, 70, 100);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"release 60"});
}

TEST(BuiltinHandlers, ModuleParametersByAddress)
{
    const std::string groups = "\"Groups\": [{ \"Module\": \"Group\", \"Name\": \"Kick\", \"Volume\": 0.25 }], ";
    // The address 0, -1, -1 reaches the group Kick, as parameter 1 reads back its name. The call
    // returns 1 and fills its last argument, which the rest of the same message then reads, so
    // operands run from left to right. An unknown group or parameter returns 0.
    RuntimeRig rig(instrumentWithScripts(
        {"on note\ndeclare $v\ndeclare @t\n"
         "message(get_module_param(0, -1, -1, 3, $v) & \" \" & $v)\n"
         "message(get_module_param(0, -1, -1, 1, @t) & \" \" & @t)\n"
         "message(get_module_param(5, -1, -1, 3, $v) & \" \" & get_module_param(0, -1, -1, 999, $v))\n"
         "message(find_group(\"Kick\") & \" \" & find_group(\"kick\") & \" \" & group_name(0) & \" \" & "
         "get_num_zones(0) & \" \" & get_num_zones(4))\n"
         "end on"},
        groups));
    ASSERT_NE(rig.instrument, nullptr);
    rig.midi(0x90, 60, 100);
    ASSERT_EQ(rig.lines.size(), 4u);
    EXPECT_EQ(rig.lines[1].text, "1 Kick");
    EXPECT_EQ(rig.lines[2].text, "0 0");
    // Group names match by case, so kick gives -1. Kick has no zones and counts 0, while the
    // missing group 4 gives -1.
    EXPECT_EQ(rig.lines[3].text, "0 -1 Kick 0 -1");
}
