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

bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at text (1 to 4), or 0 when the byte there starts
// none: overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
size_t utf8Length(const unsigned char* text, size_t left)
{
    const unsigned char c = text[0];
    if (c < 0x80)
        return 1;
    size_t n = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
    {
        n = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    }
    else if (c >= 0xF0 && c <= 0xF4)
    {
        n = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    }
    if (n == 0 || left < n || text[1] < low || text[1] > high)
        return 0;
    for (size_t i = 2; i < n; ++i)
        if (!continuation(text[i]))
            return 0;
    return n;
}

// Lines are built on the stack: scripts log from the audio thread, which must not allocate.
// Longer texts are cut to fit; the line number is kept.
void writeLine(const char* text, int lineNumber, LogSink to)
{
    char line[1024];
    if (text == nullptr)
        text = "";
    size_t length = std::strlen(text);
    const bool ownLineEnd = length > 0 && text[length - 1] == '\n';
    if (ownLineEnd)
        --length;
    char suffix[32] = "";
    if (lineNumber != 0)
        std::snprintf(suffix, sizeof suffix, " (line: %d)", lineNumber);
    const size_t suffixLength = std::strlen(suffix);
    size_t n = 0;
    if (lineNumber != 0)
        line[n++] = ' ';
    // Room for the text's own line end, the suffix, the line end and the terminator.
    n += escapeControls(text, length, line + n, sizeof line - n - suffixLength - 2);
    if (ownLineEnd)
        line[n++] = '\n';
    std::memcpy(line + n, suffix, suffixLength);
    n += suffixLength;
    line[n++] = '\n';
    line[n] = 0;
    to(line);
}
} // namespace

size_t escapeControls(const char* text, size_t length, char* out, size_t outSize)
{
    if (outSize == 0)
        return 0;
    static const char hex[] = "0123456789abcdef";
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    size_t n = 0;
    for (size_t i = 0; i < length;)
    {
        char escape[8];
        size_t escapeLength = 0;
        const unsigned char c = in[i];
        size_t used = utf8Length(in + i, length - i);
        if (c == '\n' || c == '\r' || c == '\t')
        {
            escape[0] = '\\';
            escape[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
            escapeLength = 2;
        }
        else if (c < 0x20 || c == 0x7F || used == 0)
        {
            escape[0] = '\\';
            escape[1] = 'x';
            escape[2] = hex[c >> 4];
            escape[3] = hex[c & 15];
            escapeLength = 4;
            used = 1;
        }
        else if (c == 0xC2 && in[i + 1] < 0xA0)
        {
            // U+0080 to U+009F, the C1 controls (0x9B starts a terminal command like ESC [).
            std::memcpy(escape, "\\u00", 4);
            escape[4] = hex[in[i + 1] >> 4];
            escape[5] = hex[in[i + 1] & 15];
            escapeLength = 6;
        }
        const size_t size = escapeLength != 0 ? escapeLength : used;
        if (n + size > outSize - 1)
            break;
        std::memcpy(out + n, escapeLength != 0 ? escape : text + i, size);
        n += size;
        i += used;
    }
    out[n] = 0;
    return n;
}

std::string escapeControls(std::string_view text)
{
    // No escape is longer than six bytes.
    std::string out(text.size() * 6 + 1, '\0');
    out.resize(escapeControls(text.data(), text.size(), out.data(), out.size()));
    return out;
}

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
