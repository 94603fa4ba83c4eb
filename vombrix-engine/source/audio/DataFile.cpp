/*
 * Stores an integer array that grows on demand as elements are written one at a time, while access
 * copies blocks within the length reached so far. The array is owned here and mirrored as pointer
 * and count in the data row's value, from which length is read, so the two must change together.
 */
#include "audio/DataFile.h"

#include "audio/RowValues.h"
#include "state/Log.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cstring>

namespace
{
// clang-format off
const Param dataFileRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "DataFile", nullptr},
    {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, nullptr, nullptr},
    {"Data", nullptr, -1e9, 0, 1e9, 0, 0, Param::Int, 0, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<DataFile> reg("DataFile");
} // namespace

DataFile::DataFile(Module* parent) : Module(parent)
{
    void* const storage[] = {&typeName, &name, nullptr};
    initParams(dataFileRows, storage, true);
    values[rowData].data = nullptr;
    values[rowData].count = 0;
}

DataFile::~DataFile()
{
    // The base destructor runs after this body, so the row must not still point at the freed
    // array.
    values[rowData].data = nullptr;
    values[rowData].count = 0;
    delete[] data;
}

void DataFile::setParameter(int row, ParamValue& value)
{
    if (row != rowData)
    {
        RowValues::storeClamped(*this, row, value);
        return;
    }
    if (value.data == nullptr)
        return;
    // For this row count carries the element's index, and data points to the one integer to store.
    const int index = value.count;
    if (index < 0 || index >= maxLength)
    {
        debugText("Data file index out of range");
        return;
    }
    int used = values[rowData].count;
    if (index >= used)
    {
        if (index >= capacity)
        {
            int newCapacity = capacity;
            // Capacity grows by half: an empty array written at index 200 goes through 128 and 192
            // to 288.
            while (index >= newCapacity)
                newCapacity = newCapacity == 0 ? 128 : newCapacity + newCapacity / 2;
            auto* grown = new int32_t[newCapacity]();
            if (used > 0)
                std::memcpy(grown, data, sizeof(int32_t) * static_cast<size_t>(used));
            delete[] data;
            data = grown;
            capacity = newCapacity;
        }
        // Writing index 5 with 2 elements in use zeroes 2 to 5 first, so skipped elements read as
        // 0.
        std::fill(data + used, data + index + 1, 0);
        used = index + 1;
        values[rowData].data = data;
        values[rowData].count = used;
    }
    int32_t v = *static_cast<const int32_t*>(value.data);
    v = std::clamp(v, -1000000000, 1000000000);
    data[index] = v;
}

int DataFile::access(int32_t* buffer, int n, bool read) noexcept
{
    const int count = std::min(n, length());
    if (count <= 0 || buffer == nullptr)
        return 0;
    if (read)
        std::memcpy(buffer, data, sizeof(int32_t) * static_cast<size_t>(count));
    else
        std::memcpy(data, buffer, sizeof(int32_t) * static_cast<size_t>(count));
    return count;
}
