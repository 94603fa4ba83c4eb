#pragma once

#include "scripting/UIControl.h"

#include <cstdint>
#include <memory>

// Every value a script can name: its own variables, the extern variables an instrument shares
// between its scripts, the VM's scratch strings and the variable behind each UI control.
// A variable never moves once created (its data may point at its own storage word), so it is
// neither copied nor moved.
class Variable
{
public:
    enum Type : int32_t
    {
        Integer = 0,
        IntegerArray = 1,
        String = 2,
        StringArray = 3,
    };

    Variable() = default;
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;
    ~Variable();

    // Gives the variable zeroed storage for `size` elements (clamped to the array limit); a
    // string of size 0 is a single string. Storage held before is released.
    void allocArray(int size, bool isString);

    // Writes slot `index` of a string variable; with fromLiteral the text starts behind a
    // source literal's opening quote and runs to its closing quote (a backslash-quote pair
    // yielding a quote). At most 126 characters; a null text stores the empty string.
    void setString(const char* text, int index, bool fromLiteral) const;
    // Slot `index` of a string variable, or null.
    char* getString(int index) const;

    bool isString() const { return type >= String; }
    // Elements an initializer may fill: the element count of an array, 1 for a scalar.
    int capacity() const { return type == IntegerArray || type == StringArray ? count : 1; }
    int32_t* ints() const { return static_cast<int32_t*>(data); }
    int32_t intValue() const { return *ints(); }

    // Discards storage and control and becomes an integer 0 again.
    void reset();

    const char* name = nullptr;
    int32_t nameLength = 0;
    Type type = Integer;
    int32_t count = 0;
    std::unique_ptr<UIControl> control;
    bool isConst = false;
    bool isConstFolded = false;
    bool isPolyphonic = false;
    void* data = &storage;
    union Storage
    {
        int32_t value;
        void* buffer;
        int64_t raw;
    } storage{};

private:
    void releaseBuffer();
};
