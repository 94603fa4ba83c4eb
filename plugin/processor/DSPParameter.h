#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>

class PluginProcessorBase;

// A host parameter of the plug-in. Its value is normalised 0..1 and may be set from any thread
// (host automation, the editor, a learned controller on the audio thread), so it is an atomic,
// stored with the generation the engine orders the parameter's values by: of two values set at
// once on two threads the one stored is the one the engine keeps, never the other. Every change
// runs the change callback, which pushes what is stored on to the engine with its generation. What the audio thread
// touches here is lock-free and allocates nothing: the value, the mark that the editor has yet
// to see a change, and the mark that the host has yet to learn a value it did not give.
//
// Hosts know it by its identifier, made from its key: JUCE's VST3 wrapper hashes it into the
// parameter's number and its LV2 wrapper makes it the parameter's URI, so stored automation and
// sessions keep finding the parameter across builds and content updates.
class DSPParameter : public juce::AudioProcessorParameterWithID
{
public:
    // Bits of the flags: shown to and automatable by the host, kept in the session state, kept in
    // presets.
    static constexpr int flagHostVisible = 1;
    static constexpr int flagSession = 2;
    static constexpr int flagPreset = 4;

    // The largest 32-bit int, which JUCE takes for a continuous parameter.
    static constexpr int continuousSteps = 0x7fffffff;

    using ChangeCallback = std::function<void(DSPParameter*)>;

    // hostID names the parameter for the host; it is the key unless two keys coincide.
    DSPParameter(PluginProcessorBase* processor, const juce::String& key, ChangeCallback changeCallback,
                 const juce::String& hostID = {});
    ~DSPParameter() override = default;
    DSPParameter(const DSPParameter&) = delete;
    DSPParameter& operator=(const DSPParameter&) = delete;

    // juce::AudioProcessorParameter. setValue: any thread, lock-free and allocation-free (the
    // audio thread as a host automates, VST3 points through JUCE's wrapper; the message thread
    // from the editor, a generic UI or an LV2 host's parameter messages); getValue: any thread.
    float getValue() const override;
    void setValue(float newValue) override;
    float getDefaultValue() const override { return defaultValue; }
    juce::String getName(int maximumStringLength) const override;
    juce::String getLabel() const override { return unit; }
    int getNumSteps() const override;
    // Menus, switches and other stepped parameters: the host offers their steps, not a range.
    bool isDiscrete() const override;
    // A two-state switch.
    bool isBoolean() const override;
    juce::String getText(float value, int maximumStringLength) const override;
    float getValueForText(const juce::String& text) const override;
    bool isOrientationInverted() const override { return false; }
    bool isAutomatable() const override { return automatable; }
    bool isMetaParameter() const override { return false; }

    // The display text of a normalised value.
    virtual juce::String getText(float value) const;
    // A step's name that stays valid across versions (state files); none for the base.
    virtual juce::String getPersistentStepName(int step) const;

    const juce::String& getKey() const noexcept { return key; }
    const juce::String& getName() const noexcept { return name; }
    const juce::String& getUnit() const noexcept { return unit; }
    const juce::StringArray& getStepNames() const noexcept { return stepNames; }
    float getMinValue() const noexcept { return minValue; }
    float getMaxValue() const noexcept { return maxValue; }
    int getResolution() const noexcept { return resolution; }
    float getInitValue() const noexcept { return initValue; }
    int getDefaultCC() const noexcept { return defaultCC; }
    int getIndex() const noexcept { return index; }
    int getFlags() const noexcept { return flags; }
    bool isInverted() const noexcept { return inverted; }
    // The stored value, as last set or refreshed (for an engine parameter its live value is
    // getValue()), with the generation it was set with (0: none counted).
    struct Stamped
    {
        float value = 0.0f;
        uint32_t generation = 0;
    };
    Stamped getStamped() const noexcept { return unpack(stored.load(std::memory_order_acquire)); }
    float getStoredValue() const noexcept { return getStamped().value; }

    // The step of `steps` nearest to a normalised value, 0 .. steps - 1. The one rounding of every
    // stepped value, in double as the engine rounds a value it is given: the step that plays, the
    // text shown and the step a state names all come from it (in float, 0.7f * 5 would round up
    // to 4 although 0.7f lies below 3.5 / 5).
    static int nearestStep(float normalised, int steps) noexcept;
    // The value the parameter plays for a normalised value it is given: a discrete one plays its
    // nearest step, so that is the value it keeps and reports; any other keeps the value itself.
    float playedValue(float normalised) const noexcept;
    // Sets a value the host did not give (a learned controller, a preset): the parameter plays
    // it as setValue does, and the host is told the value that plays by the next report, unless
    // that is the value it was told or gave last. Lock-free and allocation-free, so the audio
    // thread may call it.
    void setValueAndReportLater(float newValue);
    // Whether a value set with setValueAndReportLater waits to be reported; taking it clears the
    // mark. Lock-free.
    bool takeHostReport() noexcept { return hostReportPending.exchange(false, std::memory_order_acq_rel); }
    // The value the host was last told, or knows because it set it (NaN before the first).
    float getValueToldToHost() const noexcept { return toldToHost.load(std::memory_order_acquire); }
    void noteValueToldToHost(float told) noexcept { toldToHost.store(told, std::memory_order_release); }
    // Whether the value changed since the editor last looked; taking it clears the mark.
    void markChanged() noexcept { changed.store(true, std::memory_order_release); }
    bool takeChanged() noexcept { return changed.exchange(false, std::memory_order_acq_rel); }

    // The text of the stored value.
    juce::String getText() const { return getText(getStoredValue()); }
    // The stored value in the parameter's own units.
    float currentUIValue() const noexcept;
    // A value in own units, normalised; 0 for an empty or downward range.
    float calculateDSPValue(float unitValue) const noexcept;
    // The key of this parameter in the processor's map: the host index when the host knows it.
    int getParamIndexFromAllSources() const;

    // Engine texts of zero may keep the sign of a value just below it; "-0" means nothing to a
    // user.
    static juce::String withoutNegativeZero(const juce::String& text);

    const juce::String key;

    // Set while the parameter is built, before it is shared with any other thread.
    juce::String name;
    juce::String unit;
    int index = -4711;
    juce::StringArray stepNames;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    int resolution = 0;
    float initValue = 0.0f;
    float defaultValue = 0.0f;
    int defaultCC = -1;
    int flags = flagHostVisible | flagSession | flagPreset;
    bool automatable = true;
    bool inverted = false;
    // Two steps that switch something off and on (rather than a choice between two items).
    bool toggle = false;

    // Stores a value without the change callback (building the parameter, refreshing it from the
    // engine); the generation stays.
    void storeValue(float newValue) noexcept;
    // Message thread, after the engine moved values itself (a script): the stored value becomes
    // the one that plays (getValue), unless a value set on any thread is still on its way to the
    // engine, which then plays that one after the move, as it stays stored.
    void takePlayedValue() noexcept;

protected:
    // The next number of the count the engine orders this parameter's values by (any thread,
    // lock-free); 0 where none is counted, and the value set last is stored.
    virtual uint32_t takeGeneration() noexcept { return 0; }
    // Whether every value set so far has gone into the engine (any thread, lock-free).
    virtual bool valuesSettled() const noexcept { return true; }

    PluginProcessorBase* const processor;

private:
    // Keeps the value that plays for a normalised value in 0..1, running the change callback when
    // it changed.
    void play(float newValue);
    // Stores the value unless one with a later generation is stored already: of two values set
    // at once on two threads the stored one is then the one the engine keeps, which orders them
    // by the same generations.
    void keep(float newValue, uint32_t generation) noexcept;
    static uint64_t pack(float value, uint32_t generation) noexcept;
    static Stamped unpack(uint64_t word) noexcept;

    // The value's bits in the low word, its generation in the high one: read and set together.
    std::atomic<uint64_t> stored{0};
    std::atomic<bool> hostReportPending{false};
    std::atomic<float> toldToHost{std::numeric_limits<float>::quiet_NaN()};
    std::atomic<bool> changed{false};
    const ChangeCallback changeCallback;
};
