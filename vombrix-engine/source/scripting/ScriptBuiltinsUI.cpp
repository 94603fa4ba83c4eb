// The declaration built-ins of UI controls: each receives the declared variable first, then
// the numbers of its signature, and sets the control's kind, style and range.
#include "scripting/ScriptBuiltins.h"

#include "scripting/ScriptBuiltinsSupport.h"
#include "scripting/ScriptInterface.h"
#include "scripting/UIControl.h"

#include <cmath>
#include <cstdint>

namespace
{
// The lowest 32-bit integer has no positive counterpart, and negating it would overflow, so it
// maps to the highest one.
int32_t magnitude(int32_t v)
{
    return v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v);
}

// The control behind a declaration's variable argument, or null.
UIControl* declaredControl(VM& vm, int entry)
{
    Variable* v = vm.stack[entry].variable;
    return v != nullptr ? v->control.get() : nullptr;
}

void setVariableValue(UIControl* c, int32_t value)
{
    // Writes element 0 only, so for an array variable the other elements keep their values. String
    // variables are skipped because they have no integers to set.
    if (c->variable != nullptr && !c->variable->isString())
        c->variable->ints()[0] = value;
}

// The default a range implies: its lower end when the range lies wholly above or below 0.
void applyRangeDefault(UIControl* c)
{
    // A range of 10 to 50 defaults to 10, -50 to -10 defaults to -50, and -20 to 20 defaults to 0.
    // min and max must be set before this runs.
    c->defaultValue = c->min > 0 || c->max < 0 ? c->min : 0;
    setVariableValue(c, c->defaultValue);
}

// Takes the declaration's variable and `numbers` arguments; returns the first number's entry.
UIControl* take(VM& vm, int& s, int numbers, int& first)
{
    // With s at 6 and three numbers, the numbers start at 4, the variable is at 3 and s drops to
    // 2. The entries stay readable after s has moved, so callers must read them before anything is
    // pushed. With no numbers, first lies beyond the arguments and must not be used.
    first = s - numbers + 1;
    UIControl* c = declaredControl(vm, s - numbers);
    s -= numbers + 1;
    return c;
}

void declare(VM& vm, int& s, int numbers, int kind, int style)
{
    int first;
    if (UIControl* c = take(vm, s, numbers, first))
    {
        c->kind = kind;
        c->style = style;
    }
}
} // namespace

void builtinUiButton(VM& vm, int& s)
{
    declare(vm, s, 0, UIControl::Button, 1);
}

void builtinUiSwitch(VM& vm, int& s)
{
    declare(vm, s, 0, UIControl::Button, 8);
}

void builtinUiMenu(VM& vm, int& s)
{
    declare(vm, s, 0, UIControl::Menu, 6);
}

void builtinUiTextEdit(VM& vm, int& s)
{
    int first;
    if (UIControl* c = take(vm, s, 0, first))
    {
        c->kind = UIControl::TextEdit;
        c->style = 11;
        // Clears one bit and keeps the others, unlike the label and meter declarations, which
        // replace the whole value.
        c->setBy &= ~32;
    }
}

void builtinUiLabel(VM& vm, int& s)
{
    int first;
    if (UIControl* c = take(vm, s, 2, first))
    {
        c->kind = UIControl::Label;
        c->style = 2;
        c->setBy = 8;
    }
}

void builtinUiLevelMeter(VM& vm, int& s)
{
    int first;
    if (UIControl* c = take(vm, s, 0, first))
    {
        c->kind = UIControl::LevelMeter;
        c->style = 5;
        c->setBy = 8;
        // The meter gets one value per element of the declared variable, so an array of 8 gives 8,
        // and one value if the control has no variable.
        c->setMeterValueCount(c->variable != nullptr ? c->variable->count : 1);
    }
}

namespace
{
// The controls declared this way are all of kind Knob and are told apart by style. take has
// already dropped the arguments when the null check returns, so the stack stays balanced even
// without a control.
void rangeControl(VM& vm, int& s, int numbers, int style, bool withRatio, bool displayOnly)
{
    int first;
    UIControl* c = take(vm, s, numbers, first);
    if (c == nullptr)
        return;
    c->kind = UIControl::Knob;
    c->style = style;
    c->min = vm.stack[first].value;
    c->max = vm.stack[first + 1].value;
    if (withRatio)
        c->ratio = vm.stack[first + 2].value;
    if (displayOnly)
        c->setBy = 8;
    applyRangeDefault(c);
}
} // namespace

void builtinUiKnob(VM& vm, int& s)
{
    rangeControl(vm, s, 3, 3, true, false);
}

void builtinUiSlider(VM& vm, int& s)
{
    rangeControl(vm, s, 2, 7, false, false);
}

void builtinUiValueEdit(VM& vm, int& s)
{
    rangeControl(vm, s, 3, 10, true, false);
}

void builtinUiDisplay(VM& vm, int& s)
{
    rangeControl(vm, s, 3, 2, true, true);
}

void builtinUiTable(VM& vm, int& s)
{
    int first;
    if (UIControl* c = take(vm, s, 3, first))
    {
        // Shares the knob's kind and range but skips applyRangeDefault, which would write into
        // element 0 of the table's variable.
        c->kind = UIControl::Knob;
        c->style = 9;
        c->min = vm.stack[first].value;
        c->max = vm.stack[first + 1].value;
        c->ratio = vm.stack[first + 2].value;
    }
}

void builtinPropDecibels(VM& vm, int& s)
{
    int first;
    if (UIControl* c = take(vm, s, 2, first))
    {
        const int32_t top = vm.stack[first].value;
        const int32_t level = vm.stack[first + 1].value;
        c->kind = UIControl::Decibels;
        c->min = 0;
        c->max = top;
        c->ratio = level;
        // The default falls exponentially from the top as level grows: level 0 gives the top
        // itself, and a top of 1000 with level 18 gives about 501.2, stored as 501. Adding 0.5
        // before truncating rounds a positive result to the nearest integer. A negative level
        // gives 0.
        c->defaultValue =
            level >= 0 ? static_cast<int32_t>(std::trunc(top * std::exp(-0.0383764 * level) + 0.5)) : 0;
        setVariableValue(c, c->defaultValue);
        c->setUnits(1, nullptr);
    }
}

void builtinPropExp(VM& vm, int& s)
{
    int first;
    if (UIControl* c = take(vm, s, 3, first))
    {
        c->kind = UIControl::Exponential;
        c->style = 3;
        // Only the upper end is declared, so min and the default stay as the control already had
        // them, and the variable is set to that default.
        c->max = vm.stack[first].value;
        c->curve1 = vm.stack[first + 1].value;
        c->curve2 = magnitude(vm.stack[first + 2].value);
        setVariableValue(c, c->defaultValue);
    }
}

void builtinPropSquared(VM& vm, int& s)
{
    int first;
    if (UIControl* c = take(vm, s, 4, first))
    {
        c->kind = UIControl::Squared;
        c->style = 3;
        c->min = vm.stack[first].value;
        c->max = vm.stack[first + 1].value;
        c->curve1 = vm.stack[first + 2].value;
        // Only the size of the last number counts: -40 and 40 give the same curve.
        c->curve2 = magnitude(vm.stack[first + 3].value);
        applyRangeDefault(c);
    }
}

void builtinUiWaveform(VM& vm, int& s)
{
    int first;
    if (UIControl* c = take(vm, s, 2, first))
    {
        c->kind = UIControl::Waveform;
        c->style = 12;
        c->setBy = 8;
        // values points at a member of the control itself, so it is valid only as long as the
        // control exists.
        c->values = &c->valueCount;
    }
}

// The group link goes through the instrument's runtime, which drops an earlier link first.
void builtinPropWaveform(VM& vm, int& s)
{
    int first;
    // The variable is fetched before take lowers s, because attach_waveform needs the variable and
    // take returns only its control. The single number is on top, so the variable lies one entry
    // below.
    Variable* v = vm.stack[s - 1].variable;
    if (UIControl* c = take(vm, s, 1, first))
    {
        c->kind = UIControl::Waveform;
        c->style = 12;
        c->setBy = 8;
        c->values = &c->valueCount;
        if (ScriptInterface* r = builtins::runtimeOf(vm))
            r->attach_waveform(v, vm.stack[first].value);
        else
            c->linkedGroup = nullptr;
    }
}
