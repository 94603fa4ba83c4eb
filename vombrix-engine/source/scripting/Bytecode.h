#pragma once

#include <cstdint>

class Variable;
struct ScriptFunctionEntry;

// Instruction codes of the script VM. The operator codes equal the lexer's token kinds.
namespace op
{
enum : int32_t
{
    Not = 0,
    BitNot = 1,
    Negate = 2,
    Multiply = 3,
    Divide = 4,
    Remainder = 5,
    Add = 6,
    Subtract = 7,
    ShiftLeft = 8,
    ShiftRight = 9,
    Equal = 10,
    Less = 11,
    Greater = 12,
    NotEqual = 13,
    GreaterEqual = 14,
    LessEqual = 15,
    LogicalAnd = 16,
    LogicalOr = 17,
    BitAnd = 18,
    BitOr = 19,
    Concatenate = 20,
    Abs = 21,
    Decrement = 22,
    Increment = 23,
    AllocateArray = 24,
    StoreInitializer = 25,
    StoreConstInitializer = 26,
    EndInitializer = 27,
    Duplicate = 28,
    Pop = 29,
    Jump = 30,
    JumpIfZero = 31,
    Call = 32,
    End = 33,
    PushConstant = 53,
    PushString = 54,
    PushVariable = 55,
    Index = 56,
    Store = 57,
    StoreElement = 58,
};
} // namespace op

// One instruction. Jumps continue at operand.value + 1. A call's operand is the function's
// table row, so the VM knows its signature as well as its handler.
struct Instruction
{
    int32_t opcode = 0;
    union Operand
    {
        int32_t value;
        Variable* variable;
        const ScriptFunctionEntry* function;
        const char* text; // behind a string literal's opening quote, in the program's source
        int64_t raw;
    } operand{};
};
