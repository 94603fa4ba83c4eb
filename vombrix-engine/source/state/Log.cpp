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
std::atomic<LogSink> errorSink{nullptr};

// Lines are built on the stack: scripts log from the audio thread, which must not allocate.
// Longer texts are cut to fit.
void writeLine(const char* text, int lineNumber, LogSink to)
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
    to(line);
}
} // namespace

void debugText(const char* text, int lineNumber)
{
    writeLine(text, lineNumber, sink.load());
}

void errorText(const char* text, int lineNumber)
{
    const LogSink errors = errorSink.load();
    writeLine(text, lineNumber, errors != nullptr ? errors : sink.load());
}

void setLogSink(LogSink newSink)
{
    sink.store(newSink ? newSink : writeStandardOutput);
}

void setErrorSink(LogSink newSink)
{
    errorSink.store(newSink);
}
