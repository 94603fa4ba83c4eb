/*
 * Binds a static table of row descriptions to the storage a module supplies, fills that storage
 * with defaults, and then routes writes through one typed setter. Each row has a value entry
 * holding a data pointer and a count; the destructor, getters and setters all work through these
 * entries, so initParams has to run before a row can be used. The convenience setters pack their
 * argument into the row's own type and pass it to setParameter. Variable lists of child modules
 * keep their own growing array and publish its pointer and length in the row's entry.
 */
#include "state/Module.h"

#include "state/StringUtils.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
// Text values start out pointing at the row's static default text, which must never be freed.
void freeText(const Param& row, char* text)
{
    // Ownership is told by pointer identity, not by content: a separate copy with the same
    // characters as the default is still freed.
    if (text != nullptr && text != row.options)
        delete[] text;
}
} // namespace

Module::~Module()
{
    if (meter != nullptr)
        meter->setMeterModule(nullptr);
    if (values != nullptr)
    {
        for (int r = 0; r < rows; ++r)
        {
            const Param& row = table[r];
            // Row 0 holds the type name, which setParameter refuses to replace, so there is never
            // a copy to free there.
            if (row.type != Param::Text || r == 0 || values[r].data == nullptr)
                continue;
            auto** texts = static_cast<char**>(values[r].data);
            // An elementCount of 0 marks a variable row, whose current length is in the value
            // entry instead of the table.
            const int n = row.elementCount == 0 ? values[r].count : row.elementCount;
            for (int i = 0; i < n; ++i)
            {
                freeText(row, texts[i]);
                texts[i] = nullptr;
            }
        }
    }
    delete[] values;
}

bool Module::acceptsChild(int, const Module&) const
{
    return true;
}

// The table ends at the first row with a null name. Without storage the rows still exist but have
// null data, so setParameter ignores them.
void Module::initParams(const Param* newTable, void* const* storage, bool applyDefaults)
{
    table = newTable;
    rows = 0;
    while (table != nullptr && table[rows].name != nullptr)
        ++rows;
    delete[] values;
    // At least one entry is allocated, so values is non-null even for an empty table.
    values = new ParamValue[rows > 0 ? rows : 1];
    for (int r = 0; r < rows; ++r)
    {
        const Param& row = table[r];
        values[r].data = storage ? storage[r] : nullptr;
        values[r].count = row.elementCount;
        if (values[r].data == nullptr)
            continue;
        const int n = row.elementCount; // variable lists start empty
        for (int i = 0; i < n; ++i)
        {
            switch (row.type)
            {
            case Param::Normalised:
            case Param::Real:
                static_cast<double*>(values[r].data)[i] = row.def;
                break;
            case Param::Int:
                static_cast<int32_t*>(values[r].data)[i] = int32_t(row.def);
                break;
            case Param::Text:
                static_cast<const char**>(values[r].data)[i] = row.options;
                break;
            case Param::ModuleRow:
                static_cast<Module**>(values[r].data)[i] = nullptr;
                break;
            }
        }
    }
    typeName = rows > 0 && values[0].data ? *static_cast<const char**>(values[0].data)
                                          : (rows > 0 ? table[0].options : nullptr);
    if (!applyDefaults)
        return;
    for (int r = 0; r < rows; ++r)
    {
        const Param& row = table[r];
        if (row.elementCount != 1 || row.type > Param::Int || values[r].data == nullptr)
            continue;
        // The value points at the row's own storage, so the numeric cases in setParameter find
        // nothing to store and the default stays as written above.
        ParamValue v{values[r].data, 0};
        setParameter(r, v);
    }
}

// On input, value.count is the element index, not a length; single-element rows ignore it. With an
// elementCount of 4, indexes 0 to 3 are accepted and others are dropped silently.
void Module::setParameter(int row, ParamValue& value)
{
    if (row < 0 || row >= rows)
        return;
    const Param& p = table[row];
    ParamValue& slot = values[row];
    if (slot.data == nullptr)
        return;
    const int index = p.elementCount == 1 ? 0 : value.count;
    // Fixed arrays are bounded by their size; variable rows keep their own capacity, so their
    // owners store the elements themselves.
    if (index < 0 || (p.elementCount != 1 && index >= p.elementCount))
        return;
    switch (p.type)
    {
    // A number is stored as one word: the host's views read it on their own threads while the
    // thread that renders (or a writer) sets it.
    case Param::Normalised:
    case Param::Real:
        // Storing is skipped only when source and target are the same element. If value.data is
        // the row's own storage and the index is 3, element 0 is copied into element 3.
        if (value.data != slot.data || index != 0)
            std::atomic_ref<double>(static_cast<double*>(slot.data)[index])
                .store(*static_cast<const double*>(value.data), std::memory_order_relaxed);
        break;
    case Param::Int:
        if (value.data != slot.data || index != 0)
            std::atomic_ref<int32_t>(static_cast<int32_t*>(slot.data)[index])
                .store(*static_cast<const int32_t*>(value.data), std::memory_order_relaxed);
        break;
    case Param::Text:
    {
        if (row == 0)
            return; // the type name never changes
        auto** texts = static_cast<char**>(slot.data);
        const char* incoming = value.data ? *static_cast<const char* const*>(value.data) : nullptr;
        if (incoming == texts[index])
            return;
        // Copy before freeing: the incoming text may point into the string being replaced.
        char* copy = StringUtils::copy(incoming);
        freeText(p, texts[index]);
        texts[index] = copy;
        break;
    }
    case Param::ModuleRow:
        // Here value.data is the module pointer itself, whereas a text row expects a pointer to
        // the text pointer. The module previously in the row is not deleted.
        if (p.elementCount == 1)
            static_cast<Module**>(slot.data)[0] = value.data ? static_cast<Module*>(value.data) : nullptr;
        break;
    }
}

// The getters check nothing: the row must exist, have storage and be of the matching type, and the
// element must be in range.
double Module::getDouble(int row, int element) const
{
    return static_cast<const double*>(values[row].data)[element];
}

int Module::getInt(int row, int element) const
{
    return static_cast<const int32_t*>(values[row].data)[element];
}

const char* Module::getText(int row, int element) const
{
    return static_cast<const char* const*>(values[row].data)[element];
}

namespace
{
// Room for a value of any row type, so a convenience setter can hand over the row's own type.
union ValueSlot
{
    double real;
    int32_t integer;
    const char* text;
};
} // namespace

// Converts to the row's type first, because setParameter reads the slot by that type: 2.7 sent to
// an Int row is stored as 2.
void Module::setDouble(int row, double v, int element)
{
    // The range check is needed here because the table is read before setParameter makes its own
    // check.
    if (row < 0 || row >= rows)
        return;
    ValueSlot slot{};
    if (table[row].type == Param::Int)
        slot.integer = int32_t(v);
    else
        slot.real = v;
    ParamValue pv{&slot, element};
    setParameter(row, pv);
}

void Module::setInt(int row, int v, int element)
{
    if (row < 0 || row >= rows)
        return;
    ValueSlot slot{};
    if (table[row].type == Param::Normalised || table[row].type == Param::Real)
        slot.real = v;
    else
        slot.integer = v;
    ParamValue pv{&slot, element};
    setParameter(row, pv);
}

void Module::setText(int row, const char* text, int element)
{
    ValueSlot slot{};
    slot.text = text;
    ParamValue pv{&slot, element};
    setParameter(row, pv);
}

// Deletes the modules still in the list. The row entry given to init must still be alive, since it
// is cleared here.
ModuleList::~ModuleList()
{
    const int n = size();
    for (int i = 0; i < n; ++i)
        delete items[i];
    delete[] items;
    if (value != nullptr)
    {
        value->data = nullptr;
        value->count = 0;
    }
}

void ModuleList::init(ParamValue& rowValue)
{
    value = &rowValue;
    value->data = items;
    value->count = 0;
}

// Needs init first, as the element count lives only in the row entry. Capacity grows by half plus
// 4: from 0 to 4, then to 10 when a fifth element arrives.
void ModuleList::reserve(int needed)
{
    if (needed <= capacity)
        return;
    const int grownCapacity = std::max(needed, capacity + capacity / 2 + 4);
    auto** grown = new Module*[static_cast<size_t>(grownCapacity)];
    const int count = value->count;
    std::copy(items, items + count, grown);
    Module** old = items;
    items = grown;
    capacity = grownCapacity;
    // The row entry is pointed at the new array before the old one is deleted, so it never refers
    // to freed memory.
    value->data = items;
    delete[] old;
}

// A non-null module is inserted at the clamped index and null is returned, as the list now owns
// it; without init it comes straight back to the caller. A null module removes the element at
// index and returns it for the caller to own, or null if the index is out of range.
Module* ModuleList::insertDelete(int index, Module* module)
{
    if (value == nullptr)
        return module;
    const int count = value->count;
    if (module != nullptr)
    {
        if (index < 0)
            index = 0;
        if (index > count)
            index = count;
        reserve(count + 1);
        // Copies from the end because the ranges overlap: inserting X at 1 into A, B, C gives A,
        // X, B, C.
        std::copy_backward(items + index, items + count, items + count + 1);
        items[index] = module;
        value->count = count + 1;
        return nullptr;
    }
    if (index < 0 || index >= count)
        return nullptr;
    Module* removed = items[index];
    for (int i = index; i + 1 < count; ++i)
        items[i] = items[i + 1];
    value->count = count - 1;
    return removed;
}

// Returns the module that was in the slot, now the caller's to free, or the argument itself if it
// could not be placed. Unlike insertDelete, a null module empties the slot without shifting the
// others.
Module* ModuleList::replace(int index, Module* module)
{
    if (value == nullptr || index < 0)
        return module;
    const int count = value->count;
    if (index >= count)
    {
        reserve(index + 1);
        // Slots skipped over become null: with 2 elements and index 4, slots 2 to 4 are cleared
        // and the count becomes 5. Code walking the list must therefore expect null entries.
        std::fill(items + count, items + index + 1, nullptr);
        value->count = index + 1;
    }
    Module* previous = items[index];
    items[index] = module;
    return previous;
}
