// The update check's outside input: the web service's answer, and the same bytes read as the
// text of the web base override file, as a redirect's location and as a download address.
#include "UpdateAnswer.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(data);
    if (const auto answer = UpdateAnswer::read(text, size))
        (void)UpdateAddress::isOfferedDownload(answer->downloadUrl);

    // The override file and the headers arrive as text of any encoding; JUCE reads them leniently.
    const auto asText = juce::String::fromUTF8(text, static_cast<int>(std::min<size_t>(size, 4096)));
    const auto base = UpdateAddress::webBaseFromOverride(asText);
    if (base.isNotEmpty() && (!base.endsWithChar('/') || !(base.startsWithIgnoreCase("https://") ||
                                                           UpdateAddress::isLoopbackHttp(base))))
        std::abort();
    const auto target = UpdateAddress::redirectTarget("https://updates.zavu.example/api", asText);
    if (target.isNotEmpty() && !UpdateAddress::isOfferedDownload(target))
        std::abort();
    (void)UpdateAnswer::readVersion(asText);
    return 0;
}
