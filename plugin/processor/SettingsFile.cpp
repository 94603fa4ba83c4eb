#include "SettingsFile.h"

#include "UserFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Closes the descriptor however the write ends.
class Descriptor
{
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd; }
    bool close()
    {
        const bool closed = fd < 0 || ::close(fd) == 0;
        fd = -1;
        return closed;
    }

private:
    int fd;
};

bool writeAll(int fd, const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*>(bytes.getData());
    std::size_t done = 0;
    while (done < bytes.getSize())
    {
        const auto wrote = ::write(fd, data + done, bytes.getSize() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Writes the file over where it stands: its mode, owner, links and other names stay as they are.
bool writeInPlace(const std::string& path, const juce::MemoryBlock& bytes)
{
    // Not blocking: a pipe put under the name since it was looked at fails the open.
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
    struct stat status = {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    return writeAll(fd.get(), bytes) && ::ftruncate(fd.get(), static_cast<off_t>(bytes.getSize())) == 0 &&
           ::fsync(fd.get()) == 0 && fd.close();
}

// Writes the bytes to a file of their own beside the path and moves it over the path, so that the
// file is either as it was or whole; an existing file's mode and, where this process may, owner
// are given to the new one. False, and nothing changed, when the temporary file cannot be made
// or written.
bool writeBeside(const std::string& path, const juce::MemoryBlock& bytes, const struct stat* existing)
{
    const auto folder = std::filesystem::path(path).parent_path().string();
    const auto temporary = folder + "/.saving-" + juce::Uuid().toString().toStdString();
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return false;
    bool written = writeAll(fd.get(), bytes);
    if (written && existing != nullptr)
    {
        // Only root may give a file away; a group of the user's own is kept all the same.
        if (::fchown(fd.get(), existing->st_uid, existing->st_gid) != 0)
            (void)!::fchown(fd.get(), static_cast<uid_t>(-1), existing->st_gid);
        written = ::fchmod(fd.get(), existing->st_mode & 07777) == 0;
    }
    written =
        written && ::fsync(fd.get()) == 0 && fd.close() && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written)
        ::unlink(temporary.c_str());
    return written;
}

// Replaces what the file holds with the bytes. A link is written through to the regular file it
// leads to, and stays a link. A file of several names (hard links) is written in place, which
// keeps them one file: whoever made them so expects every name to show the change, where moving
// a new file over one name would part it from the others without a word. Any other file is
// replaced by a new one moved over it, which leaves it whole at every moment.
bool replaceContents(const juce::File& file, const juce::MemoryBlock& bytes)
{
    const auto name = file.getFullPathName().toStdString();
    struct stat link = {};
    if (::lstat(name.c_str(), &link) != 0)
        return (errno == ENOENT) && writeBeside(name, bytes, nullptr);
    std::error_code error;
    const auto target = std::filesystem::canonical(name, error).string();
    struct stat status = {};
    if (error || ::stat(target.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (status.st_nlink > 1)
        return writeInPlace(target, bytes);
    // A folder that takes no new file (the user's file linked into one that is not the user's)
    // still lets the file itself be written.
    return writeBeside(target, bytes, &status) || writeInPlace(target, bytes);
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
    if (file.getParentDirectory().createDirectory().failed())
        return false;
    return replaceContents(file, written);
}

bool write(const juce::File& file, const juce::StringPairArray& values)
{
    if (file == juce::File() || file.getParentDirectory().createDirectory().failed())
        return false;
    juce::XmlElement document(fileTag);
    const auto& keys = values.getAllKeys();
    const auto& texts = values.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
        addValue(document, keys[i], texts[i]);
    juce::MemoryBlock bytes;
    writeDocument(document, false, "\n", bytes);
    return replaceContents(file, bytes);
}
} // namespace SettingsFile
