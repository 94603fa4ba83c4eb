#include "NumberArgument.h"

#include <charconv>
#include <cmath>

namespace
{
size_t digitsAt(const std::string& text, size_t at)
{
    size_t n = 0;
    while (at + n < text.size() && text[at + n] >= '0' && text[at + n] <= '9')
        ++n;
    return n;
}

// [+-] digits [. digits] [(e|E) [+-] digits], with a digit before or after the point.
bool isDecimal(const std::string& text)
{
    size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    const size_t whole = digitsAt(text, at);
    at += whole;
    size_t fraction = 0;
    if (at < text.size() && text[at] == '.')
    {
        fraction = digitsAt(text, ++at);
        at += fraction;
    }
    if (whole + fraction == 0)
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E'))
    {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        const size_t exponent = digitsAt(text, at);
        if (exponent == 0)
            return false;
        at += exponent;
    }
    return at == text.size();
}
} // namespace

bool readNumberArgument(const std::string& text, double low, double high, bool whole, double& out)
{
    if (!isDecimal(text))
        return false;
    // from_chars reads as the C locale does, whatever locale the program runs in; it takes no
    // plus sign.
    const char* first = text.c_str() + (text[0] == '+' ? 1 : 0);
    const char* last = text.c_str() + text.size();
    double v = 0.0;
    const auto [end, error] = std::from_chars(first, last, v);
    if (error != std::errc() || end != last || !std::isfinite(v) || v < low || v > high ||
        (whole && v != std::floor(v)))
        return false;
    out = v;
    return true;
}
