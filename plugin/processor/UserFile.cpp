#include "UserFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Closes the descriptor however the read ends.
class Descriptor
{
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd; }
    int release() noexcept { return std::exchange(fd, -1); }

private:
    int fd;
};

// Opens without blocking: a named pipe without a writer would otherwise hang the open itself.
int openForReading(const juce::File& file)
{
    return ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool isXmlNameChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':' || c == '.';
}

bool isXmlSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool startsWith(const char* data, std::size_t size, std::size_t at, const char* prefix)
{
    const auto length = std::strlen(prefix);
    return at + length <= size && std::memcmp(data + at, prefix, length) == 0;
}

// Where `marker` next begins at or after `from`, or size.
std::size_t find(const char* data, std::size_t size, std::size_t from, const char* marker)
{
    const auto length = std::strlen(marker);
    for (std::size_t i = from; i + length <= size; ++i)
        if (std::memcmp(data + i, marker, length) == 0)
            return i;
    return size;
}

// The length of an entity reference at `at` (which holds '&') that JUCE's reader expands to one
// character, or 0. Any other reference would be looked up as a name and, when that name starts
// with '<', read as markup of its own.
std::size_t entityLength(const char* data, std::size_t size, std::size_t at)
{
    for (const char* named : {"&amp;", "&quot;", "&apos;", "&lt;", "&gt;"})
        if (startsWith(data, size, at, named))
            return std::strlen(named);
    std::size_t i = at + 1;
    if (i >= size || data[i] != '#')
        return 0;
    ++i;
    const bool hex = i < size && (data[i] == 'x' || data[i] == 'X');
    if (hex)
        ++i;
    const std::size_t digitsStart = i;
    // The reader's own limits: eight hexadecimal digits, twelve decimal ones.
    const std::size_t mostDigits = hex ? 8 : 12;
    while (i < size && i - digitsStart < mostDigits &&
           (std::isdigit(static_cast<unsigned char>(data[i])) ||
            (hex && std::isxdigit(static_cast<unsigned char>(data[i])))))
        ++i;
    if (i == digitsStart || i >= size || data[i] != ';')
        return 0;
    return i + 1 - at;
}

// Text or an attribute value from `at` up to the first byte of `stops`; false when an entity in
// it is refused. `at` ends on the stop (or at size).
bool skipCharacterData(const char* data, std::size_t size, std::size_t& at, const char* stops)
{
    for (; at < size; ++at)
    {
        if (std::strchr(stops, data[at]) != nullptr)
            return true;
        if (data[at] == '&')
        {
            const auto length = entityLength(data, size, at);
            if (length == 0)
                return false;
            at += length - 1;
        }
    }
    return true;
}

using Refuse = std::function<void(const juce::String&)>;

// A descriptor open for reading on a regular file (links followed) of at most `largest` bytes, or
// -1 after one call of `refuse` with the reason; quietly -1 for a name under which nothing stands.
int openRegularFile(const juce::File& file, std::int64_t largest, const Refuse& refuse,
                    SavedFile::Identity* identity = nullptr)
{
    if (file == juce::File())
        return -1;
    const auto tooLarge = "larger than " + juce::String(largest) + " bytes";
    const auto notRegular = juce::String("not a regular file");
    struct stat status = {};
    // Looked at before it is opened: a device or pipe is never opened at all.
    if (::stat(file.getFullPathName().toRawUTF8(), &status) != 0)
    {
        const int error = errno;
        struct stat link = {};
        // Missing is no refusal; a link that leads nowhere is, as nothing may be written over it.
        if (error != ENOENT && error != ENOTDIR)
            refuse(error == ELOOP ? juce::String("a link that leads round in a cycle")
                                  : juce::String(std::strerror(error)));
        else if (::lstat(file.getFullPathName().toRawUTF8(), &link) == 0)
            refuse("a link to nothing");
        return -1;
    }
    if (!S_ISREG(status.st_mode))
    {
        refuse(S_ISDIR(status.st_mode)    ? juce::String("a folder")
               : S_ISSOCK(status.st_mode) ? juce::String("a socket")
                                          : notRegular);
        return -1;
    }
    if (status.st_size > largest)
    {
        refuse(tooLarge);
        return -1;
    }

    Descriptor fd(openForReading(file));
    if (fd.get() < 0)
    {
        refuse(std::strerror(errno));
        return -1;
    }
    // What was opened is looked at again: the name may have been given to a pipe meanwhile.
    if (::fstat(fd.get(), &status) != 0)
    {
        refuse(std::strerror(errno));
        return -1;
    }
    if (!S_ISREG(status.st_mode))
    {
        refuse(notRegular);
        return -1;
    }
    if (status.st_size > largest)
    {
        refuse(tooLarge);
        return -1;
    }
    if (identity != nullptr)
        *identity = {status.st_dev, status.st_ino};
    return fd.release();
}

// The bytes of a regular file as openRegularFile opens it, or false after one call of `refuse`.
bool readRegularFile(const juce::File& file, std::int64_t largest, juce::MemoryBlock& bytes,
                     const Refuse& refuse, SavedFile::Identity* identity = nullptr)
{
    bytes.reset();
    const Descriptor fd(openRegularFile(file, largest, refuse, identity));
    if (fd.get() < 0)
        return false;
    const auto tooLarge = "larger than " + juce::String(largest) + " bytes";

    // A file that grows while it is read is still read no further than the bound.
    juce::MemoryOutputStream out(bytes, false);
    char buffer[16384];
    for (;;)
    {
        const auto got = ::read(fd.get(), buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            break;
        const auto problem = got < 0 ? juce::String(std::strerror(errno))
                             : static_cast<std::int64_t>(out.getDataSize()) + got > largest ? tooLarge
                                                                                            : juce::String();
        if (problem.isNotEmpty())
        {
            refuse(problem);
            out.reset();
            return false;
        }
        out.write(buffer, static_cast<std::size_t>(got));
    }
    return true;
}
} // namespace

namespace UserFile
{
void reportRefusal(const juce::String& path, const juce::String& reason, const juce::String& consequence)
{
    juce::Logger::writeToLog("Tromlek: " + path + " was not read: " + reason +
                             (consequence.isNotEmpty() ? "; " + consequence : juce::String()) + ".");
}

void reportRefusal(const juce::File& file, const juce::String& reason, const juce::String& consequence)
{
    reportRefusal(file.getFullPathName(), reason, consequence);
}

void skipByteOrderMark(const char*& data, std::size_t& size)
{
    if (data != nullptr && size >= 3 && std::memcmp(data, "\xef\xbb\xbf", 3) == 0)
    {
        data += 3;
        size -= 3;
    }
}

Standing lookAt(const juce::File& file)
{
    if (file == juce::File())
        return Standing::nothing;
    const auto path = file.getFullPathName().toRawUTF8();
    struct stat status = {};
    if (::lstat(path, &status) != 0)
        // A name that cannot even be looked at (a folder on the way without access) may stand
        // for a file of the user's.
        return errno == ENOENT || errno == ENOTDIR ? Standing::nothing : Standing::other;
    if (S_ISLNK(status.st_mode) && ::stat(path, &status) != 0)
        return Standing::other;
    return S_ISREG(status.st_mode) ? Standing::regular : Standing::other;
}

bool isReadableRegularFile(const juce::File& file, const juce::String& consequence)
{
    const Descriptor fd(openRegularFile(file, std::numeric_limits<std::int64_t>::max(),
                                        [&file, &consequence](const juce::String& reason)
                                        {
                                            if (consequence.isNotEmpty())
                                                reportRefusal(file, reason, consequence);
                                        }));
    return fd.get() >= 0;
}

bool read(const juce::File& file, Format format, juce::MemoryBlock& bytes, std::int64_t largest,
          const juce::String& consequence, bool* byteOrderMark, SavedFile::Identity* identity)
{
    const auto refuse = [&file, &consequence](const juce::String& reason)
    { UserFile::reportRefusal(file, reason, consequence); };
    if (byteOrderMark != nullptr)
        *byteOrderMark = false;
    if (!readRegularFile(file, largest, bytes, refuse, identity))
        return false;

    const auto problem = checkDocument(static_cast<const char*>(bytes.getData()), bytes.getSize(), format);
    if (problem.isNotEmpty())
    {
        refuse(problem);
        bytes.reset();
        return false;
    }
    const char* data = static_cast<const char*>(bytes.getData());
    std::size_t size = bytes.getSize();
    skipByteOrderMark(data, size);
    if (byteOrderMark != nullptr)
        *byteOrderMark = size != bytes.getSize();
    if (size != bytes.getSize())
        bytes.removeSection(0, bytes.getSize() - size);
    return true;
}

std::uint64_t digest(const char* data, std::size_t size)
{
    // FNV-1a over the bytes, then their count: files are told apart, not guarded against forgery.
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](unsigned char byte)
    {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (std::size_t i = 0; i < size; ++i)
        mix(static_cast<unsigned char>(data[i]));
    for (int shift = 0; shift < 64; shift += 8)
        mix(static_cast<unsigned char>(static_cast<std::uint64_t>(size) >> shift));
    return hash;
}

std::optional<std::uint64_t> digestOf(const juce::File& file, std::int64_t largest)
{
    juce::MemoryBlock bytes;
    if (!readRegularFile(file, largest, bytes, [](const juce::String&) {}))
        return std::nullopt;
    // As read() hands the bytes on.
    const char* data = static_cast<const char*>(bytes.getData());
    std::size_t size = bytes.getSize();
    skipByteOrderMark(data, size);
    return digest(data, size);
}

juce::String checkDocument(const char* data, std::size_t size, Format format, int deepest)
{
    if (size == 0)
        return {};
    if (data == nullptr)
        return "no data";
    if (std::memchr(data, 0, size) != nullptr)
        return "it holds a zero byte";
    if (!isUtf8(data, size))
        return "it is not UTF-8 text";
    const auto tooDeep = "nested deeper than " + juce::String(deepest) + " levels";
    if (format == Format::json && !jsonNestingWithin(data, size, deepest))
        return tooDeep;
    if (format == Format::xml && !xmlNestingWithin(data, size, deepest))
        return tooDeep + ", or markup that is not ours";
    return {};
}

bool isUtf8(const char* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size;)
    {
        const unsigned lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned low = 0x80, high = 0xBF; // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
        }
        else
            return false;
        if (i + length > size || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF)
                return false;
        i += length;
    }
    return true;
}

bool jsonNestingWithin(const char* data, std::size_t size, int deepest)
{
    int depth = 0;
    char quote = 0; // JUCE's parser takes '' strings as well as ""
    for (std::size_t i = 0; i < size; ++i)
    {
        const char c = data[i];
        if (quote != 0)
        {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > deepest)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return true;
}

// Mirrors what JUCE's XML reader does with each construct, but accepts only the plain forms it
// writes itself: where the reader would go on in a way the tags do not show, the text is refused
// instead of counted.
bool xmlNestingWithin(const char* data, std::size_t size, int deepest)
{
    int depth = 0;
    std::size_t i = 0;
    while (i < size)
    {
        if (data[i] != '<')
        {
            if (!skipCharacterData(data, size, i, "<"))
                return false;
            continue;
        }
        if (startsWith(data, size, i, "<!--"))
        {
            const auto end = find(data, size, i + 4, "-->");
            if (end == size)
                return false;
            i = end + 3;
        }
        else if (startsWith(data, size, i, "<![CDATA["))
        {
            const auto end = find(data, size, i + 9, "]]>");
            if (end == size)
                return false;
            i = end + 3;
        }
        else if (startsWith(data, size, i, "<?"))
        {
            // Outside the document element only: inside one, JUCE's reader steps back over an
            // instruction that text follows and reads it again, for ever.
            if (depth > 0)
                return false;
            const auto end = find(data, size, i + 2, "?>");
            if (end == size)
                return false;
            i = end + 2;
        }
        else if (startsWith(data, size, i, "<!"))
            return false; // a DOCTYPE, which may define entities
        else if (startsWith(data, size, i, "</"))
        {
            // The reader closes the element it is in at any closing tag, whatever its name.
            const auto end = find(data, size, i + 2, ">");
            if (end == size)
                return false;
            i = end + 1;
            if (depth > 0)
                --depth;
        }
        else
        {
            // An opening tag: a name, then name="value" pairs, then ">" or "/>".
            ++i;
            const auto nameStart = i;
            while (i < size && isXmlNameChar(static_cast<unsigned char>(data[i])))
                ++i;
            if (i == nameStart)
                return false;
            for (;;)
            {
                while (i < size && isXmlSpace(static_cast<unsigned char>(data[i])))
                    ++i;
                if (i >= size)
                    return false;
                if (data[i] == '>')
                {
                    ++i;
                    if (++depth > deepest)
                        return false;
                    break;
                }
                if (data[i] == '/')
                {
                    if (i + 1 >= size || data[i + 1] != '>')
                        return false;
                    i += 2;
                    break;
                }
                const auto attributeStart = i;
                while (i < size && isXmlNameChar(static_cast<unsigned char>(data[i])))
                    ++i;
                if (i == attributeStart)
                    return false;
                while (i < size && isXmlSpace(static_cast<unsigned char>(data[i])))
                    ++i;
                if (i >= size || data[i] != '=')
                    return false;
                ++i;
                while (i < size && isXmlSpace(static_cast<unsigned char>(data[i])))
                    ++i;
                if (i >= size || (data[i] != '"' && data[i] != '\''))
                    return false;
                const char quote[2] = {data[i], 0};
                ++i;
                if (!skipCharacterData(data, size, i, quote) || i >= size)
                    return false;
                ++i; // the closing quote
            }
        }
    }
    return true;
}
} // namespace UserFile
