#pragma once

#include "state/Module.h"
#include "state/Param.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace VombrixEngine
{
// One engine parameter as the host sees it: a key, a display name, a unit, a range with steps
// and a default, who may store it, and the MIDI controller bound to it by default. It reads and
// writes the engine value straight in the value slot of its row (a UI control of the
// instrument's first script) and converts between the host's normalised 0..1 and the row's own
// value law. It owns neither the row nor the slot: both belong to the script.
//
// Threads: setValue and the change function run on whichever thread sets the parameter;
// getValue reads the slot without a lock while the audio thread and scripts may write it. Each
// slot access is one word, read and written atomically.
class VEParameter
{
public:
    using ChangeFunction = std::function<void(VEParameter*)>;

    static constexpr int textBytes = 32;
    // The answer of getValueElement for an element that does not exist.
    static constexpr float noElement = -4711.0f;

    // A parameter over an engine row; displayText, when given and not empty, names it.
    VEParameter(const Param* row, ParamValue* slot, ChangeFunction change, const char* displayText);
    // A parameter without an engine row: its range, steps and value come from the setters.
    explicit VEParameter(ChangeFunction change);
    VEParameter(const VEParameter&) = delete;
    VEParameter& operator=(const VEParameter&) = delete;

    float getValue() const;
    // The normalised value last set by the host (or read at construction), which the engine
    // may not have taken yet: what the change function passes on.
    float getLastSetValue() const { return value; }
    float getValueElement(int i) const;
    float getDefaultValue() const { return defaultValue; }
    float getMinValue() const { return minValue; }
    float getMaxValue() const { return maxValue; }
    int getResolution() const { return resolution; }
    float getInitValue() const { return initValue; }
    int getPersistence() const { return persistence; }
    int getDefaultCC() const { return defaultController; }
    int getIndex() const { return index; }
    const std::string& getKey() const { return key; }
    const std::string& getName() const { return name; }
    std::string getName(int n) const;
    std::string getText(float x) const;
    std::string getText() const { return getText(value); }
    // At most n characters; n = 0 means 1000.
    std::string getText(float x, int n) const;
    const std::vector<std::string>& getStepNames() const { return stepNames; }
    std::string getPersistentStepName(int i) const;
    bool isAutomatable() const { return automatable; }
    bool isInverted() const { return inverted; }
    std::string getStringValue() const;
    // The value a text shows: a step's name, or a number (with or without the unit) in the unit
    // the parameter displays, read through the row's own law. A text that is neither leaves the
    // value where it is.
    float getValueForText(const std::string& text) const;
    int getNumSteps() const;
    int getNumElements() const;
    float currentUIValue() const { return minValue + (maxValue - minValue) * value; }
    float calculateDSPValue(float v) const;
    const std::string& getCategory() const { return category; }
    const std::string& getLabel() const { return label; }
    const std::string& getUnit() const { return label; }

    void setValue(float x);
    // The last value set, for a caller that hands it to the engine itself (VEPub::setParamInVE
    // with a generation): the change function does not run.
    void noteLastSet(float x) { value = x; }
    void setUIValue(float v);
    void setDefaultValue(float v)
    {
        defaultValue = v;
        value = v;
    }
    void setFromVEParameter(const VEParameter& other);
    void setIndex(int i) { index = i; }
    void setKey(const std::string& k) { key = k; }
    void setName(const std::string& n) { name = n; }
    void setCategory(const std::string& c) { category = c; }
    void setUnit(const std::string& u) { label = u; }
    void setMinValue(float v) { minValue = v; }
    void setMaxValue(float v) { maxValue = v; }
    void setResolution(int r) { resolution = r; }
    void setInitValue(float v) { initValue = v; }
    void setAutomatable(bool a) { automatable = a; }
    void setPersistence(int p) { persistence = p; }
    void setDefaultCC(int controller) { defaultController = controller; }

    const Param* getRow() const { return row; }

private:
    // Element i of the slot, normalised by the row's law.
    float normalisedElement(int i) const;
    // A trimmed text read as a normalised value, or NaN when it is no value.
    float readDisplayedText(const std::string& text) const;

    int32_t index = 0;
    std::string key;
    std::string name;
    std::string label;
    std::string category;
    std::vector<std::string> stepNames;
    float minValue = 0.0f;
    float maxValue = 0.0f;
    int32_t resolution = 0;
    float initValue = 0.0f;
    // The last value set: the audio thread (host automation, a learned controller, a program
    // change) and the message thread (a session, a preset) both set it.
    std::atomic<float> value{0.0f};
    float defaultValue = 0.0f;
    int32_t persistence = 0;
    bool automatable = false;
    bool inverted = false;
    int32_t defaultController = -1;
    ChangeFunction changeFunction;
    const Param* row = nullptr;
    ParamValue* slot = nullptr;
};
} // namespace VombrixEngine
