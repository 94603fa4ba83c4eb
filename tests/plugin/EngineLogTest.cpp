/*
 * Points standard output and standard error at temporary files on descriptor level, sends debug
 * and error lines through the plug-in's log routing and compares each file's whole text.
 */
#include "EngineLog.h"
#include "PluginTestSupport.h"
#include "state/Log.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Sends one standard stream into a file of a folder of its own while the object lives.
class Redirect
{
public:
    explicit Redirect(FILE* stream) : stream(stream), fd(fileno(stream))
    {
        file = folder / "log.txt";
        std::fflush(stream);
        saved = dup(fd);
        const int target = open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(target, fd);
        close(target);
    }
    ~Redirect() { restore(); }
    juce::String text()
    {
        restore();
        return file.loadFileAsString();
    }

private:
    void restore()
    {
        // text() restores before the destructor does; -1 makes the second call do nothing.
        if (saved < 0)
            return;
        // Flushed while fd still leads to the file: text left in the buffer would otherwise go to
        // the real stream and be missing from text().
        std::fflush(stream);
        dup2(saved, fd);
        close(saved);
        saved = -1;
    }

    FILE* stream;
    int fd;
    int saved = -1;
    plugintest::TemporaryFolder folder;
    juce::File file;
};
} // namespace

TEST(EngineLog, InThePlugInDebugLinesAreDroppedAndEachErrorIsWrittenOnceToStandardError)
{
    EngineLog::routeForPlugin();
    Redirect out(stdout), err(stderr);
    debugText("prebuffer 0x1 Demo/Kick.wav 0-4096");
    debugText("unbuffer 0x1 0-4096");
    errorText("content file: too short");
    errorText("content file: too short");
    errorText("Script failed to load!", 12);
    // Sent a third time after a different line, yet expected once: not only adjacent repeats are
    // dropped.
    errorText("content file: too short");
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(),
              "PV-TOLLIS: content file: too short\nPV-TOLLIS:  Script failed to load! (line: 12)\n");
}
