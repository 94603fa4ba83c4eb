#pragma once

// The engine log: one line per call. By default lines go to standard output; a program can
// send them elsewhere (the command-line tool sends them to standard error).
using LogSink = void (*)(const char* line);

void debugText(const char* text, int lineNumber = 0);
void errorText(const char* text, int lineNumber = 0);
void setLogSink(LogSink sink);
