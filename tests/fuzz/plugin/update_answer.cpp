// The update check's outside input: the web service's answer, and the same bytes read as the
// text of the web base override file, as a redirect's location and as a download address.
#include "UpdateAnswer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(data);
    if (const auto answer = UpdateAnswer::read(text, size))
        (void)UpdateAddress::isOfferedDownload(answer->downloadUrl);

    const auto base = UpdateAddress::webBaseFromOverride(text, size);
    if (base.isNotEmpty() && (!base.endsWithChar('/') || !(base.startsWithIgnoreCase("https://") ||
                                                           UpdateAddress::isLoopbackHttp(base))))
        std::abort();
    // Response headers reach the check as JUCE makes them of the bytes: one character a byte.
    const std::string terminated(text, size);
    const juce::String asText(terminated.c_str());
    const auto target = UpdateAddress::redirectTarget("https://updates.zavu.example/api", asText);
    if (target.isNotEmpty() && !UpdateAddress::isOfferedDownload(target))
        std::abort();
    (void)UpdateAnswer::readVersion(asText);
    return 0;
}
