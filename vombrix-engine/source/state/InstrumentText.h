#pragma once

class Module;

// The instrument text format: a JSON-like rendering of a module tree.

// Writes the tree (full: every row; compact: rows that carry something). Returns a new text
// that the caller frees as an array, and its length; null for a null module.
char* serialize(const Module* module, int& outLength, bool full);
// Reads a tree whose parent is `parent` (not inserted into it). Null on failure, with the
// reason in the log.
Module* deserialize(const char* text, Module* parent);
// Writes the type name of the text's outermost block into out (at least 128 bytes).
void deserializeTypeOnly(char* out, const char* text);
