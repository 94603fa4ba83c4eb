#include "SettingsFile.h"

#include "SavedFile.h"
#include "UserFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace
{
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";
constexpr const char* byteOrderMark = "\xef\xbb\xbf";
constexpr const char* refusedConsequence = "it is left as it is and nothing was saved in it";

bool isBlank(const char* data, std::size_t size)
{
    return std::all_of(data, data + size,
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// The properties document the bytes hold (a byte-order mark first is stepped over), or null when
// they are refused or hold none.
std::unique_ptr<juce::XmlElement> parseDocument(const char* data, std::size_t size)
{
    UserFile::skipByteOrderMark(data, size);
    if (size == 0 || UserFile::checkDocument(data, size, UserFile::Format::xml).isNotEmpty())
        return nullptr;
    return juce::parseXMLIfTagMatches(juce::String::fromUTF8(data, static_cast<int>(size)), fileTag);
}

void addValue(juce::XmlElement& document, const juce::String& key, const juce::String& value)
{
    auto* element = document.createNewChildElement(valueTag);
    element->setAttribute(nameAttribute, key);
    element->setAttribute(valueAttribute, value);
}

// The document as a settings file holds it: a byte-order mark first where asked, the line ends
// given.
void writeDocument(const juce::XmlElement& document, bool marked, const char* newLine,
                   juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream out(bytes, false);
    if (marked)
        out.write(byteOrderMark, 3);
    juce::XmlElement::TextFormat format;
    format.newLineChars = newLine;
    document.writeTo(out, format);
}

// Where the bytes of a save under the name go: the name itself, or the regular file a link at it
// leads to (which stays a link), and the file that stands there now, which must still stand there
// when it is replaced. Empty, with the reason, when the name leads to no regular file.
struct Target
{
    std::string path;
    std::optional<SavedFile::Identity> expected;
    juce::String why;
};

Target targetOf(const juce::File& file)
{
    Target target;
    const auto name = file.getFullPathName().toStdString();
    struct stat link = {};
    if (::lstat(name.c_str(), &link) != 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            target.path = name;
        else
            target.why = std::strerror(errno);
        return target;
    }
    std::error_code error;
    const auto resolved = std::filesystem::canonical(name, error).string();
    struct stat status = {};
    if (error || ::stat(resolved.c_str(), &status) != 0)
        target.why = S_ISLNK(link.st_mode) ? "a link to nothing" : "it cannot be looked at";
    else if (!S_ISREG(status.st_mode))
        target.why = "not a regular file";
    else
    {
        target.path = resolved;
        target.expected = SavedFile::Identity{status.st_dev, status.st_ino};
    }
    return target;
}

// The file's folder, made where it is missing; false with the save's line where it cannot be.
bool folderMade(const juce::File& file)
{
    const auto made = file.getParentDirectory().createDirectory();
    if (made.failed())
        SavedFile::reportNotSaved(file.getFullPathName(), made.getErrorMessage(), false);
    return made.wasOk();
}

// Replaces what the file holds with the bytes, through SavedFile: a link is written through to
// the regular file it leads to, and stays a link; a file of several names (hard links) is written
// where it stands, which keeps them one file: whoever made them so expects every name to show the
// change, where moving a new file over one name would part it from the others without a word.
// A save that fails says so in one line.
bool replaceContents(const juce::File& file, const Target& target, const juce::MemoryBlock& bytes)
{
    const auto outcome = target.path.empty()
                             ? SavedFile::Outcome{false, target.why, {}}
                             : SavedFile::save({target.path, target.expected, SavedFile::OtherNames::shared},
                                               bytes.getData(), bytes.getSize());
    if (!outcome.saved)
        SavedFile::reportNotSaved(file.getFullPathName(), outcome.why, target.expected.has_value());
    return outcome.saved;
}
} // namespace

namespace SettingsFile
{
bool parse(const char* data, std::size_t size, juce::StringPairArray& values, XmlValues xmlValues)
{
    values.clear();
    const auto document = parseDocument(data, size);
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

bool rewrite(const char* data, std::size_t size, const juce::StringPairArray& changes,
             juce::MemoryBlock& result)
{
    result.reset();
    const bool marked = data != nullptr && size >= 3 && std::memcmp(data, byteOrderMark, 3) == 0;
    const char* text = data;
    std::size_t length = size;
    UserFile::skipByteOrderMark(text, length);
    std::unique_ptr<juce::XmlElement> document;
    if (length == 0 || isBlank(text, length))
        document = std::make_unique<juce::XmlElement>(fileTag);
    else if ((document = parseDocument(data, size)) == nullptr)
        return false;
    // Line ends as the file has them; a new file gets this system's own.
    const std::string_view body(text == nullptr ? "" : text, length);
    const bool crLf = body.find("\r\n") != std::string_view::npos;

    // Only the keys given change; every other element, attribute and value is kept, XML-held
    // values included.
    for (int i = 0; i < changes.size(); ++i)
    {
        const auto& key = changes.getAllKeys()[i];
        const auto& value = changes.getAllValues()[i];
        bool found = false;
        for (auto* element : document->getChildWithTagNameIterator(valueTag))
        {
            if (element->getStringAttribute(nameAttribute) != key)
                continue;
            element->deleteAllChildElements();
            element->setAttribute(valueAttribute, value);
            found = true;
        }
        if (!found)
            addValue(*document, key, value);
    }
    writeDocument(*document, marked, crLf ? "\r\n" : "\n", result);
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
    if (!isBlank(data, bytes.getSize()) && !parse(data, bytes.getSize(), contents.values, xmlValues))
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
    if (file == juce::File())
        return false;
    // Looked at before it is read: what is saved over must be the file that was read.
    const auto target = targetOf(file);
    juce::MemoryBlock bytes;
    bool marked = false;
    if (!UserFile::read(file, UserFile::Format::xml, bytes, UserFile::largestFile, refusedConsequence,
                        &marked) &&
        UserFile::lookAt(file) != UserFile::Standing::nothing)
        return false; // refused, in its line
    // The bytes as read() hands them to parse(), so that a file is written exactly when it reads.
    juce::MemoryBlock written;
    if (!rewrite(static_cast<const char*>(bytes.getData()), bytes.getSize(), changes, written))
    {
        UserFile::reportRefusal(file, "it is no settings file, or one cut short", refusedConsequence);
        return false;
    }
    if (marked)
        written.insert(byteOrderMark, 3, 0);
    if (!folderMade(file))
        return false;
    return replaceContents(file, target, written);
}

bool write(const juce::File& file, const juce::StringPairArray& values)
{
    if (file == juce::File() || !folderMade(file))
        return false;
    juce::XmlElement document(fileTag);
    const auto& keys = values.getAllKeys();
    const auto& texts = values.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
        addValue(document, keys[i], texts[i]);
    juce::MemoryBlock bytes;
    writeDocument(document, false, "\n", bytes);
    return replaceContents(file, targetOf(file), bytes);
}
} // namespace SettingsFile
