// The XML settings files, the content location's, the update check's and the stand-alone
// program's (which keeps values that are XML), as they are read from the user's and the system's
// folders: checked, then handed to JUCE's XML reader only when the check accepts them; what is
// read is written as the settings files are written and read back the same, and a key set in it
// reads back set, with every other key as it was.
#include "SettingsFile.h"
#include "UserFile.h"

#include <algorithm>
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

    // Saving a key (the files saved so, the content location's and the update check's, are read
    // with XML-held values left out; those values are kept as elements, not as text): refused
    // exactly when the bytes are no properties document (blank ones start a new one); what is
    // written passes the reader's checks and reads back with the key set and every other key as
    // it was.
    if (xmlValues == SettingsFile::XmlValues::leftOut)
    {
        juce::StringPairArray change(false);
        change.set("content", "/fuzz/<Kit> & \"more\".blob");
        const char* body = text;
        std::size_t length = size;
        UserFile::skipByteOrderMark(body, length);
        const bool blank = std::all_of(
            body, body + length, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
        juce::MemoryBlock written;
        const bool rewritten = SettingsFile::rewrite(text, size, change, written);
        if (rewritten != (parsed || blank))
            std::abort();
        if (rewritten)
        {
            const auto* out = static_cast<const char*>(written.getData());
            if (UserFile::checkDocument(out, written.getSize(), UserFile::Format::xml).isNotEmpty())
                std::abort();
            juce::StringPairArray after(false);
            if (!SettingsFile::parse(out, written.getSize(), after, xmlValues) ||
                after["content"] != change["content"])
                std::abort();
            for (int i = 0; i < values.size(); ++i)
                if (values.getAllKeys()[i] != "content" &&
                    after[values.getAllKeys()[i]] != values.getAllValues()[i])
                    std::abort();
            if (after.size() != values.size() + (values.containsKey("content") ? 0 : 1))
                std::abort();
        }
    }
    if (!parsed)
        return;

    juce::XmlElement document("PROPERTIES");
    for (int i = 0; i < values.size(); ++i)
    {
        auto* element = document.createNewChildElement("VALUE");
        element->setAttribute("name", values.getAllKeys()[i]);
        element->setAttribute("val", values.getAllValues()[i]);
    }
    const auto juceWrites = document.toString();
    const char* utf8 = juceWrites.toRawUTF8();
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
