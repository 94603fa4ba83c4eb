/*
 * Copies, compares, prints and reads NUL-terminated byte strings without using the process locale,
 * save for very large numbers, which go through the C library's formatter. The print functions
 * write at the given position, terminate the text and return its length without the terminator, so
 * callers chain them by adding each result to their offset. They do not check the room left. The
 * two number readers return offsets in the same way, so a scan can find a number, read it and go
 * on behind it.
 */
#include "state/StringUtils.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
} // namespace

char* StringUtils::copy(const char* text, bool slashes)
{
    if (text == nullptr)
        return nullptr;
    const size_t n = std::strlen(text);
    char* out = new char[n + 1];
    for (size_t i = 0; i < n; ++i)
        out[i] = (slashes && text[i] == '\\') ? '/' : text[i];
    out[n] = 0;
    return out;
}

char* StringUtils::resize(const char* data, int length, int newLength)
{
    if (newLength < 0)
        newLength = 0;
    // Room for the terminator is added before rounding up to a multiple of 8: newLength 7 takes 8
    // bytes and newLength 8 takes 16.
    const int allocation = ((newLength + 1) + 7) & ~7;
    char* out = new char[allocation];
    std::memset(out, 0, size_t(allocation));
    const int keep = length < newLength ? length : newLength;
    if (data != nullptr && keep > 0)
        std::memcpy(out, data, size_t(keep));
    return out;
}

int StringUtils::find(const char* pattern, const char* text)
{
    if (pattern == nullptr || text == nullptr || *pattern == 0 || *text == 0)
        return -1;
    const char* hit = std::strstr(text, pattern);
    return hit ? int(hit - text) : -1;
}

bool StringUtils::sameIgnoringCase(const char* a, const char* b, int length)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    for (int i = 0; length < 0 || i < length; ++i)
    {
        // With a negative length the end of a decides, and b must end at the same place.
        if (length < 0 && a[i] == 0)
            return b[i] == 0;
        if (lower(a[i]) != lower(b[i]))
            return false;
        // Both strings ended together before length was reached. Stopping here keeps the loop from
        // reading past their terminators.
        if (a[i] == 0)
            return true;
    }
    return true;
}

bool StringUtils::samePath(const char* a, const char* b, bool prefix)
{
    if (a == nullptr || b == nullptr)
        return false;
    // If b ends first, its terminator differs from the character in a and the loop returns false,
    // so b is not read beyond its end.
    for (; *a; ++a, ++b)
    {
        const bool slashA = *a == '/' || *a == '\\';
        const bool slashB = *b == '/' || *b == '\\';
        if (slashA || slashB)
        {
            if (slashA != slashB)
                return false;
            continue;
        }
        if (lower(*a) != lower(*b))
            return false;
    }
    // With prefix the match may stop inside a name: "C:/Dir" is accepted as a prefix of "c:\dir2".
    return *b == 0 || prefix;
}

int StringUtils::print(char* out, const char* text, int length)
{
    int n = text ? int(std::strlen(text)) : 0;
    if (length >= 0 && length < n)
        n = length;
    if (n > 0)
        std::memcpy(out, text, size_t(n));
    out[n] = 0;
    return n;
}

int StringUtils::printInt(char* out, int value)
{
    char digits[16];
    int n = 0;
    // Work on the magnitude as unsigned so the smallest int prints correctly.
    uint32_t m = value < 0 ? uint32_t(0) - uint32_t(value) : uint32_t(value);
    // Digits come out lowest first and are reversed below. The body runs at least once, so 0
    // prints as "0".
    do
    {
        digits[n++] = char('0' + m % 10);
        m /= 10;
    } while (m != 0);
    int len = 0;
    if (value < 0)
        out[len++] = '-';
    while (n > 0)
        out[len++] = digits[--n];
    out[len] = 0;
    return len;
}

int StringUtils::printHex(char* out, int value)
{
    static const char hex[] = "0123456789abcdef";
    char digits[16];
    int n = 0;
    // Negative values print as their 32-bit two's complement, so -1 gives "ffffffff".
    uint32_t m = uint32_t(value);
    do
    {
        digits[n++] = hex[m & 15];
        m >>= 4;
    } while (m != 0);
    int len = 0;
    while (n > 0)
        out[len++] = digits[--n];
    out[len] = 0;
    return len;
}

int StringUtils::printFloat(char* out, double value, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 20)
        decimals = 20;
    if (!std::isfinite(value))
        value = 0.0; // a number that cannot be read back is written as silence
    int len = 0;
    if (value < 0.0)
    {
        out[len++] = '-';
        value = -value;
    }
    // Adding half of the last place lets the digits below be cut off and still come out rounded.
    // With two decimals 0.999 becomes 1.004 and prints "1.00", the carry reaching the whole part
    // by itself.
    value += 0.5 * std::pow(10.0, -decimals);
    if (value >= 2147483648.0)
    {
        // Beyond the fixed-point range: the C library prints the digits, in exponent form once
        // they would no longer fit a short buffer. At most 40 characters follow the sign.
        value -= 0.5 * std::pow(10.0, -decimals);
        const int n = value < 1e15 ? std::snprintf(out + len, 48, "%.*f", decimals > 10 ? 10 : decimals, value)
                                   : std::snprintf(out + len, 48, "%.17g", value);
        // snprintf returns the length it wanted, so the result is capped at the 47 characters that
        // fit.
        return len + (n > 47 ? 47 : n);
    }
    const int whole = int(value);
    len += printInt(out + len, whole);
    if (decimals > 0)
    {
        out[len++] = '.';
        double fraction = value - whole;
        for (int i = 0; i < decimals; ++i)
        {
            fraction *= 10.0;
            int digit = int(fraction);
            // Multiplying by ten can round up to 10.0, which would otherwise give a character
            // beyond '9'.
            if (digit > 9)
                digit = 9;
            out[len++] = char('0' + digit);
            fraction -= digit;
        }
    }
    out[len] = 0;
    return len;
}

// Stops at a digit, sign or point, or at the terminator when there is none. A sign or point may
// turn out to have no digits behind it.
int StringUtils::findNumber(const char* text)
{
    int i = 0;
    while (text[i] != 0 && !(text[i] >= '0' && text[i] <= '9') && text[i] != '+' && text[i] != '-' &&
           text[i] != '.')
        ++i;
    return i;
}

int StringUtils::readNumber(double& out, const char* text)
{
    // Find the extent by the grammar, then convert with from_chars: exact, and independent of
    // the process locale (hosts may set a decimal comma).
    int i = 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    // The sign is kept out of the converted span because from_chars accepts no leading plus.
    const int digitsStart = i;
    bool any = false;
    while (text[i] >= '0' && text[i] <= '9')
    {
        ++i;
        any = true;
    }
    if (text[i] == '.')
    {
        ++i;
        while (text[i] >= '0' && text[i] <= '9')
        {
            ++i;
            any = true;
        }
    }
    // A lone sign or point gives 0 but still counts as read, so "-x" returns 1.
    if (!any)
    {
        out = 0.0;
        return i;
    }
    // The exponent is taken only if a digit follows, so "2em" reads as 2 and returns 1, leaving
    // the "e" unread.
    if (text[i] == 'e' || text[i] == 'E')
    {
        int j = i + 1;
        if (text[j] == '+' || text[j] == '-')
            ++j;
        if (text[j] >= '0' && text[j] <= '9')
        {
            while (text[j] >= '0' && text[j] <= '9')
                ++j;
            i = j;
        }
    }
    double v = 0.0;
    const auto result = std::from_chars(text + digitsStart, text + i, v, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
    {
        // Too large gives infinity, too small gives zero; callers reject what is not finite.
        const char* e = std::strpbrk(text + digitsStart, "eE");
        // The exponent's sign tells the two cases apart: "1e-400" gives 0 and "1e400" infinity.
        // The position check ignores an "e" that comes after this number.
        v = (e != nullptr && e < text + i && e[1] == '-') ? 0.0 : HUGE_VAL;
    }
    out = negative ? -v : v;
    return i;
}
