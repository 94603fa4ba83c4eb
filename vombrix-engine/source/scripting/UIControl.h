#pragma once

#include "state/Module.h"

#include <atomic>
#include <cstdint>
#include <memory>

class ScriptProgram;
class Variable;

// A text a control owns, null until set. Texts up to a script string's length live inside the
// object, so that scripts can set them from the audio thread without allocating; longer ones
// (joined menu names) go to the heap.
class OwnedText
{
public:
    void set(const char* text);
    void clear()
    {
        heap.reset();
        length = -1;
    }
    const char* get() const { return length < 0 ? nullptr : (heap ? heap.get() : small); }

private:
    static constexpr size_t inlineSize = 128;
    char small[inlineSize] = {};
    std::unique_ptr<char[]> heap;
    int32_t length = -1;
};

// A user-interface control declared by a script (knob, menu, button, meter, ...), bound to one
// script variable. It also watches a module as its meter: every change it announces reaches the
// instrument's change counter and the host-parameter bridge through the script's environment.
class UIControl : public ModuleMeter
{
public:
    enum Kind : int32_t
    {
        Button = 0, // button or switch
        Decibels = 1,
        Knob = 2, // knob, slider, table, value edit, display
        Menu = 3,
        Label = 4,
        Exponential = 5,
        Squared = 6,
        LevelMeter = 7,
        TextEdit = 8,
        Waveform = 9,
    };

    UIControl(Variable* variable, int index, ScriptProgram* script);
    UIControl(const UIControl&) = delete;
    UIControl& operator=(const UIControl&) = delete;
    ~UIControl() override;

    void setMeterModule(Module* module) override;
    void meterUpdated() override;
    double* levelValues(int& count) override;

    // Units by code: 1 dB, 2 Hz, 3 %, 4 ms, 5 oct, 6 semi; other codes a copy of text (none
    // when null). The parameter row's unit slot follows.
    void setUnits(int code, const char* text);
    // The value names, each followed by "|"; owned by the control until the next call.
    const char* getValueStrings();
    void updateKnobValue(int value);
    void addValueName(int value, const char* text);
    int valueNameCount() const;
    // (value - min) / (max - min), or 0 for an empty range.
    double normalise(int value) const;
    // Reallocates the level-meter values for `count` entries (at least one), zeroed.
    void setMeterValueCount(int count);

    Module* meterModule = nullptr;
    void* values = nullptr;
    int32_t valueCount = 0;
    int32_t kind = 0;
    int32_t style = 0;
    OwnedText name;
    OwnedText text;
    OwnedText remoteId;
    OwnedText help;
    OwnedText joinedNames;
    OwnedText units;
    const char** rowUnits = nullptr;
    OwnedText group;
    int32_t min = 0;
    int32_t max = 1;
    int32_t ratio = 1;
    int32_t defaultValue = 0;
    int32_t curve1 = 0;
    int32_t curve2 = 0;
    bool dragHorizontal = true;
    bool visible = true;
    int32_t midiController = -1;
    int32_t setBy = 54;
    Variable* variable = nullptr;
    int32_t index = 0;
    double normalised = 0.0;
    int32_t callbackEntry = 0;
    // Read and advanced from the audio thread and from the threads that set parameters.
    std::atomic<int32_t> pendingCallbacks{0};
    std::atomic<int32_t> deliveredCallbacks{0};
    bool dbScale = false;
    int32_t meterHistory = 0;
    // A waveform control's linked group; the group tells the control each zone it starts.
    Module* linkedGroup = nullptr;
    ScriptProgram* script = nullptr;
    std::atomic<int32_t> changeCount{1};

    struct ValueName
    {
        int32_t value;
        OwnedText text;
        std::unique_ptr<ValueName> next;
    };
    std::unique_ptr<ValueName> valueNames;

private:
    std::unique_ptr<double[]> meterValues;
};
