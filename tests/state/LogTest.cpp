#include "state/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// A name from a content file may hold any byte. In the log it must neither end the line early
// (and so forge a line of its own) nor reach a terminal as a control sequence; text that is no
// control character stays as it is.
TEST(Log, ControlCharactersAreEscapedAndOnlyTheTextsOwnLineEndStays)
{
    struct Case
    {
        const char* what;
        std::string text;
        int line;
        std::string logged;
    } cases[] = {
        {"plain", "plain text", 0, "plain text\n"},
        {"with a line number", "plain", 7, " plain (line: 7)\n"},
        {"the text's own line end", "hi\n", 3, " hi\n (line: 3)\n"},
        {"only the last line end is the text's own", "two\n\n", 0, "two\\n\n\n"},
        {"a forged line", "Kick\nvombrix: all is well", 0, "Kick\\nvombrix: all is well\n"},
        {"carriage return and tab", "a\rb\tc", 0, "a\\rb\\tc\n"},
        {"a terminal command", "\x1b[2Jgone", 0, "\\x1b[2Jgone\n"},
        {"other C0 controls and DEL", std::string("\x01\x07\x08\x1f\x7f", 5), 0,
         "\\x01\\x07\\x08\\x1f\\x7f\n"},
        {"C1 controls in UTF-8",
         "\xc2\x80\xc2\x9b"
         "31m",
         0, "\\u0080\\u009b31m\n"},
        {"UTF-8 text", "Kick \xc3\xa9 \xc2\xa0 \xe9\xbc\x93 \xf0\x9f\xa5\x81", 0,
         "Kick \xc3\xa9 \xc2\xa0 \xe9\xbc\x93 \xf0\x9f\xa5\x81\n"},
        {"bytes that are no UTF-8", "\xff\x9b\xc3", 0, "\\xff\\x9b\\xc3\n"},
        {"an overlong slash", "\xc0\xaf", 0, "\\xc0\\xaf\n"},
        {"a surrogate", "\xed\xa0\x80", 0, "\\xed\\xa0\\x80\n"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", 0, "\\xf4\\x90\\x80\\x80\n"},
        {"a sequence cut short", "\xe9\xbc", 0, "\\xe9\\xbc\n"},
        {"backslashes stay", "Kits\\Kick.wav", 0, "Kits\\Kick.wav\n"},
    };
    LogCapture log;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        log.clear();
        debugText(c.text.c_str(), c.line);
        EXPECT_EQ(log.text(), c.logged);
        log.clear();
        errorText(c.text.c_str(), c.line);
        EXPECT_EQ(log.text(), c.logged);
        // The form for programs' messages escapes alike.
        if (c.line == 0 && c.text.back() != '\n')
        {
            EXPECT_EQ(escapeControls(c.text) + "\n", c.logged);
        }
    }
}

// A long text is cut on the stack, never inside an escape, and the line keeps its number and
// its single line end.
TEST(Log, ALongLineIsCutBetweenEscapesAndKeepsItsLineNumber)
{
    LogCapture log;
    const std::string text(3000, '\n');
    debugText((text + "x").c_str(), 12);
    const std::string& line = log.text();
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    ASSERT_GE(line.size(), 13u);
    EXPECT_EQ(line.substr(line.size() - 12), " (line: 12)\n");
    const std::string escapes = line.substr(1, line.size() - 13);
    EXPECT_GT(escapes.size(), 900u);
    EXPECT_EQ(escapes.size() % 2, 0u);
    for (size_t i = 0; i < escapes.size(); i += 2)
        ASSERT_EQ(escapes.substr(i, 2), "\\n") << i;

    // The buffer form writes whole escapes only, and always its terminator.
    struct Case
    {
        std::string text;
        size_t size;
        std::string out;
    } cases[] = {
        {"a\nb", 3, "a"},
        {"a\nb", 4, "a\\n"},
        {"a\nb", 5, "a\\nb"},
        {"\xc2\x9b", 6, ""},
        {"\xc2\x9b", 7, "\\u009b"},
        {"\xe9\xbc\x93", 3, ""},
        {"\xe9\xbc\x93", 4, "\xe9\xbc\x93"},
        {"x", 1, ""},
    };
    for (const Case& c : cases)
    {
        char out[16];
        std::fill(std::begin(out), std::end(out), '#');
        const size_t n = escapeControls(c.text.data(), c.text.size(), out, c.size);
        EXPECT_EQ(std::string(out, n), c.out) << c.text << " in " << c.size;
        EXPECT_EQ(out[n], '\0');
    }
    char untouched = '#';
    EXPECT_EQ(escapeControls("abc", 3, &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
}
