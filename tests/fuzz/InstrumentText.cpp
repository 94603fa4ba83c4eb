// Feeds arbitrary bytes to the instrument text reader; whatever it accepts must write, read back
// and write again to the same text.
#include "state/InstrumentText.h"
#include "FuzzSeeds.h"
#include "state/Log.h"
#include "state/Module.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}
} // namespace

// Deep nesting, which once ran the reader out of stack: groups inside zones, an instrument
// inside its own rows, and an unknown row holding deep blocks and arrays.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setLogSink([](const char*) {});
    constexpr int levels = 20000;
    fuzzseeds::addGeneratedSeeds(
        *argc, *argv,
        {repeated("{'Module''Group''Zones'[", levels) + repeated("]}", levels),
         "{'Module''Instrument''Groups'[" +
             repeated("{'Module''Group''Filters'[{'Module''FilterLP6'}]'Zones'[", 100) + repeated("]}", 100) +
             "]}",
         "{'Module''Instrument''Future'" + repeated("{'a'[", levels) + repeated("]}", levels) +
             "'Name''n'}"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size); // NUL-terminated copy
    std::unique_ptr<Module> module(deserialize(text.c_str(), nullptr));
    if (!module)
        return 0;
    for (bool full : {false, true})
    {
        int length = 0;
        std::unique_ptr<char[]> first(serialize(module.get(), length, full));
        std::unique_ptr<Module> again(deserialize(first.get(), nullptr));
        if (!again)
            std::abort(); // the writer produced a text the reader refuses
        int length2 = 0;
        std::unique_ptr<char[]> second(serialize(again.get(), length2, full));
        if (length != length2 || std::memcmp(first.get(), second.get(), size_t(length)) != 0)
            std::abort();
    }
    return 0;
}
