#include "state/Log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
void writeStandardOutput(const char* line)
{
    std::fputs(line, stdout);
    std::fflush(stdout);
}

std::atomic<LogSink> sink{writeStandardOutput};

void writeLine(const char* text, int lineNumber)
{
    std::string line;
    if (lineNumber != 0)
    {
        line = " ";
        line += text ? text : "";
        line += " (line: ";
        line += std::to_string(lineNumber);
        line += ")";
    }
    else
        line = text ? text : "";
    line += "\n";
    sink.load()(line.c_str());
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
