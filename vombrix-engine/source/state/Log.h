#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The engine log: one line per call. By default lines go to standard output; a program can
// send them elsewhere (the command-line tool sends them to standard error). Error lines go where
// the debug lines go unless a program gives them a sink of their own (the plug-in keeps its
// debug lines to itself and writes errors to standard error).
//
// Texts often hold names from content files (samples, instruments, modules, paths), which may
// hold any byte. Every control character in a text is written as an escape, so that a name can
// neither end the line early (and forge a line of its own) nor steer a terminal; only a line
// feed that ends the text stays as it is.
using LogSink = void (*)(const char* line);

void debugText(const char* text, int lineNumber = 0);
void errorText(const char* text, int lineNumber = 0);
// Null restores the default: standard output.
void setLogSink(LogSink sink);
// Null sends error lines to the log sink again.
void setErrorSink(LogSink sink);

// Writes `length` bytes of `text` to `out` with the control characters (C0, DEL and, when
// encoded as UTF-8, C1) escaped as "\n", "\r", "\t", "\x1b" or "\u009b", and every byte that is
// not part of valid UTF-8 as "\xHH"; everything else is copied as it is. Writes at most
// outSize - 1 bytes and a terminator (nothing for outSize 0); an escape or character that does
// not fit whole is left out, together with the rest of the text. Returns the bytes written
// before the terminator. Allocates nothing: the audio thread's log lines pass through it.
size_t escapeControls(const char* text, size_t length, char* out, size_t outSize);
// The same for the messages of programs, which may allocate.
std::string escapeControls(std::string_view text);
