/*
 * Converts parameter values to display text and parses text back into values, with the row's
 * display kind choosing the law between them. For normalised rows the value is a position from 0
 * to 1, which formatting maps onto the row's range and parsing computes again from the number it
 * reads. Numbers parsed for other rows are only clamped to the range. Choice labels sit in one
 * options string and are numbered upwards from minimum. Formatting writes into the caller's buffer
 * without checking its size.
 */
#include "state/Param.h"

#include "state/StringUtils.h"

#include <cmath>
#include <cstring>

namespace
{
const char* const noteNames[12] = {"C",        "C\xE2\x99\xAF", "D", "D\xE2\x99\xAF", "E", "F", "F\xE2\x99\xAF",
                                   "G",        "G\xE2\x99\xAF", "A", "A\xE2\x99\xAF", "B"};

// Units are cut at 64 bytes. Without units nothing is written, so the text before must already be
// terminated.
int appendUnits(char* out, int len, const char* units)
{
    if (units != nullptr)
    {
        out[len++] = ' ';
        len += StringUtils::print(out + len, units, 64);
    }
    return len;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Accepts the bounds in either order. Several callers clamp before a cast to int, because
// converting an out-of-range double is undefined.
double clampTo(double x, double lo, double hi)
{
    if (lo > hi)
        std::swap(lo, hi);
    return x < lo ? lo : (x > hi ? hi : x);
}
} // namespace

int Param::find(const Param* table, const char* name, int length)
{
    if (table == nullptr || name == nullptr)
        return -1;
    for (int i = 0; table[i].name != nullptr; ++i)
    {
        const char* rowName = table[i].name;
        int k = 0;
        while (k < length && name[k] != 0 && rowName[k] == name[k])
            ++k;
        // Matched when the compared part is exhausted and the row name ends there too.
        const bool comparedAll = (k == length) || (name[k] == 0);
        // The row name must end here too, so "Gain" does not match a row called "Gain2".
        if (comparedAll && rowName[k] == 0)
            return i;
    }
    return -1;
}

const char* Param::intToValueString(int value, int& outLength) const
{
    outLength = 0;
    if (options == nullptr)
        return nullptr;
    // Widened to 64 bits so the subtraction cannot overflow. With minimum 1 and options
    // "Off|On|Auto", value 3 gives index 2, which skips two bars and lands on "Auto".
    const long long index = (long long)value - (long long)(int)minimum;
    if (index < 0)
        return nullptr;
    const char* p = options;
    for (long long i = 0; i < index; ++i)
    {
        const char* bar = std::strchr(p, '|');
        if (bar == nullptr)
            return nullptr;
        p = bar + 1;
    }
    const char* bar = std::strchr(p, '|');
    // A label before the last ends at a bar, not at a terminator, so the caller must honour
    // outLength.
    outLength = bar ? int(bar - p) : int(std::strlen(p));
    return p;
}

bool Param::valueStringToInt(int& out, const char* text, int length) const
{
    if (options == nullptr || text == nullptr)
        return false;
    const char* p = options;
    for (int position = 0;; ++position)
    {
        const char* bar = std::strchr(p, '|');
        const int labelLength = bar ? int(bar - p) : int(std::strlen(p));
        // Comparing the lengths as well stops "On" from matching the start of "Once". Case
        // matters.
        if (labelLength == length && std::strncmp(p, text, size_t(length)) == 0)
        {
            out = (int)minimum + position;
            return true;
        }
        if (bar == nullptr)
            return false;
        p = bar + 1;
    }
}

int Param::valueToString(char* out, double v) const
{
    out[0] = 0;
    int len = 0;
    switch (displayKind)
    {
    case 5:
    {
        double x;
        if (minimum >= 0)
            x = minimum + (maximum - minimum) * v * v;
        else
        {
            // With a negative minimum, w runs evenly between the signed roots of the two ends and
            // is then squared with its sign kept. For -100 to 100, v = 0.75 gives w = 5 and shows
            // 25, while v = 0.5 gives 0.
            const double w = (std::sqrt(std::fabs(maximum)) + std::sqrt(std::fabs(minimum))) * v -
                             std::sqrt(std::fabs(minimum));
            x = std::fabs(w) * w;
        }
        len = StringUtils::printFloat(out, x, maximum <= 10 ? 3 : 2);
        return appendUnits(out, len, units);
    }
    case 6:
    {
        // Small values leave here, which also keeps zero away from the logarithm.
        if (v < 0.005)
            return StringUtils::print(out, "-inf");
        // The cubic law makes this 60 * log10(v) + maximum: with maximum 0, v = 0.5 shows -18.1.
        double dB = 20.0 * std::log10(v * v * v) + maximum;
        // Without this snap, a value such as -0.04 would print as "-0.0".
        if (std::fabs(dB) <= 0.05)
            dB = 0.0;
        len = StringUtils::printFloat(out, dB, 1);
        out[len++] = ' ';
        len += StringUtils::print(out + len, units ? units : "", 64);
        return len;
    }
    case 7:
    {
        if (v == 0.0)
            return StringUtils::print(out, "-");
        len = StringUtils::printFloat(out, 20.0 * std::log10(std::fabs(v)), 1);
        len += StringUtils::print(out + len, " dB");
        if (v < 0.0)
            len += StringUtils::print(out + len, " \xC3\x98");
        return len;
    }
    case 8:
    {
        // The lower bound is one above the smallest int, so that negating n below cannot overflow.
        const int n = int(clampTo(v, -2147483647.0, 2147483647.0));
        if (n == 0)
            return StringUtils::print(out, "Inst");
        if (n > 0)
            return StringUtils::printInt(out, n);
        len = StringUtils::print(out, "FX Bus ");
        return len + StringUtils::printInt(out + len, -n);
    }
    case 9:
    {
        // Adding 0.5 before the cast rounds to the nearest step, as the offset from minimum is not
        // negative for v from 0 to 1. With -100 to 100, v = 0.25 gives -100 + 50 and shows "50 L".
        const int p = (int)minimum + (int)clampTo((maximum - minimum) * v + 0.5, -1e9, 1e9);
        if (p == 0)
            return StringUtils::print(out, "0");
        len = StringUtils::printInt(out, p < 0 ? -p : p);
        return len + StringUtils::print(out + len, p < 0 ? " L" : " R");
    }
    case 10:
    {
        int n = int(clampTo(v, 0, 127));
        len = StringUtils::print(out, noteNames[n % 12]);
        // Octaves start at -2, so note 60 is 60 / 12 - 2 = 3 and shows as "C3 (60)".
        len += StringUtils::printInt(out + len, n / 12 - 2);
        out[len++] = ' ';
        out[len++] = '(';
        len += StringUtils::printInt(out + len, n);
        out[len++] = ')';
        out[len] = 0;
        return len;
    }
    case 11:
    {
        double t;
        // An exponential curve never reaches zero, so the lowest hundredth of the travel runs in a
        // straight line from 0 up to minimum. Above it, v = 0.5 gives the geometric mean: 0.1 for
        // a range of 0.001 to 10.
        if (v <= 0.01)
            t = v * 100.0 * minimum;
        else
            t = std::exp(std::log(minimum) + (std::log(maximum) - std::log(minimum)) * v);
        if (t < 1.0 && units != nullptr)
        {
            len = StringUtils::printFloat(out, t * 1000.0, t < 0.1 ? 1 : 0);
            out[len++] = ' ';
            out[len++] = 'm';
            len += StringUtils::print(out + len, units, 64);
            return len;
        }
        len = StringUtils::printFloat(out, t, 2);
        return appendUnits(out, len, units);
    }
    case 12:
    {
        double f = std::exp(std::log(minimum) + (std::log(maximum) - std::log(minimum)) * v);
        bool kilo = false;
        // The switch comes at 999.95 because from there one decimal would round up to "1000.0".
        if (f > 999.95 && units != nullptr && units[0] == 'H')
        {
            f /= 1000.0;
            kilo = true;
        }
        len = StringUtils::printFloat(out, f, f < 100 ? 2 : 1);
        if (units != nullptr)
        {
            out[len++] = ' ';
            if (kilo)
                out[len++] = 'k';
            len += StringUtils::print(out + len, units, 64);
        }
        return len;
    }
    case 13:
    {
        // One side stays at 100 while the other moves. With minimum -25 and maximum 25, v = 0
        // shows "25:100", 0.5 shows "100:100" and 1 shows "100:25".
        int left = 100, right = 100;
        if (v >= 0.5)
            right = 100 - (int)((1.0 - 2.0 * v) * (maximum - 100.0));
        else
            left = 100 - (int)((1.0 - 2.0 * v) * (minimum + 100.0));
        len = StringUtils::printInt(out, left);
        out[len++] = ':';
        return len + StringUtils::printInt(out + len, right);
    }
    case 14:
    {
        const double x = minimum + (maximum - minimum) * v;
        // The flags word is read as a signed divisor here, and its size sets the decimals: 10
        // gives one, 100 gives two.
        const double d = std::fabs(double(int32_t(flags)));
        const int decimals = d < 2 ? 0 : (d <= 10 ? 1 : (d <= 100 ? 2 : 3));
        len = StringUtils::printFloat(out, x, decimals);
        return appendUnits(out, len, units);
    }
    case 26:
        if (formatter != nullptr)
            formatter->format(out, v);
        // Without a formatter the text is still the empty string set at the top, so the length is
        // 0.
        return int(std::strlen(out));
    default:
        break;
    }

    const int decimals = displayKind == 21 ? 0 : displayKind == 22 ? 1 : displayKind == 23 ? 2 : displayKind == 25 ? 4 : 3;
    if (type == Normalised)
        len = StringUtils::printFloat(out, minimum + (maximum - minimum) * v, decimals);
    else if (type == Int)
    {
        const int iv = int(clampTo(v, -2147483648.0, 2147483647.0));
        int labelLength = 0;
        const char* label = intToValueString(iv, labelLength);
        // A value outside the choices has no label and falls through to a plain number with units.
        if (label != nullptr)
            return StringUtils::print(out, label, labelLength < 31 ? labelLength : 31);
        len = StringUtils::printFloat(out, double(iv), 0);
    }
    else
        len = StringUtils::printFloat(out, v, decimals);
    return appendUnits(out, len, units);
}

double Param::stringToValue(const char* text) const
{
    if (text == nullptr)
        return def;

    // Labels are tried before digits, since a label such as "1/4" would otherwise be read as a
    // number.
    if (options != nullptr)
    {
        int choice = 0;
        if (valueStringToInt(choice, text, int(strnlen(text, 999))))
            return choice;
    }

    int first = 0;
    while (text[first] != 0 && !isDigit(text[first]))
        ++first;
    // Text without a digit means the default, except for kind 6, whose "-inf" must read back as 0.
    if (text[first] == 0)
        return displayKind == 6 ? 0.0 : def;

    // Works backwards from the first digit, which is the octave: an optional minus, an optional
    // accidental, then the letter. "C3" gives 0 + 12 * 3 + 24 = 60, matching the display's
    // numbering. Text without a note letter there goes on to be read as a number.
    if (type == Int && displayKind == 10 && first > 0)
    {
        int octave = text[first] - '0';
        int pos = first - 1;
        if (text[pos] == '-')
        {
            octave = -octave;
            --pos;
        }
        int accidental = 0;
        if (pos >= 0 && text[pos] == '#')
        {
            accidental = 1;
            --pos;
        }
        else if (pos >= 2 && (unsigned char)text[pos - 2] == 0xE2 && (unsigned char)text[pos - 1] == 0x99 &&
                 (unsigned char)text[pos] == 0xAF)
        {
            accidental = 1;
            pos -= 3;
        }
        else if (pos >= 0 && text[pos] == 'b')
        {
            accidental = -1;
            --pos;
        }
        if (pos >= 0)
        {
            static const int semitones[7] = {9, 11, 0, 2, 4, 5, 7}; // A..G
            const char letter = text[pos];
            int index = -1;
            if (letter >= 'A' && letter <= 'G')
                index = letter - 'A';
            else if (letter >= 'a' && letter <= 'g')
                index = letter - 'a';
            if (index >= 0)
                return clampTo(semitones[index] + accidental + 12 * octave + 24, minimum, maximum);
        }
    }

    if (displayKind == 26 && formatter != nullptr)
        return formatter->parse(text);

    // A number, which may begin with its decimal separator.
    int start = first;
    if (start > 0 && (text[start - 1] == '.' || text[start - 1] == ','))
        --start;
    // Only a minus directly before the number counts. For "-.5" the start has moved back to the
    // point, so the sign is still found and the result is -0.5.
    const bool negative = start > 0 && text[start - 1] == '-';
    double x = 0.0;
    int i = start;
    while (isDigit(text[i]))
        x = x * 10.0 + (text[i++] - '0');
    if (text[i] == '.' || text[i] == ',')
    {
        ++i;
        double scale = 0.1;
        while (isDigit(text[i]))
        {
            x += (text[i++] - '0') * scale;
            scale *= 0.1;
        }
    }
    if (negative)
        x = -x;

    if (type != Normalised)
        return clampTo(x, minimum, maximum);

    // The two end checks also cover a range whose minimum equals its maximum, so the division
    // never sees a zero width.
    auto linear = [this](double y) {
        if (y <= minimum)
            return 0.0;
        if (y >= maximum)
            return 1.0;
        return (y - minimum) / (maximum - minimum);
    };

    switch (displayKind)
    {
    case 5:
        if (x <= minimum)
            return 0.0;
        if (x >= maximum)
            return 1.0;
        return std::sqrt((x - minimum) / (maximum - minimum));
    case 6:
        if (x >= maximum)
            return 1.0;
        // Undoes the cubic law of the display: with maximum 0, -18.06 gives about 0.5.
        return std::pow(10.0, (x - maximum) / 60.0);
    case 7:
        if (x >= maximum)
            return 1.0;
        return 0.5 + 0.5 * std::pow(10.0, (x - maximum) / 20.0);
    case 11:
        if (x <= minimum)
            return (x > 0 && minimum > 0) ? x * 0.01 / minimum : 0.0;
        if (x >= maximum)
            return 1.0;
        return 0.01 + 0.99 * std::log(x / minimum) / std::log(maximum / minimum);
    case 12:
        if (x <= minimum)
            return 0.0;
        if (x >= maximum)
            return 1.0;
        // Undoes the exponential law: in a range of 20 to 20000, 632.46 gives about 0.5. The check
        // against minimum has already kept low values from the logarithm.
        return std::log(x / minimum) / std::log(maximum / minimum);
    case 9:
        // The display puts the side in a letter instead of a sign, so "50 L" becomes -50 before it
        // is mapped.
        if (x >= 0 && (std::strchr(text, 'l') != nullptr || std::strchr(text, 'L') != nullptr))
            x = -x;
        return linear(x);
    case 13:
        x = x >= 0 ? 100.0 - x : -100.0 - x;
        return linear(x);
    default:
        return linear(x);
    }
}
