#pragma once

#include "state/Param.h"

#include <cstdint>

class Module;

// A value reference. Inside a module's value array `data` addresses the row's storage and
// `count` is the current element count; handed to setParameter, `data` addresses the new value
// (double for types 0 and 1, int32 for type 2, const char* for type 3, Module* for type 4 or
// null for no module) and `count` is the element index.
struct ParamValue
{
    void* data = nullptr;
    int32_t count = 0;
};

// A watcher attached to at most one module.
class ModuleMeter
{
public:
    virtual ~ModuleMeter() = default;
    virtual void setMeterModule(Module* module) = 0;
    virtual void meterUpdated() = 0;
    // The level values a level meter shows, which the watched module writes on the audio thread
    // (an effect bus its peaks, a dynamics effect its gain reduction); null when it shows none.
    virtual double* levelValues(int& count)
    {
        count = 0;
        return nullptr;
    }
    // Shows one value (a play position, a wave position) as the first of the watcher's values;
    // a watcher that shows none keeps nothing. A plain store, made on the audio thread.
    void setValue(double value) noexcept
    {
        int count = 0;
        if (double* values = levelValues(count); values != nullptr && count > 0)
            values[0] = value;
    }
};

// Every element of an instrument. A module owns one value slot per row of its static table;
// children hang in module-list rows, so the instrument is one tree of modules.
class Module
{
public:
    explicit Module(Module* parent) : parent(parent) {}
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    virtual ParamValue* getParameterValues() { return values; }
    // Base behaviour: stores the value into the row's storage. Subclasses call it first and then
    // react; list rows are handled by the subclass through ModuleList.
    virtual void setParameter(int row, ParamValue& value);
    virtual ~Module();

    // Whether a module read from text may join the module list of `row`. Lists that hold one
    // family of modules refuse the others.
    virtual bool acceptsChild(int row, const Module& child) const;

    // Binds `table`; storage[r] names the member that holds row r (null for list rows, whose
    // value is published by their ModuleList). Fills every element with the row's default and,
    // with applyDefaults, passes each scalar row of type 0, 1 or 2 through setParameter once.
    void initParams(const Param* table, void* const* storage, bool applyDefaults);

    const Param* getParameterList() const { return table; }
    static void destruct(Module* module) { delete module; }

    int rowCount() const { return rows; }
    const char* getTypeName() const { return typeName; }

    // Convenience access for code that knows the row's type.
    double getDouble(int row, int element = 0) const;
    int getInt(int row, int element = 0) const;
    const char* getText(int row, int element = 0) const;
    void setDouble(int row, double v, int element = 0);
    void setInt(int row, int v, int element = 0);
    void setText(int row, const char* text, int element = 0);

    Module* parent = nullptr;
    int changeCounter = 0;
    ModuleMeter* meter = nullptr;

protected:
    int rows = 0;
    const Param* table = nullptr;
    ParamValue* values = nullptr;
    const char* typeName = nullptr;
};

// The child list behind a module-list row. Owns its children.
class ModuleList
{
public:
    ModuleList() = default;
    ModuleList(const ModuleList&) = delete;
    ModuleList& operator=(const ModuleList&) = delete;
    ~ModuleList();

    void init(ParamValue& rowValue);
    // With a module: inserts it at index (0..count; clamped to the end) and returns null.
    // With null: removes entry index (0..count-1) and returns it; the caller deletes it.
    Module* insertDelete(int index, Module* module);
    // Stores the module at index (growing the list with nulls as needed) and returns the module
    // that was there, which the caller deletes.
    Module* replace(int index, Module* module);

    int size() const { return value ? value->count : 0; }
    Module* operator[](int index) const { return items[index]; }
    Module* const* begin() const { return items; }
    Module* const* end() const { return items + size(); }

private:
    // Makes room for at least `needed` entries, keeping the current ones.
    void reserve(int needed);

    Module** items = nullptr;
    // Entries the storage holds room for. It grows by half again when full, so a text that
    // appends its children one by one reads in time proportional to their number.
    int capacity = 0;
    ParamValue* value = nullptr;
};
