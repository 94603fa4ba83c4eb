#include "SettingsFile.h"

#include "UserFile.h"

namespace
{
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";
} // namespace

namespace SettingsFile
{
bool parse(const char* data, std::size_t size, juce::StringPairArray& values)
{
    values.clear();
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
        // JUCE keeps a value that is XML itself as the element's child; no key of ours holds
        // one, and JUCE's single-line writing of such a child can pass a null text to strlen
        // (text beside nested elements), so those entries are left out.
        if (element->getFirstChildElement() != nullptr)
            continue;
        values.set(name, element->getStringAttribute(valueAttribute));
    }
    return true;
}

Contents read(const juce::File& file)
{
    Contents contents;
    juce::MemoryBlock bytes;
    if (!UserFile::read(file, UserFile::Format::xml, bytes))
    {
        // read() is quiet only about a name under which nothing stands.
        contents.state = file.exists() || file.isSymbolicLink() ? State::refused : State::missing;
        return contents;
    }
    contents.state = State::read;
    parse(static_cast<const char*>(bytes.getData()), bytes.getSize(), contents.values);
    return contents;
}

bool update(const juce::File& file, const juce::StringPairArray& changes)
{
    auto contents = read(file);
    if (contents.state == State::refused || file == juce::File() ||
        file.getParentDirectory().createDirectory().failed())
        return false;
    contents.values.addArray(changes);

    juce::XmlElement document(fileTag);
    const auto& keys = contents.values.getAllKeys();
    const auto& values = contents.values.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
    {
        auto* element = document.createNewChildElement(valueTag);
        element->setAttribute(nameAttribute, keys[i]);
        element->setAttribute(valueAttribute, values[i]);
    }
    return document.writeTo(file, {});
}
} // namespace SettingsFile
