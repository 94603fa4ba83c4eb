/*
 * Appends text to a heap array that grows by about half when full, until the caller takes the
 * array over.
 */
#include "state/StringBuffer.h"

#include <cstring>

int StringBuffer::add(const char* text, int count)
{
    if (count < 0)
        count = text ? int(std::strlen(text)) : 0;
    // Equality also grows, to leave room for the terminator: length 4 plus count 5 needs 10 bytes,
    // so capacity 9 becomes 16.
    if (data == nullptr || length + count >= capacity)
    {
        const int newCapacity = ((length + count + 1) * 3 / 2) + 1;
        char* grown = new char[newCapacity];
        if (data != nullptr)
            std::memcpy(grown, data, size_t(length));
        delete[] data;
        data = grown;
        capacity = newCapacity;
    }
    if (count > 0)
        std::memcpy(data + length, text, size_t(count));
    length += count;
    data[length] = 0;
    return length;
}

char* StringBuffer::get(int& outLength)
{
    char* text = data;
    outLength = length;
    data = nullptr;
    length = 0;
    capacity = 0;
    return text;
}
