/*
 * Runs a script's instruction array on a stack of 16 entries. The loop in run() reads one
 * instruction at a time and works on the top entries, while the helpers before it turn entries
 * into text, join texts and write variables. An entry that stands for a variable or a text records
 * where that element lives, so its text is fetched when needed, whereas an arithmetic result is a
 * bare integer. Texts made on the stack live in scratch, where entry i owns slot i. A run-time
 * error sets the status text and ends the run with -1.
 */
#include "scripting/VM.h"

#include "scripting/Bytecode.h"
#include "scripting/ScriptArithmetic.h"
#include "scripting/ScriptEnvironment.h"
#include "scripting/ScriptProgram.h"
#include "scripting/ScriptTables.h"
#include "scripting/UIControl.h"
#include "state/Log.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace
{
constexpr int topEntry = config::vmStackSize - 1;

// The cast through signed char gives the same number on every platform: a byte of 0xE9 reads as
// -23 whether plain char is signed or not. Null and empty texts both read as 0.
int32_t firstCharacter(const char* text)
{
    return text != nullptr ? static_cast<int32_t>(static_cast<signed char>(text[0])) : 0;
}

// The value a push or an index reads: the integer element, or a string's first character.
int32_t elementValue(const Variable* v, int index)
{
    if (v->isString())
        return firstCharacter(v->getString(index));
    return v->ints()[index];
}

const char* entryText(const VM::StackEntry& e)
{
    // Integer entries come out as an empty text here, not as digits, so stringize() has to run
    // first where the number itself is wanted.
    const char* t = e.variable != nullptr ? e.variable->getString(e.index) : nullptr;
    return t != nullptr ? t : "";
}
} // namespace

VM::VM(ScriptProgram* program)
    : script(program), statusText(program != nullptr ? program->statusText : nullptr),
      interface(program != nullptr ? program->environment : nullptr)
{
    scratch.allocArray(config::vmStackSize, true);
}

void VM::setError(const char* message)
{
    if (statusText == nullptr)
        return;
    std::strncpy(statusText, message, config::scriptStringSlot - 1);
    statusText[config::scriptStringSlot - 1] = '\0';
}

RandomGenerator& VM::random()
{
    return interface != nullptr ? interface->random(*this) : ownRandom;
}

void VM::stringize(int i)
{
    if (isString(i))
        return;
    char* slot = scratch.getString(i);
    // The longest result, -2147483648, has 11 characters, so the slot has room, and to_chars adds
    // no terminator itself. The value 42 becomes the text 42, and the entry's value turns into 52,
    // the code of its first character.
    auto r = std::to_chars(slot, slot + config::scriptStringMaxChars, stack[i].value);
    *r.ptr = '\0';
    stack[i] = {firstCharacter(slot), i, &scratch};
}

const char* VM::text(int i)
{
    stringize(i);
    return entryText(stack[i]);
}

void VM::setText(int i, const char* newText)
{
    scratch.setString(newText, i, false);
    stack[i] = {firstCharacter(scratch.getString(i)), i, &scratch};
}

int VM::concatenate(int i)
{
    char* dst = scratch.getString(i);
    size_t length;
    // Text already in its own slot is extended in place; anything else is copied there first, so a
    // variable behind entry i keeps its own text.
    if (stack[i].variable == &scratch && stack[i].index == i)
        length = std::strlen(dst);
    else
    {
        const char* src = entryText(stack[i]);
        length = std::min(std::strlen(src), static_cast<size_t>(config::scriptStringMaxChars));
        std::memmove(dst, src, length);
        dst[length] = '\0';
    }
    const char* add = entryText(stack[i + 1]);
    // Excess text is cut: with 120 characters in place there is room for 6, so adding 10 keeps the
    // first 6 and the result has 126.
    const size_t room = config::scriptStringMaxChars - length;
    const size_t n = std::min(std::strlen(add), room);
    std::memmove(dst + length, add, n);
    length += n;
    dst[length] = '\0';
    stack[i] = {firstCharacter(dst), i, &scratch};
    return static_cast<int>(length);
}

// With s at 5 and two arguments, s falls to 3 and the result goes to entry 4, where the first
// argument was. With no arguments a result takes one more entry, which is why the Call case checks
// for room beforehand.
void VM::dropArguments(int& s, int n, bool hasResult)
{
    s -= n;
    if (hasResult)
        setInteger(++s, 0);
}

void VM::storeInto(Variable* v, int s)
{
    if (v->isString())
    {
        v->setString(text(s), 0, false);
        return;
    }
    int32_t& element = v->ints()[0];
    const int32_t value = stack[s].value;
    // Storing the value already held ends here, so a control is refreshed only by a real change.
    if (element == value)
        return;
    element = value;
    if (v->control)
    {
        v->control->normalised = v->control->normalise(value);
        v->control->meterUpdated();
    }
}

int VM::run(int pc, int& wait)
{
    wait = 0;
    if (script == nullptr || pc < 1 || pc >= static_cast<int>(script->code.size()))
    {
        setError("Illegal instruction");
        return -1;
    }
    // The pointer is taken once, so the instruction array must not be resized while a run is under
    // way, built-in handlers included.
    const Instruction* code = script->code.data();
    StackEntry* st = stack;
    // s is the index of the top entry, and 0 means an empty stack. It is local like the jump
    // count, so a run resumed after a wait starts with both at 0.
    int s = 0;
    int jumps = 0;

#define VM_PUSH_CHECK()                                                                                      \
    if (s >= topEntry)                                                                                       \
    {                                                                                                        \
        setError("Stack overflow");                                                                          \
        return -1;                                                                                           \
    }
// The left operand lies below the right one, so pushing 2 and then 7 makes Less give 1. The result
// replaces the left operand as a plain integer, and the break inside the macro ends the case. A
// text operand takes part with its first character.
#define VM_BINARY(expr)                                                                                      \
    {                                                                                                        \
        const int32_t a = st[s - 1].value;                                                                   \
        const int32_t b = st[s].value;                                                                       \
        st[s - 1] = {(expr), 0, nullptr};                                                                    \
        --s;                                                                                                 \
        break;                                                                                               \
    }
// Each jump taken counts, forward or back. The loop's own ++pc still follows, so an operand of 9
// continues at instruction 10.
#define VM_JUMP()                                                                                            \
    if (++jumps >= jumpLimit)                                                                  \
    {                                                                                                        \
        setError("Infinite loop?");                                                                          \
        return -1;                                                                                           \
    }                                                                                                        \
    pc = in.operand.value;

    for (;; ++pc)
    {
        // The compiler emits balanced code; the fuzz build checks that it does.
        assert(s >= 0 && s <= topEntry);
        const Instruction& in = code[pc];
        switch (in.opcode)
        {
        case op::Not:
            st[s] = {st[s].value == 0 ? 1 : 0, 0, nullptr};
            break;
        case op::BitNot:
            st[s] = {~st[s].value, 0, nullptr};
            break;
        case op::Negate:
            st[s] = {scriptmath::negate(st[s].value), 0, nullptr};
            break;
        case op::Abs:
            st[s] = {scriptmath::absolute(st[s].value), 0, nullptr};
            break;
        case op::Multiply:
            VM_BINARY(scriptmath::multiply(a, b))
        case op::Divide:
            VM_BINARY(scriptmath::divide(a, b))
        case op::Remainder:
            VM_BINARY(scriptmath::remainder(a, b))
        case op::Add:
            VM_BINARY(scriptmath::add(a, b))
        case op::Subtract:
            VM_BINARY(scriptmath::subtract(a, b))
        case op::ShiftLeft:
            VM_BINARY(scriptmath::shiftLeft(a, b))
        case op::ShiftRight:
            VM_BINARY(scriptmath::shiftRight(a, b))
        case op::Equal:
            VM_BINARY(a == b ? 1 : 0)
        case op::Less:
            VM_BINARY(a < b ? 1 : 0)
        case op::Greater:
            VM_BINARY(a > b ? 1 : 0)
        case op::NotEqual:
            VM_BINARY(a != b ? 1 : 0)
        case op::GreaterEqual:
            VM_BINARY(a >= b ? 1 : 0)
        case op::LessEqual:
            VM_BINARY(a <= b ? 1 : 0)
        case op::LogicalAnd:
            VM_BINARY(a != 0 && b != 0 ? 1 : 0)
        case op::LogicalOr:
            VM_BINARY(a != 0 || b != 0 ? 1 : 0)
        case op::BitAnd:
            VM_BINARY(a & b)
        case op::BitOr:
            VM_BINARY(a | b)
        case op::Concatenate:
            // Both entries must be text first, since concatenate() would read an integer as empty.
            // The integer 12 and the text ab give 12ab.
            stringize(s);
            stringize(s - 1);
            concatenate(s - 1);
            --s;
            break;
        case op::Decrement:
        case op::Increment:
        {
            Variable* v = in.operand.variable;
            if (!v->isString())
                v->ints()[0] = scriptmath::add(v->ints()[0], in.opcode == op::Increment ? 1 : -1);
            break;
        }
        case op::AllocateArray:
        {
            Variable* v = in.operand.variable;
            if (st[s].value < 0 || st[s].value > config::scriptMaxArraySize)
            {
                char line[96];
                std::snprintf(line, sizeof line, "Array size %d is outside 0 to %d; the array holds %d",
                              st[s].value, config::scriptMaxArraySize,
                              st[s].value < 0 ? 0 : config::scriptMaxArraySize);
                debugText(line);
            }
            // The requested size is clamped, so -5 gives an empty array. isString() is read before
            // the call replaces the type, so a string variable stays one.
            v->allocArray(std::clamp(st[s].value, 0, config::scriptMaxArraySize), v->isString());
            --s;
            break;
        }
        case op::StoreInitializer:
        case op::StoreConstInitializer:
        {
            const bool fromStack = in.opcode == op::StoreInitializer;
            // The entry of the variable being filled stays on the stack between values, and its
            // index is the next element to write. It lies under a value taken from the stack, but
            // on top when the value comes with the instruction.
            StackEntry& target = st[fromStack ? s - 1 : s];
            Variable* v = target.variable;
            if (v != nullptr)
            {
                if (target.index >= v->capacity())
                {
                    setError("Too many intializers");
                    return -1;
                }
                if (v->isString())
                {
                    // An integer fills nothing in a string variable; the fill index moves on.
                    if (fromStack && isString(s))
                        v->setString(text(s), target.index, false);
                }
                else
                    v->ints()[target.index] = fromStack ? st[s].value : in.operand.value;
                ++target.index;
            }
            if (fromStack)
                --s;
            break;
        }
        case op::EndInitializer:
        {
            const StackEntry& target = st[s];
            Variable* v = target.variable;
            if (v != nullptr && !v->isString())
            {
                // The last value given fills the rest: five elements initialized with 3 and 8
                // become 3, 8, 8, 8, 8. Without a value there is nothing to repeat.
                if (v->type == Variable::IntegerArray && target.index > 0)
                    std::fill(v->ints() + target.index, v->ints() + std::max(v->count, target.index),
                              v->ints()[target.index - 1]);
                if (v->control)
                    v->control->defaultValue = v->ints()[0];
            }
            --s;
            break;
        }
        // The copy carries the value alone, so duplicating a text entry gives the code of its
        // first character.
        case op::Duplicate:
            VM_PUSH_CHECK()
            st[s + 1] = {st[s].value, 0, nullptr};
            ++s;
            break;
        case op::Pop:
            --s;
            break;
        case op::Jump:
            VM_JUMP()
            break;
        case op::JumpIfZero:
            if (st[s--].value == 0)
            {
                VM_JUMP()
            }
            break;
        case op::Call:
        {
            const ScriptFunctionEntry* f = in.operand.function;
            // A built-in without arguments pushes its result: it needs a free entry too.
            if (f->signature[0] != '-' && f->signature[1] == '\0')
            {
                VM_PUSH_CHECK()
            }
            // Every handler reads its arguments below the top without looking: code that leaves
            // fewer values than the signature names must never reach it.
            if (s < f->argumentCount())
            {
                setError("Stack underflow");
                return -1;
            }
            f->handler(*this, s);
            // A handler that asks for 5000 microseconds sets s to -5000. Execution resumes behind
            // the call, and values left below its arguments are lost, since the next run starts
            // with an empty stack.
            if (s < 0)
            {
                wait = -s;
                return pc + 1;
            }
            break;
        }
        case op::End:
            return 0;
        case op::PushConstant:
            VM_PUSH_CHECK()
            st[++s] = {in.operand.value, 0, nullptr};
            break;
        case op::PushString:
        {
            VM_PUSH_CHECK()
            ++s;
            scratch.setString(in.operand.text, s, true);
            st[s] = {firstCharacter(scratch.getString(s)), s, &scratch};
            break;
        }
        case op::PushVariable:
        {
            VM_PUSH_CHECK()
            Variable* v = in.operand.variable;
            // The entry keeps the link to the variable, so a string is not copied, and a later
            // read sees the text the variable holds by then.
            st[++s] = {elementValue(v, 0), 0, v};
            break;
        }
        case op::Index:
        {
            Variable* v = in.operand.variable;
            const int32_t i = st[s].value;
            // An index outside the array gives a plain integer 0 instead of an error, for strings
            // too. A scalar has count 0, so indexing one gives 0 as well.
            if (i >= 0 && i < v->count)
                st[s] = {elementValue(v, i), i, v};
            else
                st[s] = {0, 0, nullptr};
            break;
        }
        case op::Store:
            storeInto(in.operand.variable, s);
            --s;
            break;
        case op::StoreElement:
        {
            Variable* v = in.operand.variable;
            const int32_t i = st[s - 1].value;
            // A write outside the array is dropped, but index and value are still popped below.
            if (i >= 0 && i < v->count)
            {
                if (v->isString())
                    v->setString(text(s), i, false);
                else
                {
                    v->ints()[i] = st[s].value;
                    if (v->control)
                        v->control->meterUpdated();
                }
            }
            s -= 2;
            break;
        }
        default:
            setError("Illegal instruction");
            return -1;
        }
    }
#undef VM_PUSH_CHECK
#undef VM_BINARY
#undef VM_JUMP
}
