#include "VEParameter.h"

#include "state/Log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace VombrixEngine
{
namespace
{
double loadDouble(const void* p, int i)
{
    return std::atomic_ref<double>(const_cast<double*>(static_cast<const double*>(p))[i])
        .load(std::memory_order_relaxed);
}

int32_t loadInt(const void* p, int i)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t*>(static_cast<const int32_t*>(p))[i])
        .load(std::memory_order_relaxed);
}

// (v - min) / (max - min); an empty range (a button holds min = max) gives 0, never NaN.
float normaliseIn(double v, double min, double max)
{
    const double width = max - min;
    return width == 0.0 ? 0.0f : static_cast<float>((v - min) / width);
}
} // namespace

VEParameter::VEParameter(const Param* engineRow, ParamValue* engineSlot, ChangeFunction change,
                         const char* displayText)
    : changeFunction(std::move(change)), row(engineRow), slot(engineSlot)
{
    const char* rowName = row->name != nullptr ? row->name : "";
    for (const char* c = rowName; *c != '\0'; ++c)
        key += *c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    const char* shown = displayText != nullptr && displayText[0] != '\0' ? displayText : rowName;
    for (const char* c = shown; *c != '\0'; ++c)
        name += *c == '_' ? ' ' : *c;

    minValue = static_cast<float>(row->minimum);
    maxValue = static_cast<float>(row->maximum);
    if (row->type == Param::Int)
        resolution = static_cast<int32_t>(row->maximum - row->minimum) + 1;
    else if (row->type == Param::Normalised)
        defaultValue = static_cast<float>(row->def);
    value = getValue();
    if (row->units != nullptr)
        label = row->units;

    const int kind = row->displayKind;
    if (row->type == Param::Normalised &&
        (row->minimum == row->maximum || kind == 5 || kind == 6 || kind == 11 || kind == 12))
    {
        minValue = 0.0f;
        maxValue = 1.0f;
    }
    else if (minValue > maxValue)
        inverted = true;
    initValue = minValue + (maxValue - minValue) * defaultValue;

    if (row->options != nullptr)
        for (int step = 0; step < resolution; ++step)
        {
            int length = 0;
            const char* text = row->intToValueString(static_cast<int>(row->minimum) + step, length);
            stepNames.emplace_back(text != nullptr ? std::string(text, static_cast<size_t>(length))
                                                   : std::string());
        }
}

VEParameter::VEParameter(ChangeFunction change) : persistence(7), changeFunction(std::move(change)) {}

float VEParameter::normalisedElement(int i) const
{
    if (slot == nullptr || slot->data == nullptr)
        return 0.0f;
    switch (row->type)
    {
    case Param::Normalised:
        return static_cast<float>(loadDouble(slot->data, i));
    case Param::Real:
        return normaliseIn(loadDouble(slot->data, i), row->minimum, row->maximum);
    case Param::Int:
        return normaliseIn(loadInt(slot->data, i), row->minimum, row->maximum);
    default:
        return 0.0f;
    }
}

float VEParameter::getValue() const
{
    return row == nullptr ? value.load() : normalisedElement(0);
}

float VEParameter::getValueElement(int i) const
{
    if (row == nullptr)
        return i >= 0 ? value.load() : noElement;
    if (i < 0 || i >= getNumElements())
        return noElement;
    return normalisedElement(i);
}

int VEParameter::getNumElements() const
{
    if (row == nullptr)
        return 0;
    if (row->elementCount > 0)
        return row->elementCount;
    return slot != nullptr ? slot->count : 0;
}

std::string VEParameter::getName(int n) const
{
    return name.substr(0, n < 0 ? 0 : static_cast<size_t>(n));
}

std::string VEParameter::getText(float x) const
{
    char text[Param::ValueTextSize + 64] = {};
    if (row == nullptr)
    {
        // Rounded in double, as a row's steps are.
        const double step = std::floor(static_cast<double>(x) * maxValue + 0.5);
        return step >= 0.0 && step < static_cast<double>(stepNames.size())
                   ? stepNames[static_cast<size_t>(step)]
                   : std::string();
    }
    if (row->type == Param::Int)
    {
        // Rounded to the nearest step on both sides of zero (plain truncation after adding 0.5
        // would move negative values one step up).
        const double plain = std::floor(minValue + (maxValue - minValue) * static_cast<double>(x) + 0.5);
        row->valueToString(text, plain);
    }
    else if (row->type == Param::Real)
        // A plain row formats plain values: the host's normalised x is mapped onto the range first.
        row->valueToString(text, row->minimum + (row->maximum - row->minimum) * static_cast<double>(x));
    else
        row->valueToString(text, x);
    text[textBytes - 1] = '\0';
    return text;
}

std::string VEParameter::getText(float x, int n) const
{
    const std::string full = getText(x);
    return full.substr(0, static_cast<size_t>(n <= 0 ? 1000 : n));
}

std::string VEParameter::getPersistentStepName(int i) const
{
    if (row == nullptr)
        return i >= 0 && i < static_cast<int>(stepNames.size()) ? stepNames[static_cast<size_t>(i)]
                                                                : std::string();
    if (row->options == nullptr)
        return std::string();
    int v = static_cast<int>(row->minimum) + i;
    if (i < 0)
    {
        if (row->type != Param::Int || slot == nullptr || slot->data == nullptr)
            return std::string();
        v = loadInt(slot->data, 0);
    }
    int length = 0;
    const char* text = row->intToValueString(v, length);
    return text != nullptr ? std::string(text, static_cast<size_t>(length)) : std::string();
}

std::string VEParameter::getStringValue() const
{
    if (row == nullptr || row->type != Param::Text || slot == nullptr || slot->data == nullptr)
        return std::string();
    const char* text = *static_cast<const char* const*>(slot->data);
    return text != nullptr ? text : "";
}

namespace
{
bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) {
                                                  return std::tolower(static_cast<unsigned char>(x)) ==
                                                         std::tolower(static_cast<unsigned char>(y));
                                              });
}
} // namespace

float VEParameter::getValueForText(const std::string& text) const
{
    std::string trimmed = text;
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    // Step i of n lies at i / (n - 1): the last step is 1, and the host's value comes back to
    // the same step through the row's rounding. A user types a name in any case ("lo-fi", "on").
    for (size_t i = 0; i < stepNames.size(); ++i)
        if (sameIgnoringCase(stepNames[i], trimmed))
            return stepNames.size() > 1 ? static_cast<float>(i) / static_cast<float>(stepNames.size() - 1)
                                        : 0.0f;
    const float read = readDisplayedText(trimmed);
    if (!std::isfinite(read))
    {
        const std::string line = "\"" + text.substr(0, 60) + "\" is no value of " + name;
        debugText(line.c_str());
        return getValue();
    }
    return std::clamp(read, 0.0f, 1.0f);
}

namespace
{
// The value a logarithmic time row shows as t: below the row's minimum the display runs linearly
// over the first hundredth of the range, above it logarithmically over the whole range (the row's
// own reading puts the logarithmic part on the other 99 hundredths, which would read every shown
// time back as a longer one).
float logarithmicTimeValue(double t, double minimum, double maximum)
{
    if (t <= minimum)
        return t > 0.0 ? static_cast<float>(t * 0.01 / minimum) : 0.0f;
    const double v = std::log(t / minimum) / std::log(maximum / minimum);
    return static_cast<float>(std::clamp(v, 0.01, 1.0));
}
} // namespace

float VEParameter::readDisplayedText(const std::string& text) const
{
    // The lowest value a decibel row shows as a number rather than "-inf".
    constexpr double lowestAudibleLevel = 0.005;
    constexpr float noValue = std::numeric_limits<float>::quiet_NaN();
    // A number, then at most blanks and the unit: "0333--66232261" is no value and leaves the
    // parameter where it is, rather than passing for 333. The number is always in the unit the
    // parameter shows, whatever its size: "0.48" on a range of -6..6 is 0.48, not a normalised
    // value.
    const char* start = text.c_str();
    char* end = nullptr;
    const double number = std::strtod(start, &end);
    std::string rest = end != nullptr ? std::string(end) : std::string();
    rest.erase(0, rest.find_first_not_of(' '));
    const int kind = row != nullptr ? row->displayKind : 0;
    const std::string units = row != nullptr && row->units != nullptr ? row->units : label;

    if (row == nullptr || row->type == Param::Text || row->type == Param::ModuleRow)
    {
        if (end == start || !std::isfinite(number) || !(rest.empty() || rest == label))
            return noValue;
        return maxValue > minValue ? static_cast<float>((number - minValue) / (maxValue - minValue)) : 0.0f;
    }

    double plain = 0.0;
    if (kind == 6 && text == "-inf")
        return 0.0f;
    if (kind == 9 || kind == 10 || kind == 13)
    {
        // Pan ("50 L"), note names ("C#3 (61)") and ratios ("100:50") are read by the row itself.
        if (text.find_first_of("0123456789") == std::string::npos)
            return noValue;
        plain = row->stringToValue(text.c_str());
    }
    else
    {
        if (end == start || !std::isfinite(number))
            return noValue;
        double scale = 1.0;
        // Times under a second show in milliseconds, frequencies above 1 kHz in kilohertz.
        if (!units.empty() && kind == 11 && rest == "m" + units)
            scale = 0.001;
        else if (!units.empty() && kind == 12 && units[0] == 'H' && rest == "k" + units)
            scale = 1000.0;
        else if (!(rest.empty() || rest == units || (kind == 7 && rest == "dB")))
            return noValue;
        if (kind == 11 && row->type == Param::Normalised && row->minimum > 0 && row->maximum > row->minimum)
            return logarithmicTimeValue(number * scale, row->minimum, row->maximum);
        // The row reads the plain number through its own law (decibels, squared, logarithmic).
        char canonical[64];
        std::snprintf(canonical, sizeof canonical, "%.9f", std::fabs(number * scale));
        const std::string signedText = (number < 0.0 ? "-" : "") + std::string(canonical);
        plain = row->stringToValue(signedText.c_str());
    }

    switch (row->type)
    {
    case Param::Normalised:
        // A level shown in decibels is no silence: the row's law would put the lowest of them
        // just under the level that shows as "-inf".
        if (kind == 6)
            return static_cast<float>(std::max(plain, lowestAudibleLevel));
        return static_cast<float>(plain);
    default:
        return normaliseIn(plain, row->minimum, row->maximum);
    }
}

int VEParameter::getNumSteps() const
{
    return resolution >= 1 && resolution <= 999 ? resolution : INT_MAX;
}

float VEParameter::calculateDSPValue(float v) const
{
    return minValue < maxValue ? (v - minValue) / (maxValue - minValue) : 0.0f;
}

void VEParameter::setValue(float x)
{
    // The row may still read an older value while a newer one set here waits for the render
    // lock: a value equal to that reading must still go in, or the waiting one would play.
    if (x == getValue() && x == value.load())
        return;
    value = x;
    if (changeFunction)
        changeFunction(this);
}

void VEParameter::setUIValue(float v)
{
    setValue(minValue < maxValue ? (v - minValue) / (maxValue - minValue) : 0.0f);
}

void VEParameter::setFromVEParameter(const VEParameter& other)
{
    minValue = other.minValue;
    maxValue = other.maxValue;
    resolution = other.resolution;
    initValue = other.initValue;
    value = other.value.load();
    defaultValue = other.defaultValue;
    inverted = other.inverted;
    stepNames = other.stepNames;
}
} // namespace VombrixEngine
