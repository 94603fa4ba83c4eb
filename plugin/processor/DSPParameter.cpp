#include "DSPParameter.h"

#include "PluginProcessorBase.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
juce::String cut(const juce::String& text, int maximumStringLength)
{
    return text.substring(0, maximumStringLength > 0 ? maximumStringLength : 1000);
}
} // namespace

DSPParameter::DSPParameter(PluginProcessorBase* processor, const juce::String& key,
                           ChangeCallback changeCallback, const juce::String& hostID)
    : juce::AudioProcessorParameterWithID(juce::ParameterID(hostID.isNotEmpty() ? hostID : key), key),
      key(key), processor(processor), changeCallback(std::move(changeCallback))
{
    jassert(this->changeCallback);
}

float DSPParameter::getValue() const
{
    return getStoredValue();
}

void DSPParameter::setValue(float newValue)
{
    // Hosts and state files can send anything; the engine's laws expect 0..1.
    if (!std::isfinite(newValue))
        return;
    newValue = juce::jlimit(0.0f, 1.0f, newValue);
    // Whoever gives a value knows it: the host that automates it (which is never answered, or a
    // host writing automation would record the answer as the user's edit), or the editor, which
    // tells the host as it sets it.
    if ((flags & flagHostVisible) != 0)
        noteValueToldToHost(newValue);
    play(newValue);
}

void DSPParameter::setValueAndReportLater(float newValue)
{
    if (!std::isfinite(newValue))
        return;
    play(juce::jlimit(0.0f, 1.0f, newValue));
    if ((flags & flagHostVisible) == 0 || processor == nullptr)
        return;
    hostReportPending.store(true, std::memory_order_release);
    processor->requestHostReport();
}

void DSPParameter::play(float newValue)
{
    const float played = playedValue(newValue);
    // Nothing to do only when both agree: the engine may still read back an older value while it
    // holds a newer one back (it waits for the render lock), and a value equal to that older one
    // must still go in, or the held one would play in its place.
    if (played == getValue() && played == getStoredValue())
        return;
    keep(played, takeGeneration());
    // The callback hands the engine what is stored now with its generation: this value, or one
    // set beside it with a later generation, which the engine keeps either way.
    changeCallback(this);
}

uint64_t DSPParameter::pack(float value, uint32_t generation) noexcept
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return (static_cast<uint64_t>(generation) << 32) | bits;
}

DSPParameter::Stamped DSPParameter::unpack(uint64_t word) noexcept
{
    const auto bits = static_cast<uint32_t>(word);
    Stamped stamped;
    std::memcpy(&stamped.value, &bits, sizeof bits);
    stamped.generation = static_cast<uint32_t>(word >> 32);
    return stamped;
}

void DSPParameter::keep(float newValue, uint32_t generation) noexcept
{
    const uint64_t mine = pack(newValue, generation);
    uint64_t there = stored.load(std::memory_order_relaxed);
    // Generations wrap around; they are compared only with values still under way.
    const auto later = [generation](uint64_t word)
    {
        const auto theirs = static_cast<uint32_t>(word >> 32);
        return generation == 0 || theirs == 0 || static_cast<int32_t>(generation - theirs) > 0;
    };
    while (later(there) &&
           !stored.compare_exchange_weak(there, mine, std::memory_order_acq_rel, std::memory_order_relaxed))
    {
    }
}

void DSPParameter::storeValue(float newValue) noexcept
{
    uint64_t there = stored.load(std::memory_order_relaxed);
    while (!stored.compare_exchange_weak(there, pack(newValue, unpack(there).generation),
                                         std::memory_order_acq_rel, std::memory_order_relaxed))
    {
    }
}

void DSPParameter::takePlayedValue() noexcept
{
    // Read before asking whether values wait: a value kept after this moment changes the word,
    // and the exchange below then leaves it in place.
    uint64_t there = stored.load(std::memory_order_acquire);
    if (!valuesSettled())
        return;
    const float playing = getValue();
    stored.compare_exchange_strong(there, pack(playing, unpack(there).generation), std::memory_order_acq_rel,
                                   std::memory_order_relaxed);
}

float DSPParameter::playedValue(float normalised) const noexcept
{
    // A parameter of one value has no steps to keep to (nor has a continuous one).
    if (!isDiscrete())
        return normalised;
    const int steps = getNumSteps();
    return static_cast<float>(nearestStep(normalised, steps)) / static_cast<float>(steps - 1);
}

int DSPParameter::nearestStep(float normalised, int steps) noexcept
{
    if (steps < 2 || !std::isfinite(normalised))
        return 0;
    const double step = std::floor(static_cast<double>(normalised) * static_cast<double>(steps - 1) + 0.5);
    return static_cast<int>(juce::jlimit(0.0, static_cast<double>(steps - 1), step));
}

juce::String DSPParameter::getName(int maximumStringLength) const
{
    return name.substring(0, maximumStringLength);
}

int DSPParameter::getNumSteps() const
{
    return resolution >= 1 && resolution <= 999 ? resolution : continuousSteps;
}

bool DSPParameter::isDiscrete() const
{
    const int steps = getNumSteps();
    return steps >= 2 && steps != continuousSteps;
}

bool DSPParameter::isBoolean() const
{
    return toggle && getNumSteps() == 2;
}

juce::String DSPParameter::withoutNegativeZero(const juce::String& text)
{
    if (!text.startsWithChar('-'))
        return text;
    // The number's digits run up to the first character that is neither a digit nor a point.
    bool zero = false;
    for (int i = 1; i < text.length(); ++i)
    {
        const auto c = text[i];
        if (c == '0')
            zero = true;
        else if (c != '.' && c != ',')
        {
            if (juce::CharacterFunctions::isDigit(c))
                return text;
            break;
        }
    }
    return zero ? text.substring(1) : text;
}

juce::String DSPParameter::getText(float value, int maximumStringLength) const
{
    return cut(getText(value), maximumStringLength);
}

juce::String DSPParameter::getText(float value) const
{
    if (stepNames.isEmpty())
    {
        auto text = withoutNegativeZero(juce::String(minValue + (maxValue - minValue) * value, 2));
        if (unit.isNotEmpty())
            text << " " << unit;
        return text;
    }
    const int step = nearestStep(value, resolution);
    return stepNames[juce::jlimit(0, stepNames.size() - 1, step)];
}

float DSPParameter::getValueForText(const juce::String& text) const
{
    // A step's name as a user types it, whatever its case.
    const auto trimmed = text.trim();
    const int step = stepNames.indexOf(trimmed, true);
    if (step >= 0)
        return stepNames.size() > 1 ? static_cast<float>(step) / static_cast<float>(stepNames.size() - 1)
                                    : 0.0f;

    // A text that is no number leaves the value where it is.
    const char* start = trimmed.toRawUTF8();
    char* end = nullptr;
    const double x = std::strtod(start, &end);
    if (end == start || !std::isfinite(x))
        return getValue();

    // The number is a value in the unit the parameter shows, whatever its size (a host types
    // back what it was shown), kept within the range so the host never gets a value outside 0..1.
    if (!(minValue < maxValue))
        return 0.0f;
    return juce::jlimit(0.0f, 1.0f, static_cast<float>((x - minValue) / (maxValue - minValue)));
}

juce::String DSPParameter::getPersistentStepName(int) const
{
    return {};
}

float DSPParameter::currentUIValue() const noexcept
{
    return minValue + (maxValue - minValue) * getStoredValue();
}

float DSPParameter::calculateDSPValue(float unitValue) const noexcept
{
    return minValue < maxValue ? (unitValue - minValue) / (maxValue - minValue) : 0.0f;
}

int DSPParameter::getParamIndexFromAllSources() const
{
    const int hostIndex = getParameterIndex();
    if (hostIndex >= 0)
        return hostIndex;
    return processor != nullptr ? processor->getParameterIndex(key) : -1;
}
