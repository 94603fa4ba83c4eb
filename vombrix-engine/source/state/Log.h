#pragma once

// The engine log: one line per call. By default lines go to standard output; a program can
// send them elsewhere (the command-line tool sends them to standard error). Error lines go where
// the debug lines go unless a program gives them a sink of their own (the plug-in keeps its
// debug lines to itself and writes errors to standard error).
using LogSink = void (*)(const char* line);

void debugText(const char* text, int lineNumber = 0);
void errorText(const char* text, int lineNumber = 0);
// Null restores the default: standard output.
void setLogSink(LogSink sink);
// Null sends error lines to the log sink again.
void setErrorSink(LogSink sink);
