#include "VEParameter.h"

#include "state/Log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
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
    return row == nullptr ? value : normalisedElement(0);
}

float VEParameter::getValueElement(int i) const
{
    if (row == nullptr)
        return i >= 0 ? value : noElement;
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
        const int i = static_cast<int>(x * maxValue + 0.5f);
        return i >= 0 && i < static_cast<int>(stepNames.size()) ? stepNames[static_cast<size_t>(i)]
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

float VEParameter::getValueForText(const std::string& text) const
{
    // Step i of n lies at i / (n - 1): the last step is 1, and the host's value comes back to
    // the same step through the row's rounding.
    for (size_t i = 0; i < stepNames.size(); ++i)
        if (stepNames[i] == text)
            return stepNames.size() > 1 ? static_cast<float>(i) / static_cast<float>(stepNames.size() - 1)
                                        : 0.0f;
    // A number, then at most blanks and the unit: "0333--66232261" is no value and leaves the
    // parameter where it is, rather than passing for 333.
    const char* start = text.c_str();
    char* end = nullptr;
    const float v = std::strtof(start, &end);
    std::string rest = end != nullptr ? std::string(end) : std::string();
    rest.erase(0, rest.find_first_not_of(' '));
    rest.erase(rest.find_last_not_of(' ') + 1);
    if (end == start || !std::isfinite(v) || !(rest.empty() || rest == label))
    {
        const std::string line = "\"" + text.substr(0, 60) + "\" is no value of " + name;
        debugText(line.c_str());
        return getValue();
    }
    if (v >= 0.0f && v <= 1.0f)
        return v;
    return maxValue > minValue ? std::clamp((v - minValue) / (maxValue - minValue), 0.0f, 1.0f) : 0.0f;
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
    if (x == getValue())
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
    value = other.value;
    defaultValue = other.defaultValue;
    inverted = other.inverted;
    stepNames = other.stepNames;
}
} // namespace VombrixEngine
