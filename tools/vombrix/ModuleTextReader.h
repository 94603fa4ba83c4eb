#pragma once

#include <memory>
#include <string>

class Module;

// Reads a module text as the commands that take instrument texts (`text`, `script --instrument`)
// do. The reader's log lines are gathered while it reads: a failure is told in one line,
// `failure` (its reason and the line of the text it stopped at), and the notes of a text that
// reads (unknown rows, labels that match nothing, scripts that do not compile) follow on
// standard error as they are. Null on failure.
std::unique_ptr<Module> readModuleText(const std::string& text, std::string& failure);
