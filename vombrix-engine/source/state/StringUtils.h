#pragma once

// Small helpers on NUL-terminated byte strings. Results allocated with array new are owned by
// the caller.
struct StringUtils
{
    // Duplicate (null for null); with slashes every backslash becomes a forward slash.
    static char* copy(const char* text, bool slashes = false);
    // New buffer of newLength + 1 bytes holding the first min(length, newLength) bytes and zeros.
    static char* resize(const char* data, int length, int newLength);
    // Index of the first occurrence of pattern in text; -1 when absent or either is empty.
    static int find(const char* pattern, const char* text);
    // Compares the first length characters (length < 0: all of a) with ASCII case folding.
    static bool sameIgnoringCase(const char* a, const char* b, int length);
    // Path comparison: slashes of both kinds match, ASCII case folded; with prefix, b may go on.
    static bool samePath(const char* a, const char* b, bool prefix);
    static int print(char* out, const char* text, int length = -1);
    static int printInt(char* out, int value);
    static int printHex(char* out, int value);
    // Fixed-point text; out must hold 64 bytes. Magnitudes from 2^31 on fall back to the C
    // library (exponent form from 1e15 on).
    static int printFloat(char* out, double value, int decimals);
    static int findNumber(const char* text);
    static int readNumber(double& out, const char* text);
};
