#pragma once

#include <string>

// The one reader of the numbers given on the command lines of the tool's commands and of the
// programs they run (`render`, `script`, `render --plugin`), so that each takes and refuses the
// same texts: decimal digits with an optional sign, point and exponent ("48000", "-3", "0.5",
// "4.8e4"), nothing else: no blanks, no hexadecimal ("0x1F40"), no "inf" or "nan".
// True when `text` is such a number within [low, high] (a whole one when `whole` is set).
bool readNumberArgument(const std::string& text, double low, double high, bool whole, double& out);

// The numeric options the rendering commands share, each with its one rule. Their messages read
// "--rate must be a whole number of Hz from 8000 to 384000".
struct NumberOption
{
    const char* name; // "--rate"
    double low, high;
    bool whole;
    const char* rule; // what the message says after "NAME must be "

    bool read(const std::string& text, double& out) const
    {
        return readNumberArgument(text, low, high, whole, out);
    }
    std::string refusal() const { return std::string(name) + " must be " + rule; }
};

namespace numberOptions
{
inline constexpr NumberOption rate{"--rate", 8000.0, 384000.0, true,
                                   "a whole number of Hz from 8000 to 384000"};
inline constexpr NumberOption block{"--block", 1.0, 65536.0, true,
                                    "a whole number of frames from 1 to 65536"};
inline constexpr NumberOption tempo{"--tempo", 1.0, 999.0, false, "from 1 to 999 beats per minute"};
inline constexpr NumberOption tail{"--tail", 0.0, 600.0, false, "from 0 to 600 seconds"};
} // namespace numberOptions
