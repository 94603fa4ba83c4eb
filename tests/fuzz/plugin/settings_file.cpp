// The XML settings files, the content location's, the update check's and the stand-alone
// program's (which keeps values that are XML), as they are read from the user's and the system's
// folders: checked, then handed to JUCE's XML reader only when the check accepts them; what is
// read is written as the settings files are written and read back the same.
#include "SettingsFile.h"
#include "UserFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
void readAndWriteBack(const char* text, size_t size, bool accepted, SettingsFile::XmlValues xmlValues)
{
    juce::StringPairArray values(false);
    const bool parsed = SettingsFile::parse(text, size, values, xmlValues);
    if (parsed && !accepted)
        std::abort();
    if (!parsed)
        return;

    juce::XmlElement document("PROPERTIES");
    for (int i = 0; i < values.size(); ++i)
    {
        auto* element = document.createNewChildElement("VALUE");
        element->setAttribute("name", values.getAllKeys()[i]);
        element->setAttribute("val", values.getAllValues()[i]);
    }
    const auto written = document.toString();
    const char* utf8 = written.toRawUTF8();
    juce::StringPairArray again(false);
    if (!SettingsFile::parse(utf8, std::strlen(utf8), again, xmlValues) || again != values)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(data);
    const bool accepted = UserFile::checkDocument(text, size, UserFile::Format::xml).isEmpty();
    readAndWriteBack(text, size, accepted, SettingsFile::XmlValues::leftOut);
    readAndWriteBack(text, size, accepted, SettingsFile::XmlValues::kept);
    return 0;
}
