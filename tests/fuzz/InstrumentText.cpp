// Feeds arbitrary bytes to the instrument text reader; whatever it accepts must write, read back
// and write again to the same text.
#include "state/InstrumentText.h"
#include "state/Log.h"
#include "state/Module.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        setLogSink([](const char*) {});
        return true;
    }();
    (void)quiet;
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
