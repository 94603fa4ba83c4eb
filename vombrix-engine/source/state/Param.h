#pragma once

#include <cstdint>

// Custom display formatting for rows of display kind 26.
class ParamFormatter
{
public:
    virtual ~ParamFormatter() = default;
    virtual void format(char* out, double value) const = 0;
    virtual double parse(const char* text) const = 0;
};

// One row of a module type's static parameter table. A table is an array of rows ended by a
// row whose name is null. Row 0 is always "Module" (type Text, display kind 2) and its options
// text is the module type name.
struct Param
{
    enum Type : int32_t
    {
        Normalised = 0, // 0..1 mapped onto minimum..maximum by the display law
        Real = 1,       // plain units
        Int = 2,        // integer or choice
        Text = 3,
        ModuleRow = 4,  // a module, or a list of modules when elementCount != 1
    };

    // Mark bits of the flags word.
    static constexpr uint32_t NeedsAudioInit = 0x40000000; // with 0x80000000 on structural lists
    static constexpr uint32_t Structural = 0xC0000000;
    static constexpr uint32_t NeedsLock = 0x20000000;
    static constexpr uint32_t KeyVelRange = 0x10000000;
    static constexpr uint32_t SampleRegion = 0x08000000;
    static constexpr uint32_t ModTargetPlain = 0x00000002;
    static constexpr uint32_t ModSpecial = 0x00000001;

    // Display kinds that are never read from text nor written in compact form.
    static bool isDerivedKind(int kind) { return kind == 2 || kind == 4 || kind == 27; }

    const char* name;
    const char* units;
    double minimum;
    double def;
    double maximum;
    uint32_t flags;       // for display kind 14: the divisor of the value
    int32_t elementCount; // 1 scalar, N > 1 fixed array, 0 variable list
    Type type;
    int32_t displayKind;
    const char* options; // "|"-separated choices; the type name on row 0; default text on text rows
    const ParamFormatter* formatter;

    // Index of the row whose name equals the first `length` characters of `name` (or all of
    // it when it ends earlier); -1 when none.
    static int find(const Param* table, const char* name, int length);

    // Display text of a value (normalised for type-0 rows) into `out`; returns its length.
    // `out` must hold at least ValueTextSize bytes.
    static constexpr int ValueTextSize = 256;
    int valueToString(char* out, double value) const;

    // Label of choice `value` within the options text, or null.
    const char* intToValueString(int value, int& outLength) const;
    // Finds the label equal to the first `length` characters of `text`.
    bool valueStringToInt(int& out, const char* text, int length) const;
    // Parses a displayed text back into the row's value domain.
    double stringToValue(const char* text) const;

    bool isList() const { return type == ModuleRow && elementCount != 1; }
};
