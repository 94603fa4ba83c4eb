/*
 * Pins how a parameter row turns a value into display text and back, and how rows and choice
 * labels are found. The helper row builds a table row from a display kind, a range, units, a type
 * and options, and show prints a value through such a row while checking the returned length. The
 * display and parsing tests run tables of cases through these helpers, while the last test works
 * on a small table and a single choice row.
 */
#include "state/Param.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
Param row(int kind, double minimum, double maximum, const char* units = nullptr, Param::Type type = Param::Normalised,
          const char* options = nullptr, uint32_t flags = 0)
{
    // The 0 after the minimum is the default value, so a test that needs another one sets def on
    // the result.
    return Param{"Row", units, minimum, 0, maximum, flags, 1, type, kind, options, nullptr};
}

std::string show(const Param& p, double v)
{
    char out[Param::ValueTextSize];
    const int n = p.valueToString(out, v);
    // The returned length leaves out the terminator, so it has to equal strlen.
    EXPECT_EQ(n, int(std::strlen(out)));
    return out;
}
} // namespace

TEST(Param, DisplayTexts)
{
    // For a Normalised row the kind picks the curve from value to shown number. Kind 6 is
    // 60*log10(v) plus the maximum: 0.004 comes to about -132 dB, below the minimum of -100, and
    // shows as -inf. Kind 5 squares: 0.5 in 0 to 10 gives 0.25*10 = 2.5, and in -1 to 1 the value
    // 0.25 is first -0.5, then -0.25 with its sign kept. Kind 12 is 20*1000^v Hz. Options count
    // from the row's minimum, and a value past the last option prints as a number.
    struct Case
    {
        Param param;
        double value;
        const char* text;
    } cases[] = {
        {row(6, -100, 12.04, "dB"), 0.629960525, "0.0 dB"},
        {row(6, -100, 12.04, "dB"), 0.004, "-inf"},
        {row(6, -100, 12.04, "dB"), 1.0, "12.0 dB"},
        {row(9, -100, 100), 0.25, "50 L"},
        {row(9, -100, 100), 0.5, "0"},
        {row(9, -100, 100), 1.0, "100 R"},
        {row(10, 0, 127, nullptr, Param::Int), 0, "C-2 (0)"},
        {row(10, 0, 127, nullptr, Param::Int), 127, "G8 (127)"},
        {row(10, 0, 127, nullptr, Param::Int), 61, "C\xE2\x99\xAF" "3 (61)"},
        {row(8, -999, 999, nullptr, Param::Int), -2, "FX Bus 2"},
        {row(8, -999, 999, nullptr, Param::Int), 0, "Inst"},
        {row(8, -999, 999, nullptr, Param::Int), 3, "3"},
        {row(12, 20, 20000, "Hz"), 1.0, "20.00 kHz"},
        {row(12, 20, 20000, "Hz"), std::log(1500.0 / 20) / std::log(1000.0), "1.50 kHz"},
        {row(12, 20, 20000, "Hz"), std::log(440.0 / 20) / std::log(1000.0), "440.0 Hz"},
        {row(12, 20, 20000, "Hz"), 0.0, "20.00 Hz"},
        {row(11, 0.001, 10, "s"), std::log(250.0) / std::log(10000.0), "250 ms"},
        {row(11, 0.001, 10, "s"), 1.0, "10.00 s"},
        {row(11, 0.001, 10, "s"), 0.005, "0.5 ms"},
        {row(13, 0, 0), 1.0, "100:0"},
        {row(13, 0, 0), 0.75, "100:50"},
        {row(7, 0, 0), -0.5, "-6.0 dB \xC3\x98"},
        {row(7, 0, 0), 0.0, "-"},
        {row(5, 0, 10, "s"), 0.5, "2.500 s"},
        {row(5, 0, 100, "ms"), 0.5, "25.00 ms"},
        {row(5, -1, 1), 0.25, "-0.250"},
        {row(14, 0, 100, "%", Param::Normalised, nullptr, 10), 0.5, "50.0 %"},
        {row(21, 0, 100, "%"), 0.5, "50 %"},
        {row(23, 0, 1), 0.25, "0.25"},
        {row(25, 0, 1), 0.125, "0.1250"},
        {row(0, 0, 2, nullptr, Param::Int, "Oldest|Newest|Quietest"), 1, "Newest"},
        {row(0, 0, 5, nullptr, Param::Int, "Oldest|Newest"), 4, "4"},
        {row(0, 1, 3, nullptr, Param::Int, "|One|Two"), 1, ""},
        {row(0, 0, 100, "ms", Param::Real), 12.5, "12.500 ms"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(c.param, c.value), c.text) << "kind " << c.param.displayKind << " at " << c.value;
}

TEST(Param, ParsingDisplayTexts)
{
    const double tolerance = 1e-9;
    // Parsing inverts the display curves: 0 dB becomes 10^(-12.04/60), about 0.63, and 2.5 of 10
    // under kind 5 becomes sqrt(0.25) = 0.5. Notes are (octave + 2)*12 plus the step, so C sharp 3
    // is 5*12 + 1 = 61, while G9 would be 139. A comma works as the decimal point, even with no
    // digit before it.
    struct Case
    {
        Param param;
        const char* text;
        double value;
    } cases[] = {
        {row(10, 0, 127, nullptr, Param::Int), "C\xE2\x99\xAF" "3", 61},
        {row(10, 0, 127, nullptr, Param::Int), "C#3", 61},
        {row(10, 0, 127, nullptr, Param::Int), "Db3", 61},
        {row(10, 0, 127, nullptr, Param::Int), "c-2", 0},
        {row(10, 0, 127, nullptr, Param::Int), "72", 72},
        {row(10, 0, 127, nullptr, Param::Int), "G9", 127}, // clamped
        {row(6, -100, 12.04, "dB"), "-inf", 0},
        {row(6, -100, 12.04, "dB"), "12.04 dB", 1},
        {row(6, -100, 12.04, "dB"), "0.0 dB", std::pow(10.0, -12.04 / 60.0)},
        {row(12, 20, 20000, "Hz"), "440 Hz", std::log(22.0) / std::log(1000.0)},
        {row(9, -100, 100), "50 L", 0.25},
        {row(9, -100, 100), "50 R", 0.75},
        {row(0, 0, 2, nullptr, Param::Int, "Oldest|Newest|Quietest"), "Quietest", 2},
        {row(0, 0, 10, nullptr, Param::Real), ",5", 0.5},
        {row(0, -10, 10, nullptr, Param::Real), "-,5", -0.5},
        {row(0, 0, 10, nullptr, Param::Real), "99", 10},
        {row(0, 0, 10), "5", 0.5},
        {row(5, 0, 10), "2.5", 0.5},
        {row(11, 0.001, 10, "s"), "10 s", 1.0},
        {row(0, 0, 10), "no digits", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.param.stringToValue(c.text), c.value, tolerance) << c.text;

    // With no text at all the row's default is returned, unlike text without digits, which gave 0
    // above.
    Param withDefault = row(0, 0, 10);
    withDefault.def = 0.3;
    EXPECT_DOUBLE_EQ(withDefault.stringToValue(nullptr), 0.3);
}

TEST(Param, FindAndChoiceLabels)
{
    const Param table[] = {
        {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "X", nullptr},
        {"Vol", nullptr, 0, 0, 1, 0, 1, Param::Normalised, 0, nullptr, nullptr},
        {"Volume", nullptr, 0, 0, 1, 0, 1, Param::Normalised, 0, nullptr, nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
    };
    EXPECT_EQ(Param::find(table, "Volume", 6), 2);
    EXPECT_EQ(Param::find(table, "Volume", 3), 1); // only the row of exactly that length
    // The length is only an upper bound: the name also ends at its terminator, so 99 still finds
    // Vol.
    EXPECT_EQ(Param::find(table, "Vol", 99), 1);
    EXPECT_EQ(Param::find(table, "Pan", 3), -1);

    // Labels are numbered from the minimum of 1, so Oldest is 1, the empty label 2 and Newest 3.
    const Param choice = row(0, 1, 3, nullptr, Param::Int, "Oldest||Newest");
    int length = -1;
    const char* label = choice.intToValueString(1, length);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::string(label, size_t(length)), "Oldest");
    // An empty label is a valid pointer with length 0, which keeps it distinct from the null
    // returned for values outside the list.
    label = choice.intToValueString(2, length);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(choice.intToValueString(4, length), nullptr);
    EXPECT_EQ(choice.intToValueString(0, length), nullptr);
    int value = 0;
    // Just the first 6 characters count, so the exclamation mark is ignored; a label must match in
    // full, so Old is no match for Oldest.
    EXPECT_TRUE(choice.valueStringToInt(value, "Newest!", 6));
    EXPECT_EQ(value, 3);
    EXPECT_FALSE(choice.valueStringToInt(value, "Old", 3));
}
