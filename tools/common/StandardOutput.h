#pragma once

#include <string>

// Standard output of the command-line programs. What a command prints there is its result (an
// instrument text, the types, a script's messages) or, for a command whose result is a file, a
// report on that file. Either way a write that fails (a full disk, a reader that went away, an
// output that was closed) is said with its reason rather than passed over.
namespace StandardOutput
{
// Ignores SIGPIPE: a reader that went away makes a write fail with its reason ("Broken pipe"),
// which the program says, instead of ending the program by the signal, after its output file
// was already in place. The disposition is inherited by the programs this one runs (the
// renderer of `render --plugin`), which make the same call. A standard descriptor that is not
// open is held by one that no write can go through, so that no file the program opens takes its
// place (and what is printed).
void install();

// Writes the line, a newline and flushes: the report of a command whose file is written. A
// report that cannot be written does not undo the file; the reason is left in `error` and the
// stream is left clean, so that finish() does not count it a second time.
bool report(const std::string& line, std::string& error);

// Flushes standard output in the middle of a command (so that its lines come before a line on
// standard error). A failure is kept for finish(), with its reason, which a later flush of an
// empty buffer would no longer tell.
void flush();

// Flushes standard output and closes it, at the end of a command: false, with the reason in
// `error` ("cannot write standard output: No space left on device"), when anything written to
// it was not taken. An output that was never open fails only when something was written to it.
bool finish(std::string& error);
} // namespace StandardOutput
