#include "SettingsFile.h"

#include "UserFile.h"

#include <cstring>
#include <memory>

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
    const auto document = juce::parseXMLIfTagMatches(
        juce::String::fromUTF8(data, static_cast<int>(size)), fileTag);
    if (document == nullptr)
        return false;
    for (auto* element : document->getChildWithTagNameIterator(valueTag))
    {
        const auto name = element->getStringAttribute(nameAttribute);
        if (name.isEmpty())
            continue;
        const auto* child = element->getFirstChildElement();
        values.set(name, child != nullptr
                             ? child->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())
                             : element->getStringAttribute(valueAttribute));
    }
    return true;
}

Contents read(const juce::File& file)
{
    Contents contents;
    juce::MemoryBlock bytes;
    if (!UserFile::read(file, UserFile::Format::xml, bytes))
    {
        // read() is quiet only about a file that is not there.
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
        // A value that is XML itself is kept as an element, as JUCE keeps it; only one that is
        // safe to read is taken for one.
        const auto& value = values[i];
        const char* utf8 = value.toRawUTF8();
        std::unique_ptr<juce::XmlElement> asXml;
        if (value.startsWithChar('<') &&
            UserFile::checkDocument(utf8, std::strlen(utf8), UserFile::Format::xml).isEmpty())
            asXml = juce::parseXML(value);
        if (asXml != nullptr)
            element->addChildElement(asXml.release());
        else
            element->setAttribute(valueAttribute, value);
    }
    return document.writeTo(file, {});
}
} // namespace SettingsFile
