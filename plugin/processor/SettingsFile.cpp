#include "SettingsFile.h"

#include "UserFile.h"

#include <algorithm>

namespace
{
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";
} // namespace

namespace SettingsFile
{
bool parse(const char* data, std::size_t size, juce::StringPairArray& values, XmlValues xmlValues)
{
    values.clear();
    UserFile::skipByteOrderMark(data, size);
    if (size == 0 || UserFile::checkDocument(data, size, UserFile::Format::xml).isNotEmpty())
        return false;
    const auto document =
        juce::parseXMLIfTagMatches(juce::String::fromUTF8(data, static_cast<int>(size)), fileTag);
    if (document == nullptr)
        return false;
    for (auto* element : document->getChildWithTagNameIterator(valueTag))
    {
        const auto name = element->getStringAttribute(nameAttribute);
        if (name.isEmpty())
            continue;
        // JUCE keeps a value that is XML itself as the element's child. Its single-line writing
        // of such a child can pass a null text to strlen (text beside nested elements), so a
        // child that is kept is written out with line breaks.
        if (auto* child = element->getFirstChildElement())
        {
            if (xmlValues == XmlValues::kept)
                values.set(name, child->toString(juce::XmlElement::TextFormat().withoutHeader()));
            continue;
        }
        values.set(name, element->getStringAttribute(valueAttribute));
    }
    return true;
}

Contents read(const juce::File& file, const juce::String& consequence, XmlValues xmlValues)
{
    Contents contents;
    juce::MemoryBlock bytes;
    if (!UserFile::read(file, UserFile::Format::xml, bytes, UserFile::largestFile, consequence))
    {
        // read() is quiet only about a name under which nothing stands.
        contents.state =
            UserFile::lookAt(file) == UserFile::Standing::nothing ? State::missing : State::refused;
        return contents;
    }
    const auto* data = static_cast<const char*>(bytes.getData());
    // An empty file (or one of blanks) holds no keys yet; anything else must be a properties
    // document, or it is some other file, or ours cut short, whose keys would be lost.
    const bool blank = std::all_of(data, data + bytes.getSize(),
                                   [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    if (!blank && !parse(data, bytes.getSize(), contents.values, xmlValues))
    {
        UserFile::reportRefusal(file, "it is no settings file, or one cut short", consequence);
        contents.state = State::refused;
        return contents;
    }
    contents.state = State::read;
    return contents;
}

bool update(const juce::File& file, const juce::StringPairArray& changes)
{
    auto contents = read(file, "it is left as it is and nothing was saved in it");
    if (contents.state == State::refused || file == juce::File() ||
        file.getParentDirectory().createDirectory().failed())
        return false;
    contents.values.addArray(changes);
    return write(file, contents.values);
}

bool write(const juce::File& file, const juce::StringPairArray& values)
{
    if (file == juce::File() || file.getParentDirectory().createDirectory().failed())
        return false;
    juce::XmlElement document(fileTag);
    const auto& keys = values.getAllKeys();
    const auto& texts = values.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
    {
        auto* element = document.createNewChildElement(valueTag);
        element->setAttribute(nameAttribute, keys[i]);
        element->setAttribute(valueAttribute, texts[i]);
    }
    return document.writeTo(file, {});
}
} // namespace SettingsFile
