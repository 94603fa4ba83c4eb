#pragma once

#include "state/Module.h"

#include <cstdint>

// A named, growable array of integers that scripts read and write.
class DataFile : public Module
{
public:
    static constexpr int rowName = 1;
    static constexpr int rowData = 2;
    // Writing far beyond the end would reserve memory in proportion to the index; nothing the
    // scripts keep needs more than this many elements.
    static constexpr int maxLength = 1 << 20;

    explicit DataFile(Module* parent);
    ~DataFile() override;

    void setParameter(int row, ParamValue& value) override;
    // Copies min(n, length) integers: with read from the data into buffer, otherwise from
    // buffer into the data (never beyond the used length). Returns the count copied.
    int access(int32_t* buffer, int n, bool read) noexcept;

    int length() const noexcept { return values[rowData].count; }
    int getCapacity() const noexcept { return capacity; }
    const int32_t* getData() const noexcept { return data; }

private:
    const char* name = nullptr;
    int32_t* data = nullptr;
    int32_t capacity = 0;
};
