#pragma once

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace juce
{
// JUCE's own step of its Linux message loop: delivers one pending message, or returns false.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace plugintest
{
// Delivers every message posted so far (and those they post), as the host's message loop would.
inline void drainMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

// Runs the message loop until the condition holds, for work a timer does. The bound only stops a
// test that would never see it: a machine under heavy load may take seconds for a timer's turn.
template <typename Condition> bool runMessagesUntil(Condition condition)
{
    const auto end = juce::Time::getMillisecondCounter() + 30000;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

// A new folder in the temporary folder, made by mkdtemp with `prefix` before its six letters:
// no other run or user can hold its name, nor put a link there beforehand. The caller removes
// it. Throws when there is none to be had: the test fails with the reason, writing nowhere else.
inline juce::File newTemporaryFolder(const char* prefix)
{
    const juce::File temp = juce::File::getSpecialLocation(juce::File::tempDirectory);
    std::string name = temp.getChildFile(juce::String(prefix) + "XXXXXX").getFullPathName().toStdString();
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("cannot make a folder in " + temp.getFullPathName().toStdString() + ": " +
                                 std::strerror(errno));
    return juce::File(name);
}

// A fresh temporary folder (newTemporaryFolder), removed with its contents at the end.
struct TemporaryFolder
{
    juce::File root;
    TemporaryFolder() : root(newTemporaryFolder("tromlek-test-")) {}
    // Not JUCE's deleteRecursively, which leaves sockets (and so their folders) behind.
    ~TemporaryFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(root.getFullPathName().toStdString(), error);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    juce::File operator/(const char* path) const { return root.getChildFile(path); }
};

// Sets (or, for null, unsets) an environment variable for the life of the object.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const char* value) : name(name)
    {
        if (const char* old = std::getenv(name))
        {
            had = true;
            saved = old;
        }
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (had)
            setenv(name.c_str(), saved.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name, saved;
    bool had = false;
};
} // namespace plugintest
