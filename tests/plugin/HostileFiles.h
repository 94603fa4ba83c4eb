#pragma once

// What may stand under the name of a file the plug-in reads from the user's or the system's
// folders, made on demand: documents nested far too deep, special files behind the name, files
// far too large, bytes that are no UTF-8. And the means to see that reading them stays prompt and
// says so in one line.
#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace plugintest
{
enum class Hostile
{
    deepXml,    // 50,000 elements nested, as a properties file
    entityXml,  // an entity whose name is markup, which JUCE's reader parses as elements
    doctypeXml, // a DOCTYPE defining an entity
    deepJson,   // 50,000 brackets nested
    devZero,    // a link to /dev/zero: endless zeros
    devUrandom, // a link to /dev/urandom: endless bytes
    namedPipe,  // a named pipe without a writer
    linkToPipe, // a link to one
    oversized,  // a sparse file just over the bound
    notUtf8,    // bytes that are no UTF-8
    socket,     // a socket
    dangling,   // a link to nothing
    selfLink,   // a link to itself
    linkCycle,  // a link to a link back to it
    folder      // a folder
};

struct HostileKind
{
    Hostile kind;
    const char* what;

    // Whether it is hostile as an XML document (settings files) or as a JSON one (presets):
    // nesting is refused only in the format it nests in.
    bool asXml() const { return kind != Hostile::deepJson; }
    bool asJson() const
    {
        return kind != Hostile::deepXml && kind != Hostile::entityXml && kind != Hostile::doctypeXml;
    }
};

inline const std::vector<HostileKind>& everyHostileKind()
{
    static const std::vector<HostileKind> kinds = {
        {Hostile::deepXml, "XML nested 50,000 deep"},
        {Hostile::entityXml, "an entity that is markup"},
        {Hostile::doctypeXml, "a DOCTYPE"},
        {Hostile::deepJson, "JSON nested 50,000 deep"},
        {Hostile::devZero, "a link to /dev/zero"},
        {Hostile::devUrandom, "a link to /dev/urandom"},
        {Hostile::namedPipe, "a named pipe"},
        {Hostile::linkToPipe, "a link to a named pipe"},
        {Hostile::oversized, "a file over the bound"},
        {Hostile::notUtf8, "bytes that are no UTF-8"},
        {Hostile::socket, "a socket"},
        {Hostile::dangling, "a link to nothing"},
        {Hostile::selfLink, "a link to itself"},
        {Hostile::linkCycle, "a link cycle"},
        {Hostile::folder, "a folder"},
    };
    return kinds;
}

// Puts the kind of file under the name (its folder made); false when the system would not.
inline bool makeHostile(Hostile kind, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    const auto path = file.getFullPathName().toStdString();
    // Whatever stood there before, sockets and links to nothing included.
    if (unlink(path.c_str()) != 0 && (errno == EISDIR || errno == EPERM))
        rmdir(path.c_str());
    const auto writeText = [&file](const juce::String& text) { return file.replaceWithText(text); };
    switch (kind)
    {
    case Hostile::deepXml:
        return writeText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" +
                         juce::String::repeatedString("<VALUE name=\"content\" val=\"/x\">", 50000) + "\n");
    case Hostile::entityXml:
        return writeText("<PROPERTIES><VALUE name=\"content\">&" +
                         juce::String::repeatedString("<a>", 50000) + ";</VALUE></PROPERTIES>\n");
    case Hostile::doctypeXml:
        return writeText("<?xml version=\"1.0\"?>\n<!DOCTYPE PROPERTIES [<!ENTITY e \"<a><a></a></a>\">]>\n"
                         "<PROPERTIES><VALUE name=\"content\" val=\"/x\"/>&e;</PROPERTIES>\n");
    case Hostile::deepJson:
        return writeText("{\"general_program_information\": {\"category\": \"Kits\"}, \"dsp_settings\": " +
                         juce::String::repeatedString("[", 50000) + "}");
    case Hostile::devZero:
        return symlink("/dev/zero", path.c_str()) == 0;
    case Hostile::devUrandom:
        return symlink("/dev/urandom", path.c_str()) == 0;
    case Hostile::namedPipe:
        return mkfifo(path.c_str(), 0600) == 0;
    case Hostile::linkToPipe:
    {
        const auto pipe = path + ".fifo";
        unlink(pipe.c_str());
        return mkfifo(pipe.c_str(), 0600) == 0 && symlink(pipe.c_str(), path.c_str()) == 0;
    }
    case Hostile::oversized:
        return writeText("<PROPERTIES/>") && truncate(path.c_str(), 4 * 1024 * 1024 + 1) == 0;
    case Hostile::notUtf8:
    {
        const std::string bytes = "<PROPERTIES><VALUE name=\"content\" val=\"/x\xff\xfe\"/></PROPERTIES>";
        return file.replaceWithData(bytes.data(), bytes.size());
    }
    case Hostile::socket:
    {
        // Bound under a short name (a socket's path is limited to about a hundred bytes), in a
        // folder of its own that no other run or user can hold, and moved into place, which
        // keeps it a socket.
        char folder[] = "/tmp/tromlek-socket-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return false;
        const std::string shortPath = std::string(folder) + "/s";
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", shortPath.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (fd >= 0)
            ::close(fd);
        const bool moved = bound && std::rename(shortPath.c_str(), path.c_str()) == 0;
        unlink(shortPath.c_str());
        rmdir(folder);
        return moved;
    }
    case Hostile::dangling:
        return symlink((path + ".gone").c_str(), path.c_str()) == 0;
    case Hostile::selfLink:
        return symlink(path.c_str(), path.c_str()) == 0;
    case Hostile::linkCycle:
    {
        const auto other = path + ".other";
        unlink(other.c_str());
        return symlink(other.c_str(), path.c_str()) == 0 && symlink(path.c_str(), other.c_str()) == 0;
    }
    case Hostile::folder:
        return file.createDirectory().wasOk();
    }
    return false;
}

// The text as some editors save it: a UTF-8 byte-order mark first, lines ending in CR LF.
inline std::string markedWithCrLf(const juce::String& text)
{
    return "\xef\xbb\xbf" + text.replace("\r\n", "\n").replace("\n", "\r\n").toStdString();
}

// The file's bytes as they are (JUCE's loadFileAsString drops a byte-order mark).
inline std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes.getSize() == 0 ? std::string()
                                : std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

// What stands under a name, without reading through it: a link's target, a pipe, or the bytes.
inline std::string standing(const juce::File& file)
{
    struct stat status = {};
    const auto path = file.getFullPathName().toStdString();
    if (lstat(path.c_str(), &status) != 0)
        return "nothing";
    if (S_ISLNK(status.st_mode))
        return "link to " + file.getLinkedTarget().getFullPathName().toStdString();
    if (S_ISFIFO(status.st_mode))
        return "pipe";
    return std::to_string(status.st_size) +
           " bytes: " + file.loadFileAsString().substring(0, 200).toStdString();
}

// What a call that must not hang (a read that would wait on a pipe, a walk round a link cycle) is
// given before it counts as hung. A hang never ends, so the bound can be generous: a loaded
// machine, or a sanitizer's, takes seconds for what takes milliseconds alone.
inline constexpr std::chrono::seconds hangBound{120};

// Whether the call ends within the time. A call that does not is left running on its own thread,
// so that the test reports the hang instead of hanging.
inline bool endsWithin(std::chrono::milliseconds time, std::function<void()> call)
{
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread(
        [done, call = std::move(call)]
        {
            call();
            done->set_value();
        })
        .detach();
    return ended.wait_for(time) == std::future_status::ready;
}

// Collects the lines written to JUCE's log while it lives.
class LogCapture final : public juce::Logger
{
public:
    LogCapture() : previous(juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger(this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger(previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines that mention the text.
    int count(const juce::String& text) const
    {
        const juce::ScopedLock hold(lock);
        int found = 0;
        for (const auto& line : lines)
            found += line.contains(text) ? 1 : 0;
        return found;
    }
    juce::StringArray take()
    {
        const juce::ScopedLock hold(lock);
        return std::exchange(lines, {});
    }

protected:
    void logMessage(const juce::String& message) override
    {
        const juce::ScopedLock hold(lock);
        lines.add(message);
    }

private:
    juce::Logger* const previous;
    juce::CriticalSection lock;
    juce::StringArray lines;
};
} // namespace plugintest
