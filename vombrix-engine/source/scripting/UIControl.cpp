/*
 * Holds the state of a script's control and announces its changes. A control and the module it
 * watches point at each other, and setMeterModule keeps both ends in step, detaching the old
 * module and any other meter first. A new knob value or watched module ends in meterUpdated, which
 * advances changeCount and then tells the script's environment, if there is one. The texts are
 * OwnedText copies, so callers keep ownership of what they pass in.
 */
#include "scripting/UIControl.h"

#include "audio/Sample.h"
#include "audio/Zone.h"
#include "scripting/ScriptEnvironment.h"
#include "scripting/ScriptProgram.h"
#include "scripting/Variable.h"

#include <cstring>
#include <string>

void OwnedText::set(const char* newText)
{
    if (newText == nullptr)
    {
        clear();
        return;
    }
    const size_t n = std::strlen(newText);
    // 127 characters plus the terminator still fit inline; 128 go to the heap.
    if (n < inlineSize)
    {
        // The text may be this object's own; memmove copies it either way.
        std::memmove(small, newText, n + 1);
        // Released only after the copy, because newText may point into this block. With heap
        // empty, get() returns the inline text.
        heap.reset();
    }
    else
    {
        auto copy = std::make_unique<char[]>(n + 1);
        std::memcpy(copy.get(), newText, n + 1);
        heap = std::move(copy);
    }
    length = static_cast<int32_t>(n);
}

UIControl::UIControl(Variable* variable, int index, ScriptProgram* script)
    : variable(variable), index(index), script(script)
{
}

UIControl::~UIControl()
{
    // The module may have been given another meter since, whose link must stay.
    if (meterModule != nullptr && meterModule->meter == this)
        meterModule->meter = nullptr;
    // Iterative, so a menu with very many items cannot exhaust the stack.
    while (valueNames)
        valueNames = std::move(valueNames->next);
}

void UIControl::setMeterModule(Module* module)
{
    if (kind == Waveform)
    {
        // Passing the linked group itself only ends that link: the watched module and the values
        // stay, and no change is announced.
        if (module != nullptr && module == linkedGroup)
        {
            linkedGroup = nullptr;
            return;
        }
        // The zone's sample as the editor draws it: its overview, or its name when it has
        // none; nothing (the empty count) without a sample.
        const auto* zone = dynamic_cast<const Zone*>(module);
        const Sample* sample = zone != nullptr ? zone->sampleRef.sample : nullptr;
        if (sample != nullptr && sample->overview != nullptr)
            values = sample->overview;
        else if (sample != nullptr && sample->name != nullptr)
            values = sample->name;
        else
            values = &valueCount;
    }
    if (meterModule != nullptr)
    {
        if (meterModule->meter == this)
            meterModule->meter = nullptr;
        // Without a module nothing refreshes the levels, so the last reading is wiped.
        if (kind == LevelMeter && meterValues)
            for (int i = 0; i < valueCount; ++i)
                meterValues[i] = 0.0;
    }
    if (module != nullptr)
    {
        // The previous meter detaches through its own call, which also clears its meterModule;
        // otherwise two controls would claim one module.
        if (module->meter != nullptr && module->meter != this)
            module->meter->setMeterModule(nullptr);
        module->meter = this;
    }
    meterModule = module;
    meterUpdated();
}

void UIControl::meterUpdated()
{
    changeCount.fetch_add(1, std::memory_order_relaxed);
    if (script != nullptr && script->environment != nullptr)
        script->environment->controlChanged(script, index + 4);
}

double* UIControl::levelValues(int& count)
{
    if (kind != LevelMeter || !meterValues)
    {
        count = 0;
        return nullptr;
    }
    count = valueCount;
    return meterValues.get();
}

void UIControl::setUnits(int code, const char* newText)
{
    static const char* const names[] = {nullptr, "dB", "Hz", "%", "ms", "oct", "semi"};
    if (code >= 1 && code <= 6)
        units.set(names[code]);
    else
        units.set(newText);
    // Setting the text can move it between inline and heap storage, so the row's pointer is
    // fetched again.
    if (rowUnits != nullptr)
        *rowUnits = units.get();
}

const char* UIControl::getValueStrings()
{
    std::string joined;
    for (const ValueName* n = valueNames.get(); n != nullptr; n = n->next.get())
    {
        // An item without text still adds its separator, which keeps positions aligned: "A", null,
        // "B" reads "A||B|".
        if (n->text.get() != nullptr)
            joined += n->text.get();
        joined += '|';
    }
    joinedNames.set(joined.c_str());
    return joinedNames.get();
}

void UIControl::addValueName(int value, const char* newText)
{
    // Walks the links rather than the nodes, so an empty list needs no special case and items keep
    // their order of addition.
    std::unique_ptr<ValueName>* tail = &valueNames;
    while (*tail)
        tail = &(*tail)->next;
    *tail = std::make_unique<ValueName>();
    (*tail)->value = value;
    (*tail)->text.set(newText);
}

int UIControl::valueNameCount() const
{
    int n = 0;
    for (const ValueName* v = valueNames.get(); v != nullptr; v = v->next.get())
        ++n;
    return n;
}

double UIControl::normalise(int value) const
{
    if (max == min)
        return 0.0;
    // Converting to double first avoids integer overflow on wide ranges. With min -10 and max 10,
    // 5 gives 15 / 20 = 0.75; values outside the range are not clamped.
    return (static_cast<double>(value) - min) / (static_cast<double>(max) - min);
}

void UIControl::updateKnobValue(int value)
{
    normalised = normalise(value);
    meterUpdated();
}

void UIControl::setMeterValueCount(int count)
{
    if (count < 1)
        count = 1;
    // Frees the previous array, so pointers obtained earlier from levelValues become invalid and
    // values must be repointed below.
    meterValues = std::make_unique<double[]>(static_cast<size_t>(count));
    valueCount = count;
    values = meterValues.get();
}
