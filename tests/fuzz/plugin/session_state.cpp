// Session state documents as a host hands them back: parsed and read into the values a restore
// applies.
#include "SessionState.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    juce::var document;
    if (SessionState::parse(reinterpret_cast<const char*>(data), size, document).failed())
        return 0;
    const auto state = SessionState::read(document);
    for (const auto& setting : state.settings)
        if (!(setting.value >= 0.0f && setting.value <= 1.0f) || setting.controller < -1 ||
            setting.controller > 127)
            std::abort();
    if (!state.isStateDocument && (state.program.present || !state.settings.empty()))
        std::abort();
    return 0;
}
