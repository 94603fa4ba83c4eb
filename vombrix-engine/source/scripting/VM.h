#pragma once

#include "audio/RandomGenerator.h"
#include "scripting/Variable.h"
#include "state/EngineConfig.h"

#include <atomic>
#include <cstdint>

class ScriptEnvironment;
class ScriptProgram;

// The stack machine that runs one script's bytecode. Entry 0 of the stack is never used: the
// first push goes to entry 1, so at most 15 values are on the stack at once.
//
// Built-in handler convention: a handler receives the VM and the stack index s. Its n
// arguments are entries s - n + 1 .. s in argument order. It removes them and, when it has a
// result, leaves it in entry s - n + 1 (a plain integer, or a string in that entry's scratch
// slot), adjusting s. To suspend the callback it sets s to minus the wait in microseconds.
class VM
{
public:
    struct StackEntry
    {
        int32_t value;      // the integer, or a string's first character
        int32_t index;      // the element of `variable` this entry denotes
        Variable* variable; // null for a plain integer
    };

    explicit VM(ScriptProgram* program);
    VM(const VM&) = delete;
    VM& operator=(const VM&) = delete;

    // Runs from instruction pc with an empty stack. Returns 0 when the callback ended, the
    // instruction to resume at when a built-in suspended it (wait = microseconds, at least 1),
    // or -1 on a run-time error (its message in the status text).
    int run(int pc, int& wait);

    // Turns entry i into a string (the decimal text of its value) unless it is one.
    void stringize(int i);
    // Joins the strings of entries i and i + 1 into entry i (at most 126 characters).
    int concatenate(int i);

    bool isString(int i) const { return stack[i].variable != nullptr && stack[i].variable->isString(); }
    // The text of entry i, turned into a string first.
    const char* text(int i);
    // Entry i becomes a plain integer.
    void setInteger(int i, int32_t value) { stack[i] = {value, 0, nullptr}; }
    // Entry i becomes a string held in its scratch slot.
    void setText(int i, const char* text);
    // Removes n arguments and, with a result, leaves the integer 0 in their place.
    void dropArguments(int& s, int n, bool hasResult);
    // Replaces the status text with a run-time error.
    void setError(const char* message);
    // The generator of the script's environment; a VM without one keeps its own.
    RandomGenerator& random();

    ScriptProgram* script = nullptr;
    char* statusText = nullptr;
    ScriptEnvironment* interface = nullptr;
    // Changes of UI controls that call for a ui_control callback, and the count acted on;
    // advanced by parameter setters on other threads.
    std::atomic<int32_t> controlChangeCounter{0};
    std::atomic<int32_t> controlChangeSeen{0};
    StackEntry stack[config::vmStackSize] = {};
    Variable scratch;
    // Jumps a run may take before it fails with "Infinite loop?"; the fuzz target lowers it so
    // that looping inputs do not dominate its time.
    int32_t jumpLimit = config::scriptJumpLimit;
    // The last text written by message/print.
    char messageText[config::scriptStringSlot] = {};
    // The script's own random stream. An instrument's runtime starts it from the script's place
    // whenever audio starts (ScriptEnvironment::random, which keeps the start it saw here); a VM
    // without an environment draws from it as it is.
    RandomGenerator ownRandom;
    uint32_t randomStart = 0;
    bool randomStarted = false;

private:
    void storeInto(Variable* v, int s);
};
