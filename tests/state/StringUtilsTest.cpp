/*
 * Pins the text helpers: printing numbers into a caller's buffer, reading and finding numbers,
 * comparing text and paths, and making resized or slash-converted copies. Each test calls the
 * functions directly with fixed input. The copies are held in unique_ptr<char[]>, since the caller
 * owns them and must release them with delete[].
 */
#include "state/StringUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

TEST(StringUtils, FixedPointNumbers)
{
    // Halves round away from zero here, so 2.5 gives 3 and not the even 2, and a carry may run
    // into the whole part, as 0.999999 does.
    struct Case
    {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {-0.04, 1, "-0.0"}, // rounds to zero but keeps its sign
        {2.5, 0, "3"},
        {0.0, 3, "0.000"},
        {-0.0, 1, "0.0"}, // negative zero counts as positive
        {0.629960525, 10, "0.6299605250"},
        {-100.0, 2, "-100.00"},
        {1234.5678, 2, "1234.57"},
        {0.999999, 3, "1.000"},
    };
    for (const auto& c : cases)
    {
        char out[64];
        const int n = StringUtils::printFloat(out, c.value, c.decimals);
        EXPECT_STREQ(out, c.text) << c.value << " with " << c.decimals;
        EXPECT_EQ(n, int(std::string(c.text).size()));
    }
}

TEST(StringUtils, IntegersAndHex)
{
    char out[32];
    // INT_MIN has no positive counterpart in int, so plain negation would overflow; 11 is the sign
    // plus ten digits.
    EXPECT_EQ(StringUtils::printInt(out, INT_MIN), 11);
    EXPECT_STREQ(out, "-2147483648");
    StringUtils::printInt(out, 0);
    EXPECT_STREQ(out, "0");
    StringUtils::printHex(out, 0);
    EXPECT_STREQ(out, "0");
    StringUtils::printHex(out, 0x3fa0);
    EXPECT_STREQ(out, "3fa0");
}

TEST(StringUtils, ReadNumberAndFind)
{
    // The count used tells where reading stopped: in 12e no digit follows the e, so it is left
    // unread and 2 is returned.
    struct Case
    {
        const char* text;
        double value;
        int used;
    } cases[] = {
        {"1.5e3,", 1500.0, 5}, {"-0.25x", -0.25, 5}, {"+7", 7.0, 2}, {"12e", 12.0, 2}, {".5", 0.5, 2},
    };
    for (const auto& c : cases)
    {
        double v = 0;
        EXPECT_EQ(StringUtils::readNumber(v, c.text), c.used) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
    EXPECT_EQ(StringUtils::findNumber("abc-1"), 3);
    // Without a number the result is the text's length, not -1 as with find.
    EXPECT_EQ(StringUtils::findNumber("abc"), 3);
    EXPECT_EQ(StringUtils::find("lo", "hello"), 3);
    EXPECT_EQ(StringUtils::find("", "hello"), -1);
    EXPECT_EQ(StringUtils::find("x", "hello"), -1);
}

TEST(StringUtils, ComparisonsAndCopies)
{
    // A length of -1 compares the whole strings; 3 compares just the first three characters.
    EXPECT_TRUE(StringUtils::sameIgnoringCase("Hello", "hELLO", -1));
    EXPECT_FALSE(StringUtils::sameIgnoringCase("Hello", "Hello!", -1));
    EXPECT_TRUE(StringUtils::sameIgnoringCase("Hello", "HELP", 3));
    EXPECT_TRUE(StringUtils::samePath("Kits\\Rock/Kick.wav", "kits/rock\\KICK.WAV", false));
    EXPECT_FALSE(StringUtils::samePath("Kits/Rock", "Kits/Rock/Kick", false));
    // With true, the first path also matches when it is a parent folder of the second.
    EXPECT_TRUE(StringUtils::samePath("Kits/Rock", "Kits/Rock/Kick", true));
    EXPECT_FALSE(StringUtils::samePath(nullptr, "a", true));

    std::unique_ptr<char[]> slashed(StringUtils::copy("a\\b\\c", true));
    EXPECT_STREQ(slashed.get(), "a/b/c");
    EXPECT_EQ(StringUtils::copy(nullptr), nullptr);

    // The source is a literal, so resize must leave it alone and return a new array.
    std::unique_ptr<char[]> grown(StringUtils::resize("abcdef", 6, 3));
    EXPECT_STREQ(grown.get(), "abc");
    std::unique_ptr<char[]> padded(StringUtils::resize("ab", 2, 10));
    EXPECT_STREQ(padded.get(), "ab");
    EXPECT_EQ(padded[9], 0);

    char out[8];
    EXPECT_EQ(StringUtils::print(out, "abcdef", 3), 3);
    EXPECT_STREQ(out, "abc");
}
