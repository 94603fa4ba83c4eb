/*
 * Checks the text form of module trees: the exact bytes written, what the reader accepts, and how
 * it reports what it cannot take. Most tests go through write and read, which wrap serialize and
 * deserialize, and compare texts, the fields of the module read, or the captured log. The compact
 * form leaves out rows at their default and the full form writes every row, so each must give the
 * same tree again. The reader treats mistakes in two ways: unknown rows and modules of the wrong
 * family are logged and skipped, while broken syntax or a value of the wrong kind makes the whole
 * read fail with null.
 */
#include "state/InstrumentText.h"
#include "state/TestModules.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{
// The caller owns the array that serialize returns, so it goes straight into a unique_ptr. The
// string is built from the reported length and not from a terminator, so a wrong length would show
// up in the comparisons.
std::string write(const Module* m, bool full)
{
    int length = 0;
    std::unique_ptr<char[]> text(serialize(m, length, full));
    return std::string(text.get(), size_t(length));
}

// Returns null when the reader fails, so callers check the result before they cast it.
std::unique_ptr<Module> read(const std::string& text)
{
    return std::unique_ptr<Module>(deserialize(text.c_str(), nullptr));
}

// A node with a bit of everything: a choice, a text, a fixed array, two children, packed words.
std::unique_ptr<TestNode> sampleNode()
{
    auto node = std::make_unique<TestNode>(nullptr);
    node->setInt(TestNode::RowMode, 1);
    node->setText(TestNode::RowName, "Kit");
    const double values[4] = {0.25, 1.0, -1.0, 0.0};
    for (int i = 0; i < 4; ++i)
        node->setDouble(TestNode::RowValues, values[i], i);
    auto* a = new TestLeaf(node.get());
    ParamValue va{a, 0};
    // The index in the ParamValue is the place in the list. This leaf keeps its default level, so
    // the compact form writes nothing but its module name.
    node->setParameter(TestNode::RowChildren, va);
    auto* b = new TestLeaf(node.get());
    b->setDouble(1, 0.75);
    ParamValue vb{b, 1};
    node->setParameter(TestNode::RowChildren, vb);
    // The words are set in rising order from index 0, each new one just behind the last.
    for (int i = 0; i < 3; ++i)
        node->setInt(TestNode::RowWords, i + 1, i);
    return node;
}

// What the writer must give for sampleNode in compact form. Gain, Time, Key and Meter are missing
// because they were never changed, while Sub and Label are written although they were not set
// either. Lines end in CR LF and each level is indented by two spaces.
const char* const compactText = "{\r\n"
                                "  \"Module\": \"TestNode\",\r\n"
                                "  \"Mode\": \"Newest\",\r\n"
                                "  \"Name\": \"Kit\",\r\n"
                                "  \"Values\": [ 0.25, 1.0, -1.0, 0.0 ],\r\n"
                                "  \"Children\": [\r\n"
                                "    {\r\n"
                                "      \"Module\": \"TestLeaf\"\r\n"
                                "    },\r\n"
                                "    {\r\n"
                                "      \"Module\": \"TestLeaf\",\r\n"
                                "      \"Level\": 0.75\r\n"
                                "    }\r\n"
                                "  ],\r\n"
                                "  \"Sub\": null,\r\n"
                                "  \"Words\": [ 1, 2, 3 ],\r\n"
                                "  \"Label\": \"none\"\r\n"
                                "}\r\n";

// gtest builds a new fixture for every test, so each test has its own log capture and sees no
// messages from the one before.
class InstrumentText : public ::testing::Test
{
protected:
    TestModuleTypes types;
    LogCapture log;
};
} // namespace

TEST_F(InstrumentText, CompactLayoutByteForByte)
{
    EXPECT_EQ(write(sampleNode().get(), false), compactText);
}

TEST_F(InstrumentText, FullLayoutWritesEveryRow)
{
    auto node = sampleNode();
    // insertDelete with null takes the entry out of the list and hands it back, so it has to be
    // deleted here.
    delete node->children.insertDelete(0, nullptr); // keep the second child only
    const std::string full = write(node.get(), true);
    // Unlike the compact text, this has Gain, Time, Key and Meter with their defaults. Meter is
    // written even though the reader ignores it.
    const std::string expected = "{\r\n"
                                 "  \"Module\": \"TestNode\",\r\n"
                                 "  \"Gain\": 0.629960525,\r\n"
                                 "  \"Time\": 1.0,\r\n"
                                 "  \"Mode\": \"Newest\",\r\n"
                                 "  \"Key\": 60,\r\n"
                                 "  \"Name\": \"Kit\",\r\n"
                                 "  \"Meter\": 0,\r\n"
                                 "  \"Values\": [ 0.25, 1.0, -1.0, 0.0 ],\r\n"
                                 "  \"Children\": [\r\n"
                                 "    {\r\n"
                                 "      \"Module\": \"TestLeaf\",\r\n"
                                 "      \"Level\": 0.75\r\n"
                                 "    }\r\n"
                                 "  ],\r\n"
                                 "  \"Sub\": null,\r\n"
                                 "  \"Words\": [ 1, 2, 3 ],\r\n"
                                 "  \"Label\": \"none\"\r\n"
                                 "}\r\n";
    EXPECT_EQ(full, expected);
}

// An empty module list keeps its brackets on two lines, while an empty number array stays on one
// with two spaces inside. Reading the full text and writing it again must give the same bytes, so
// both empty forms have to be readable.
TEST_F(InstrumentText, EmptyListsAndNestedSingleModules)
{
    TestNode node(nullptr);
    node.sub = new TestNode(&node);
    const std::string full = write(&node, true);
    EXPECT_NE(full.find("  \"Children\": [\r\n  ],\r\n"), std::string::npos) << full;
    EXPECT_NE(full.find("  \"Words\": [  ],\r\n"), std::string::npos) << full;
    EXPECT_NE(full.find("  \"Sub\": {\r\n    \"Module\": \"TestNode\",\r\n"), std::string::npos) << full;
    EXPECT_NE(full.find("    \"Label\": \"none\"\r\n  },\r\n"), std::string::npos) << full;
    EXPECT_EQ(write(read(full).get(), true), full);
}

// A module whose type is written as "Zone" goes on a single line, without the line breaks and
// indentation that other nested modules get.
TEST_F(InstrumentText, ZonesAreWrittenOnOneLine)
{
    TestNode node(nullptr);
    auto* zone = new TestModuleTypes::OneLine(&node);
    // Row 2 is "Root Key". Sample stays null and is written even in the compact form.
    zone->setInt(2, 36);
    node.sub = zone;
    const std::string text = write(&node, false);
    EXPECT_NE(text.find("  \"Sub\": { \"Module\": \"Zone\", \"Sample\": null, \"Root Key\": 36 },\r\n"),
              std::string::npos)
        << text;
}

TEST_F(InstrumentText, CompactAndFullFormsRoundTrip)
{
    auto node = sampleNode();
    for (bool full : {false, true})
    {
        const std::string first = write(node.get(), full);
        auto again = read(first);
        ASSERT_NE(again, nullptr) << log.text();
        EXPECT_EQ(write(again.get(), full), first);
        // Writing the tree in the other form shows more than the first comparison: a default that
        // the compact text left out must be back in the tree, or the full text would differ.
        EXPECT_EQ(write(again.get(), !full), write(node.get(), !full));
    }
}

TEST_F(InstrumentText, NumbersAndTexts)
{
    TestNode node(nullptr);
    struct Case
    {
        double value;
        const char* written;
    } numbers[] = {
        {0.25, "0.25"},
        {2, "2.0"},
        {-100, "-100.0"},
        {0.629960525, "0.629960525"},
        // What ten decimals cannot hold is written in its shortest exact form.
        {1e-12, "1e-12"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {618203.1115, "618203.1115"},
        {1.0 / 3.0, "0.3333333333333333"},
    };
    for (const auto& c : numbers)
    {
        node.setDouble(TestNode::RowTime, c.value);
        // The full form is needed here, since the compact one drops Time when it has its default.
        const std::string text = write(&node, true);
        EXPECT_NE(text.find(std::string("\"Time\": ") + c.written + ",\r\n"), std::string::npos) << c.value;
    }

    // Every finite value reads back as the very same double, and writes again as the same text,
    // however often it goes round.
    const double values[] = {
        3e9,  -5.5e56, 1e300,        618203.1115,    123456.789012345, 99999.99999999999, -0.0,      5e-324,
        1e-5, 0.1,     2147483647.5, -2147483648.25, 4.2e15 + 1,       0.629960524947436, 1e10 / 3.0};
    for (double v : values)
    {
        node.setDouble(TestNode::RowTime, v);
        const std::string first = write(&node, true);
        auto back = read(first);
        ASSERT_NE(back, nullptr);
        const double read1 = static_cast<TestNode*>(back.get())->time;
        // Compares bytes because == takes -0.0 and 0.0 for equal and would miss a lost sign.
        EXPECT_EQ(std::memcmp(&read1, &v, sizeof v), 0) << v << " read back as " << read1;
        EXPECT_EQ(write(back.get(), true), first) << v;
    }

    // Carriage returns are dropped, so "\r\n" and "\r\r\n" both become one line feed, and the
    // control character 1 disappears. Tab, quote and backslash are escaped. The text read back
    // therefore equals the cleaned text and not the one that was set.
    node.setText(TestNode::RowName, "a\r\nb\r\r\nc\td\"e\\f\x01g");
    const std::string text = write(&node, false);
    EXPECT_NE(text.find("\"Name\": \"a\\nb\\nc\\td\\\"e\\\\fg\""), std::string::npos) << text;
    auto back = read(text);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(static_cast<TestNode*>(back.get())->name, "a\nb\nc\td\"e\\fg");
}

TEST_F(InstrumentText, LenientSyntax)
{
    const std::string plain = write(sampleNode().get(), false);
    // Each variant must give the same tree as the plain text. The last one also leaves out Sub and
    // Label, which then keep their defaults, and writes 1 where the writer would put 1.0.
    const std::string variants[] = {
        "\xEF\xBB\xBF" + plain,                 // byte-order mark
        plain + "trailing junk } ] {",          // text after the block
        "{ 'Module' 'TestNode' 'Mode' 'Newest' 'Name' 'Kit' 'Values' [ 0.25 1 -1 0 ]"
        " 'Children' [ { 'Module': 'TestLeaf' } { 'Module' 'TestLeaf' 'Level' 0.75 } ]"
        " 'Words' [1 2 3] }",                   // single quotes, no commas, no colons
    };
    for (const auto& text : variants)
    {
        auto m = read(text);
        ASSERT_NE(m, nullptr) << text << log.text();
        EXPECT_EQ(write(m.get(), false), plain);
    }
}

TEST_F(InstrumentText, ValuesAreAppliedByRowAndToken)
{
    auto m = read("{ \"Module\": \"TestNode\", \"Mode\": \"Oldest\", \"Key\": 61.9, \"Meter\": 55,"
                  " \"Values\": [ 0.1, 0.2, 0.3, 0.4, 0.5, 0.6 ], \"Label\": null }");
    ASSERT_NE(m, nullptr) << log.text();
    auto* node = static_cast<TestNode*>(m.get());
    EXPECT_EQ(node->mode, 0);
    EXPECT_EQ(node->key, 61);         // truncated toward zero
    EXPECT_EQ(node->meterValue, 0);   // a meter row is never read
    EXPECT_DOUBLE_EQ(node->values4[3], 0.4); // the rest of a longer array is ignored
    EXPECT_EQ(node->label, nullptr);

    // An array shorter than the row sets only the elements it has; the others keep their default
    // of 0.
    auto shorter = read("{ \"Module\": \"TestNode\", \"Values\": [ 0.5 ] }");
    ASSERT_NE(shorter, nullptr);
    EXPECT_DOUBLE_EQ(static_cast<TestNode*>(shorter.get())->values4[0], 0.5);
    EXPECT_DOUBLE_EQ(static_cast<TestNode*>(shorter.get())->values4[1], 0.0);
}

TEST_F(InstrumentText, UnknownRowsAndLabelsAreLoggedAndSkipped)
{
    auto m = read("{ \"Module\": \"TestNode\", \"Colour\": [ 1, 2 ], \"Wobble\": 3, \"Mode\": \"Loudest\","
                  " \"Key\": 40 }");
    ASSERT_NE(m, nullptr);
    auto* node = static_cast<TestNode*>(m.get());
    // Key comes after both unknown rows and the unknown label, so its value shows that the reader
    // found its place again behind each of them.
    EXPECT_EQ(node->key, 40);
    EXPECT_EQ(node->mode, 0);
    EXPECT_NE(log.text().find("Colour parameter not found in TestNode module!\n"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Wobble parameter not found in TestNode module!\n"), std::string::npos);
    EXPECT_NE(log.text().find(" no value matches string: Loudest"), std::string::npos);
}

TEST_F(InstrumentText, UnknownValuesOfAnyDepthAreSkippedWhole)
{
    // A row of a newer format may hold a block or nested arrays: nothing inside it is read as a
    // row of the module around it.
    const std::string deepArray = std::string(200000, '[') + "1" + std::string(200000, ']');
    std::string deepBlock;
    for (int i = 0; i < 100000; ++i)
        deepBlock += "{ \"Name\": \"Deep\", \"In\": ";
    deepBlock += "0" + std::string(100000, '}');
    const std::string values[] = {
        "{ \"Name\": \"Hijacked\", \"Key\": 10 }",
        "[ [ 1, { \"Name\": \"Hijacked\" } ], [ [ ] ] ]",
        "[ { \"Key\": [ 10 ] } ]",
        deepArray,
        deepBlock,
    };
    for (const auto& value : values)
    {
        // Cleared for every value, because the log is compared as a whole below.
        log.clear();
        auto m =
            read("{ \"Module\": \"TestNode\", \"Name\": \"Orig\", \"Future\": " + value + ", \"Key\": 40 }");
        ASSERT_NE(m, nullptr) << value.substr(0, 80) << log.text();
        auto* node = static_cast<TestNode*>(m.get());
        EXPECT_STREQ(node->name, "Orig") << value.substr(0, 80);
        EXPECT_EQ(node->key, 40) << value.substr(0, 80);
        // One line for the whole value, however much it holds. The second line feed is added by
        // the log itself.
        EXPECT_EQ(log.text(), "Future parameter not found in TestNode module!\n\n") << value.substr(0, 80);
    }
    // An unknown row whose value never ends fails like any block cut short.
    EXPECT_EQ(read("{ \"Module\": \"TestNode\", \"Future\": { \"Name\": [ 1 }"), nullptr);
}

TEST_F(InstrumentText, NestingIsBoundedAndFamiliesAreCheckedFirst)
{
    // A module row that takes any module: 64 levels read, one more is refused with one line that
    // gives the position.
    auto nested = [](int levels)
    {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "{ \"Module\": \"TestNode\",\n \"Sub\": ";
        text += "null";
        for (int i = 0; i < levels; ++i)
            text += " }";
        return text;
    };
    auto deepest = read(nested(64));
    ASSERT_NE(deepest, nullptr) << log.text();
    int depth = 0;
    for (const Module* m = deepest.get(); m != nullptr; m = static_cast<const TestNode*>(m)->sub)
        ++depth;
    EXPECT_EQ(depth, 64);

    for (int levels : {65, 30000})
    {
        log.clear();
        EXPECT_EQ(read(nested(levels)), nullptr);
        const std::string report = " deserialize failed at line 65, module tree deeper than 64 levels: ";
        // rfind from position 0 tests whether the log begins with the report.
        EXPECT_EQ(log.text().rfind(report, 0), 0u) << levels << log.text().substr(0, 200);
        // The 64 blocks around the refused one must not each add a complaint of their own as the
        // reader gives up.
        EXPECT_EQ(log.text().find(" missing }"), std::string::npos) << levels;
        // Leaves room for the 50 quoted characters and the line feeds, but not for a second
        // report.
        EXPECT_LT(log.text().size(), report.size() + 60) << levels;
    }

    // Blocks of the wrong family are refused before their entries are read, so nesting them
    // costs neither stack nor modules: the engine's groups inside zones inside groups, and the
    // test node inside a list that takes only leaves.
    struct Case
    {
        const char* open;
        const char* close;
        const char* refusal;
    } cases[] = {
        {"{ \"Module\": \"Group\", \"Zones\": [ ", " ] }",
         "Group module not allowed in Zones of Group module!\n"},
        {"{ \"Module\": \"TestNode\", \"Children\": [ ", " ] }",
         "TestNode module not allowed in Children of TestNode module!\n"},
    };
    for (const auto& c : cases)
    {
        std::string text;
        for (int i = 0; i < 30000; ++i)
            text += c.open;
        for (int i = 0; i < 30000; ++i)
            text += c.close;
        log.clear();
        // The outermost module is of an allowed type and is kept. The block inside it is refused
        // and skipped with all it contains, which gives one line instead of thousands.
        auto m = read(text);
        ASSERT_NE(m, nullptr) << c.open;
        EXPECT_EQ(log.text(), std::string(c.refusal) + "\n") << c.open;
    }
}

TEST_F(InstrumentText, FailuresReportTheirReasonAndLine)
{
    struct Case
    {
        const char* text;
        // In the order they must appear. A failure inside a child is followed by one " missing }"
        // for each open block, so the leaf and the node around it give two.
        std::vector<std::string> messages;
        int line;
    } cases[] = {
        {"{ \"Name\": \"x\" }", {"could not create module"}, 1},
        {"{ \"Module\": \"Nope\" }", {"could not create module"}, 1},
        {"{ \"Module\": \"TestNode\",\n \"Key\": 40", {" missing }"}, 2},
        {"{ \"Module\": \"TestNode\",\n\n \"Name\": 3 }", {"not a numeric param", " missing }"}, 3},
        {"{ \"Module\": \"TestNode\", \"Children\": [ { \"Module\": \"TestLeaf\", \"Level\": \"x\" } ] }",
         {"not a string param", " missing }", " missing }"},
         1},
        {"{ \"Module\": \"TestNode\", \"Key\": { \"Module\": \"TestLeaf\" } }", {"not a module param"}, 1},
        {"{ \"Module\": \"TestNode\", \"Key\": null }", {"not a nullable param"}, 1},
        {"{ \"Module\": \"TestNode\", \"Key\": true }", {"expected a parameter value"}, 1},
        {"{ \"Module\": \"TestNode\", \"Values\": [ 1, [ 2 ] ] }", {"expected a parameter value"}, 1},
    };
    for (const auto& c : cases)
    {
        log.clear();
        EXPECT_EQ(read(c.text), nullptr) << c.text;
        size_t at = 0;
        for (const auto& message : c.messages)
        {
            const size_t found = log.text().find(message + "\n", at);
            EXPECT_NE(found, std::string::npos) << c.text << " should log " << message << " in\n" << log.text();
            // Goes on just behind the last hit, so the messages must come in order and a repeated
            // one must really be there twice. After a miss the position stays, and the rest can
            // still be checked.
            at = found == std::string::npos ? at : found + 1;
        }
        EXPECT_NE(log.text().find(" deserialize failed at line " + std::to_string(c.line) + ": "), std::string::npos)
            << c.text << "\n"
            << log.text();
    }
    // Only the last 50 characters before the stop are quoted.
    log.clear();
    const std::string longText = "{ \"Module\": \"TestNode\", \"Name\": \"" + std::string(80, 'n') + "\", \"Key\": true }";
    EXPECT_EQ(read(longText), nullptr);
    const std::string quoted = log.text().substr(log.text().find(": ", log.text().find("deserialize failed")) + 2);
    // The reader stops behind the token it cannot use, so the quoted part ends with "true" itself.
    const size_t stop = longText.find("true") + 4;
    EXPECT_EQ(quoted, longText.substr(stop - 50, 50) + "\n\n"); // the report ends with its own line feed

    log.clear();
    EXPECT_EQ(read("not a block"), nullptr);
    // Text that does not begin with a block gives null silently, so a caller cannot count on a log
    // line for every failure.
    EXPECT_EQ(log.text(), ""); // no block at all is no message
    EXPECT_EQ(deserialize(nullptr, nullptr), nullptr);
}

TEST_F(InstrumentText, ContentMistakesAreMendedWhileReading)
{
    // A null in a module list is skipped; a block of the wrong family is refused with a line.
    auto m = read("{ \"Module\": \"TestNode\", \"Children\": [ null, { \"Module\": \"TestNode\" },"
                  " { \"Module\": \"TestLeaf\", \"Level\": 0.1 } ], \"Mode\": 99, \"Key\": -5 }");
    ASSERT_NE(m, nullptr) << log.text();
    auto* node = static_cast<TestNode*>(m.get());
    // Of the three entries only the leaf is left, and the list has no gap where the others stood.
    ASSERT_EQ(node->numChildren(), 1);
    EXPECT_DOUBLE_EQ(static_cast<TestLeaf*>(node->child(0))->level, 0.1);
    EXPECT_NE(log.text().find("TestNode module not allowed in Children of TestNode module!"), std::string::npos)
        << log.text();
    // Integer rows that index tables stay inside their range.
    EXPECT_EQ(node->mode, 2);
    EXPECT_EQ(node->key, 0);
    // Packed words are stored as given.
    auto words = read("{ \"Module\": \"TestNode\", \"Words\": [ -70000, 99999999 ] }");
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(static_cast<TestNode*>(words.get())->words[0], -70000);
    EXPECT_EQ(static_cast<TestNode*>(words.get())->words[1], 99999999);
}

TEST_F(InstrumentText, TokenizerSurvivesHostileText)
{
    // Texts cut off inside an escape, a number or a word, names of 5000 characters, numbers far
    // outside the range of their type, and a long run of open brackets.
    const std::string texts[] = {
        "{ \"Module\": \"TestNode\", \"Name\": \"abc\\",
        "{ \"Module\": \"" + std::string(5000, 'X') + "\" }",
        "{ \"Module\": \"TestNode\", \"" + std::string(5000, 'Y') + "\": 1 }",
        "{ \"Module\": \"TestNode\", \"Key\": -",
        "{ \"Module\": \"TestNode\", \"Time\": 1e99999 }",
        "{ \"Module\": \"TestNode\", \"Key\": 1e300 }",
        "{ \"Module\": \"TestNode\", \"Mode\": tru",
        std::string(3000, '[').insert(0, "{"),
    };
    for (const auto& t : texts)
    {
        auto m = read(t); // must neither crash nor read out of bounds
        // Null is a fine answer here. If a module does come back, writing it in full visits every
        // row and would expose a field left in a bad state.
        if (m)
            write(m.get(), true);
    }
    auto huge = read("{ \"Module\": \"TestNode\", \"Time\": 1e99999, \"Key\": 1e300 }");
    ASSERT_NE(huge, nullptr);
    // 1e99999 fits no double, so Time ends at its default instead of becoming infinite. 1e300 is a
    // valid double but far too large for an int, so it must be limited to 127 before it is
    // converted.
    EXPECT_DOUBLE_EQ(static_cast<TestNode*>(huge.get())->time, 1.0);
    EXPECT_EQ(static_cast<TestNode*>(huge.get())->key, 127);
}

TEST_F(InstrumentText, TypeOnly)
{
    // The caller provides the buffer. A name of 400 characters is cut to 127, which leaves one
    // place for the terminator.
    char type[128];
    deserializeTypeOnly(type, "\xEF\xBB\xBF{ \"Module\": \"TestLeaf\", \"Level\": 1 }");
    EXPECT_STREQ(type, "TestLeaf");
    // Without a module name in front, or without any text, the result is an empty string, which
    // also overwrites the name left by the call before.
    deserializeTypeOnly(type, "{ \"Level\": 1 }");
    EXPECT_STREQ(type, "");
    deserializeTypeOnly(type, nullptr);
    EXPECT_STREQ(type, "");
    deserializeTypeOnly(type, ("{ \"Module\": \"" + std::string(400, 'Z') + "\" }").c_str());
    EXPECT_EQ(std::strlen(type), 127u);
}
