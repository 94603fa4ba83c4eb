#pragma once

#include "os/File.h"

#include <algorithm>
#include <cstring>
#include <string>

// A File over bytes in memory: sample files that arrive in memory (and the tests and fuzz
// targets) go through the same readers as files on disk.
class MemoryFile : public File
{
public:
    explicit MemoryFile(std::string content) : data(std::move(content)) {}

    int32_t bytes() const override
    {
        return data.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(data.size());
    }
    int32_t position() const override { return pos; }
    bool seek(int32_t offset) override
    {
        if (offset < 0 || offset > bytes())
            return false;
        pos = offset;
        return true;
    }
    bool read(void* destination, int32_t n) override
    {
        if (n < 0)
            return false;
        const int64_t start = pos;
        pos = static_cast<int32_t>(std::min<int64_t>(start + n, 0x7FFFFFFF));
        if (start + n > bytes())
            return false;
        std::memcpy(destination, data.data() + start, static_cast<size_t>(n));
        return true;
    }

private:
    std::string data;
    int32_t pos = 0;
};
