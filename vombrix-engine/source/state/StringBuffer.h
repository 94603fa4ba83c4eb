#pragma once

// Growable text, always NUL-terminated once anything was added.
class StringBuffer
{
public:
    StringBuffer() = default;
    StringBuffer(const StringBuffer&) = delete;
    StringBuffer& operator=(const StringBuffer&) = delete;
    ~StringBuffer() { delete[] data; }

    // Appends length bytes (-1: up to the terminator); returns the new length.
    int add(const char* text, int length = -1);
    int add(char c) { return add(&c, 1); }
    // Hands the text to the caller (who frees it as an array) and leaves the buffer empty.
    char* get(int& outLength);

    int size() const { return length; }
    const char* text() const { return data ? data : ""; }

private:
    char* data = nullptr;
    int length = 0;
    int capacity = 0;
};
