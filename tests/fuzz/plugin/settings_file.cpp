// The XML settings files, the content location's and the update check's, as they are read from
// the user's and the system's folders: checked, then handed to JUCE's XML reader only when the
// check accepts them.
#include "SettingsFile.h"
#include "UserFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(data);
    const bool accepted = UserFile::checkDocument(text, size, UserFile::Format::xml).isEmpty();
    juce::StringPairArray values(false);
    const bool parsed = SettingsFile::parse(text, size, values);
    if (parsed && !accepted)
        std::abort();
    if (!parsed)
        return 0;
    (void)values["content"];
    (void)values["showUpdatePopup"].getIntValue();
    return 0;
}
