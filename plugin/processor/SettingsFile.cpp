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
#include <vector>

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

// Where the parts of a properties document stand in its text, as JUCE's reader takes them: the
// document element's start tag, each element in it (the values), and its end tag.
struct Layout
{
    std::size_t rootTagEnd = 0; // just after the document element's start tag
    bool rootEmpty = false;     // it is written as one empty-element tag ("<PROPERTIES/>")
    std::size_t rootEndTag = 0; // where the end tag begins, or the "/>" of an empty one
    std::string rootName;
    struct Child
    {
        std::size_t begin = 0, end = 0;
    };
    std::vector<Child> children; // the elements in it, in order, with their whole text
};

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.substr(at, prefix.size()) == prefix;
}

// The layout of a text that UserFile's checks accepted and JUCE read as `document`; none when the
// text is not laid out as the document (then the document is written anew instead).
std::optional<Layout> layoutOf(std::string_view text, const juce::XmlElement& document)
{
    Layout layout;
    int depth = 0;
    std::size_t i = 0;
    const auto skipTo = [&text, &i](std::string_view marker, std::size_t from)
    {
        const auto end = text.find(marker, from);
        i = end == std::string_view::npos ? text.size() : end + marker.size();
        return end != std::string_view::npos;
    };
    bool closed = false;
    while (i < text.size() && !closed)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        if (startsWith(text, i, "<!--"))
        {
            if (!skipTo("-->", i + 4))
                return std::nullopt;
        }
        else if (startsWith(text, i, "<![CDATA["))
        {
            if (!skipTo("]]>", i + 9))
                return std::nullopt;
        }
        else if (startsWith(text, i, "<?"))
        {
            if (!skipTo("?>", i + 2))
                return std::nullopt;
        }
        else if (startsWith(text, i, "<!"))
            return std::nullopt;
        else if (startsWith(text, i, "</"))
        {
            // The reader ends the element it is in at any end tag, whatever its name.
            const auto begin = i;
            if (!skipTo(">", i + 2) || depth == 0)
                return std::nullopt;
            if (depth == 1)
            {
                layout.rootEndTag = begin;
                closed = true;
            }
            else if (depth == 2)
                layout.children.back().end = i;
            --depth;
        }
        else
        {
            // A start tag: its name, then attributes (whose quoted values may hold '>') to its end.
            const auto begin = i;
            auto nameEnd = i + 1;
            while (nameEnd < text.size() && text[nameEnd] != '>' && text[nameEnd] != '/' &&
                   text[nameEnd] != ' ' && text[nameEnd] != '\t' && text[nameEnd] != '\r' &&
                   text[nameEnd] != '\n')
                ++nameEnd;
            auto end = nameEnd;
            char quote = 0;
            for (; end < text.size(); ++end)
            {
                if (quote != 0)
                    quote = text[end] == quote ? 0 : quote;
                else if (text[end] == '"' || text[end] == '\'')
                    quote = text[end];
                else if (text[end] == '>')
                    break;
            }
            if (end >= text.size())
                return std::nullopt;
            const bool empty = text[end - 1] == '/';
            i = end + 1;
            if (depth == 0)
            {
                layout.rootName = std::string(text.substr(begin + 1, nameEnd - begin - 1));
                layout.rootTagEnd = i;
                if (empty)
                {
                    layout.rootEmpty = true;
                    layout.rootEndTag = end - 1;
                    closed = true;
                }
            }
            else if (depth == 1)
                layout.children.push_back({begin, empty ? i : std::string_view::npos});
            if (!empty)
                ++depth;
        }
    }
    if (!closed)
        return std::nullopt;
    // Taken as JUCE took it: the same elements in the same order, each one whole.
    std::vector<const juce::XmlElement*> elements;
    for (const auto* child : document.getChildIterator())
        if (!child->isTextElement())
            elements.push_back(child);
    if (elements.size() != layout.children.size())
        return std::nullopt;
    for (std::size_t k = 0; k < elements.size(); ++k)
    {
        const auto& child = layout.children[k];
        const auto tag = elements[k]->getTagName().toStdString();
        if (child.end == std::string_view::npos || !startsWith(text, child.begin + 1, tag))
            return std::nullopt;
    }
    return layout;
}

// The value element with its value set: other attributes stay, an XML-held value goes.
void setValue(juce::XmlElement& element, const juce::String& value)
{
    element.deleteAllChildElements();
    element.setAttribute(valueAttribute, value);
}

juce::String oneLine(const juce::XmlElement& element)
{
    return element.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// The document's text with the keys set: each value element of a key given is written anew where
// it stands, a key it lacks is added as the last value; every other byte stays as it was.
void writeEdited(std::string_view text, const Layout& layout, const juce::XmlElement& document,
                 const juce::StringPairArray& changes, bool marked, const char* newLine,
                 juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream out(bytes, false);
    if (marked)
        out.write(byteOrderMark, 3);
    const auto write = [&out](std::string_view part) { out.write(part.data(), part.size()); };
    std::vector<bool> found(static_cast<std::size_t>(changes.size()), false);
    std::size_t at = 0;
    std::size_t k = 0;
    for (const auto* child : document.getChildIterator())
    {
        if (child->isTextElement())
            continue;
        const auto& span = layout.children[k++];
        const int key = child->hasTagName(valueTag)
                            ? changes.getAllKeys().indexOf(child->getStringAttribute(nameAttribute))
                            : -1;
        if (key < 0)
            continue;
        found[static_cast<std::size_t>(key)] = true;
        juce::XmlElement element(*child);
        setValue(element, changes.getAllValues()[key]);
        write(text.substr(at, span.begin - at));
        out << oneLine(element);
        at = span.end;
    }
    juce::StringArray added;
    for (int key = 0; key < changes.size(); ++key)
    {
        if (found[static_cast<std::size_t>(key)])
            continue;
        juce::XmlElement element(valueTag);
        element.setAttribute(nameAttribute, changes.getAllKeys()[key]);
        element.setAttribute(valueAttribute, changes.getAllValues()[key]);
        added.add(oneLine(element));
    }
    const auto lines = [&added, newLine]
    {
        juce::String joined;
        for (const auto& element : added)
            joined << "  " << element << newLine;
        return joined;
    };
    if (layout.rootEmpty)
    {
        // "<PROPERTIES/>" opens to hold them.
        write(text.substr(at, layout.rootEndTag - at));
        if (added.isEmpty())
            out << "/>";
        else
            out << ">" << newLine << lines() << "</" << juce::String(layout.rootName) << ">";
        write(text.substr(layout.rootTagEnd));
        return;
    }
    // Added on lines of their own before the end tag when it stands on its own line, else right
    // before it, as the values of a document on one line stand.
    auto insertAt = layout.rootEndTag;
    while (insertAt > at && (text[insertAt - 1] == ' ' || text[insertAt - 1] == '\t'))
        --insertAt;
    const bool ownLine = insertAt > 0 && text[insertAt - 1] == '\n';
    if (!ownLine)
        insertAt = layout.rootEndTag;
    write(text.substr(at, insertAt - at));
    out << (ownLine ? lines() : added.joinIntoString(""));
    write(text.substr(insertAt));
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
    const char* newLine = body.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

    // The file's own text stays wherever it can, comments and layout included: only the values
    // set are written anew.
    if (const auto layout = layoutOf(body, *document))
    {
        writeEdited(body, *layout, *document, changes, marked, newLine, result);
        return true;
    }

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
            setValue(*element, value);
            found = true;
        }
        if (!found)
            addValue(*document, key, value);
    }
    writeDocument(*document, marked, newLine, result);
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
    // What is saved over must be the file that was read: the file looked at first must be the one
    // whose descriptor the bytes came through, or a file swapped in between (and back) would have
    // its values written over the one looked at. Looked at again a few times, then said.
    Target target;
    juce::MemoryBlock bytes;
    bool marked = false;
    for (int attempt = 0;; ++attempt)
    {
        target = targetOf(file);
        SavedFile::atMoment(SavedFile::Moment::lookedAt, file.getFullPathName().toStdString());
        SavedFile::Identity readFrom;
        const bool read = UserFile::read(file, UserFile::Format::xml, bytes, UserFile::largestFile,
                                         refusedConsequence, &marked, &readFrom);
        if (!read && UserFile::lookAt(file) != UserFile::Standing::nothing)
            return false; // refused, in its line
        const auto readIdentity = read ? std::optional<SavedFile::Identity>(readFrom) : std::nullopt;
        if (target.path.empty() || readIdentity == target.expected)
            break;
        if (attempt == 2)
        {
            SavedFile::reportNotSaved(file.getFullPathName(), "it was replaced while it was read",
                                      target.expected.has_value());
            return false;
        }
    }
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
