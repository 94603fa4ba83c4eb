#include "state/Log.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace
{
void writeStandardOutput(const char* line)
{
    std::fputs(line, stdout);
    std::fflush(stdout);
}

std::atomic<LogSink> sink{writeStandardOutput};

// Lines are built on the stack: scripts log from the audio thread, which must not allocate.
// Longer texts are cut to fit.
void writeLine(const char* text, int lineNumber)
{
    char line[1024];
    if (text == nullptr)
        text = "";
    if (lineNumber != 0)
        std::snprintf(line, sizeof(line) - 1, " %s (line: %d)", text, lineNumber);
    else
        std::snprintf(line, sizeof(line) - 1, "%s", text);
    const size_t n = std::strlen(line);
    line[n] = '\n';
    line[n + 1] = 0;
    sink.load()(line);
}
} // namespace

void debugText(const char* text, int lineNumber)
{
    writeLine(text, lineNumber);
}

void errorText(const char* text, int lineNumber)
{
    writeLine(text, lineNumber);
}

void setLogSink(LogSink newSink)
{
    sink.store(newSink ? newSink : writeStandardOutput);
}
