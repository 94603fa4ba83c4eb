/*
 * Checks the scripting language's lookup tables and the variable storage behind them. The table
 * tests pin row counts, ordering and individual values, so adding or renumbering rows means
 * updating the numbers here. Lookups take a name with its length and return a row pointer or, for
 * extern variables, an index into the array that createExternVars builds. The last test covers
 * array sizes and string limits in Variable itself.
 */
#include "scripting/ScriptTables.h"
#include "scripting/Variable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

TEST(ScriptTables, TablesAreCompleteAndGroupedByFirstCharacter)
{
    // A set drops duplicates, so the size check below counts distinct names and fails if a
    // repeated name replaces another.
    std::set<std::string> names;
    for (int i = 0; i < scriptFunctionCount; ++i)
    {
        names.insert(scriptFunctions[i].name);
        if (i > 0)
        {
            // Only first characters have to be in order; names that share one may stand in any
            // order.
            EXPECT_LE(static_cast<unsigned char>(scriptFunctions[i - 1].name[0]),
                      static_cast<unsigned char>(scriptFunctions[i].name[0]))
                << scriptFunctions[i].name;
        }
        ASSERT_NE(scriptFunctions[i].handler, nullptr) << scriptFunctions[i].name;
    }
    EXPECT_EQ(names.size(), 209u);
    std::set<std::string> constants;
    for (int i = 0; i < scriptConstantCount; ++i)
    {
        constants.insert(scriptConstants[i].name);
        if (i > 0)
        {
            EXPECT_LE(scriptConstants[i - 1].name[0], scriptConstants[i].name[0]) << scriptConstants[i].name;
        }
    }
    EXPECT_EQ(constants.size(), 260u);
    EXPECT_STREQ(scriptConstants[0].name, "ALL_EVENTS");
}

TEST(ScriptTables, FunctionLookup)
{
    struct Case
    {
        const char* name;
        const char* found; // null: no row
    };
    // A leading underscore is skipped, but a dollar sign is accepted for ENGINE_UPTIME and not for
    // wait. Matching is case-sensitive and covers the whole name, so neither a prefix nor a longer
    // word finds a row.
    const Case cases[] = {
        {"_wait", "wait"},
        {"$ENGINE_UPTIME", "ENGINE_UPTIME"},
        {"$wait", nullptr},
        {"wai", nullptr},
        {"waits", nullptr},
        {"zone_slice_start", "zone_slice_start"},
        {"BAR_POS_PPQ", "BAR_POS_PPQ"},
        {"ui_decibels", "ui_decibels"},
        {"ui_waveform_2", "ui_waveform_2"},
        {"Wait", nullptr},
    };
    for (const Case& c : cases)
    {
        const ScriptFunctionEntry* e = lookupScriptFunction(c.name, static_cast<int>(std::strlen(c.name)));
        if (c.found == nullptr)
            EXPECT_EQ(e, nullptr) << c.name;
        else
        {
            // Stops the test here on a null row, since the next line dereferences it.
            ASSERT_NE(e, nullptr) << c.name;
            EXPECT_STREQ(e->name, c.found);
        }
    }
    // Rows marked as sharing a handler really share it; the missing declarations mirror theirs.
    auto find = [](const char* n) { return lookupScriptFunction(n, static_cast<int>(std::strlen(n))); };
    EXPECT_EQ(find("print")->handler, find("message")->handler);
    EXPECT_EQ(find("delay")->handler, find("wait")->handler);
    EXPECT_EQ(find("ui_exp")->handler, find("prop_exp")->handler);
    EXPECT_STREQ(find("ui_squared")->signature, find("prop_squared")->signature);
    EXPECT_EQ(find("inc")->inlineOpcode, 23);
    EXPECT_EQ(find("sh_right")->inlineOpcode, 9);
}

TEST(ScriptTables, ExternAndConstantLookup)
{
    auto extern_ = [](const char* n) { return lookupExternVar(n, static_cast<int>(std::strlen(n))); };
    // The index is also the position in the variable array: 20 for %KEY_DOWN is the 128-element
    // entry checked in the next test. A miss gives -1, because 0 would be a valid index.
    EXPECT_EQ(extern_("$EVENT_KEY"), 15);
    EXPECT_EQ(extern_("%KEY_DOWN"), 20);
    EXPECT_EQ(extern_("$NO_SUCH_THING"), -1);
    EXPECT_EQ(extern_("$TIME_SIG_NUM"), 39);

    auto constant = [](const char* n) { return lookupScriptConstant(n, static_cast<int>(std::strlen(n))); };
    ASSERT_NE(constant("$MARK_3"), nullptr);
    // MARK_n is bit n - 1: MARK_3 is 1 << 2 = 4 and MARK_28 is 1 << 27 = 134217728.
    EXPECT_EQ(constant("$MARK_3")->value, 4);
    EXPECT_EQ(constant("MARK_28")->value, 134217728);
    ASSERT_NE(constant("ENGINE_PAR_CUTOFF"), nullptr);
    // Zero is a real value here, so a missing constant is told by a null row and not by its value.
    EXPECT_EQ(constant("ENGINE_PAR_CUTOFF")->value, 0);
    EXPECT_EQ(constant("NOT_A_CONSTANT"), nullptr);
    EXPECT_EQ(constant("$KEY_COLOR_BLACK")->value, 17);
    EXPECT_EQ(constant("M_VGROUP")->value, 4194304);
}

TEST(ScriptTables, ExternVariablesStartConstAndZeroed)
{
    auto vars = createExternVars();
    // This entry is an exception to the zeroed start.
    EXPECT_EQ(vars[externPolyId].intValue(), 512);
    EXPECT_EQ(vars[20].count, 128);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(vars[20].ints()[i], 0);
    for (int i = 0; i < externVarCount; ++i)
        EXPECT_TRUE(vars[i].isConst) << i;
    EXPECT_EQ(vars[2].count, 197);
    EXPECT_EQ(vars[18].count, 1);
}

TEST(ScriptVariable, ArraysAndStrings)
{
    Variable big;
    big.allocArray(2000000, false);
    // Sizes are clamped at both ends: 2000000 becomes 1000000, and -5 below becomes 1.
    EXPECT_EQ(big.count, 1000000);
    EXPECT_EQ(big.type, Variable::IntegerArray);

    Variable single;
    single.allocArray(-5, true);
    // The second argument asks for strings, and a single element gives the plain String type
    // instead of StringArray.
    EXPECT_EQ(single.type, Variable::String);
    EXPECT_NE(single.getString(0), nullptr);
    EXPECT_EQ(single.getString(1), nullptr);

    Variable three;
    three.allocArray(3, true);
    EXPECT_EQ(three.type, Variable::StringArray);
    EXPECT_NE(three.getString(2), nullptr);
    EXPECT_EQ(three.getString(3), nullptr);
    // Elements sit in one block: two steps span 256 bytes, so each string has 128.
    EXPECT_EQ(three.getString(2) - three.getString(0), 256);

    const std::string longText(200, 'x');
    single.setString(longText.c_str(), 0, false);
    // Text is cut to 126 characters, which with the terminator stays inside the 128-byte element.
    EXPECT_EQ(std::strlen(single.getString(0)), 126u);

    single.setString("ab\\\"c\"x", 0, true);
    // With the last argument true, an escaped quote becomes a plain quote and the first unescaped
    // one ends the text, so the x is dropped.
    EXPECT_STREQ(single.getString(0), "ab\"c");
    single.setString(nullptr, 0, false);
    EXPECT_STREQ(single.getString(0), "");

    Variable integer;
    integer.setString("ignored", 0, false); // not a string: nothing happens
    EXPECT_EQ(integer.getString(0), nullptr);
    EXPECT_EQ(integer.intValue(), 0);
}
