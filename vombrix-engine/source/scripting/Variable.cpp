/*
 * Manages the memory behind a script variable, which is either the word inside the object or a
 * zeroed heap block for arrays and texts. releaseBuffer() tells the two apart by address, so
 * allocArray() and reset() go through it before they set up anything new. Text is reached through
 * getString(), whose checks also guard setString().
 */
#include "scripting/Variable.h"

#include "scripting/UIControl.h"
#include "state/EngineConfig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

Variable::~Variable()
{
    releaseBuffer();
}

void Variable::releaseBuffer()
{
    if (data != &storage)
        std::free(data);
    data = &storage;
    storage.raw = 0;
}

void Variable::reset()
{
    releaseBuffer();
    control.reset();
    type = Integer;
    count = 0;
    isConst = isConstFolded = isPolyphonic = false;
}

void Variable::allocArray(int size, bool isString)
{
    size = std::clamp(size, 0, config::scriptMaxArraySize);
    releaseBuffer();
    count = size;
    // Element 0 always exists, also for an empty array, so that reading a variable's first
    // element never leaves its buffer. calloc keeps untouched pages of large arrays unmapped.
    const size_t elements = static_cast<size_t>(std::max(size, 1));
    if (isString)
    {
        // A single string has count 0 but still owns one slot, which is why getString() lets index
        // 0 through whatever the count.
        type = size == 0 ? String : StringArray;
        data = std::calloc(elements, config::scriptStringSlot);
    }
    else
    {
        type = IntegerArray;
        data = std::calloc(elements, sizeof(int32_t));
    }
    if (data == nullptr)
    {
        // Out of memory: stay a valid empty variable rather than hold a null buffer.
        data = &storage;
        count = 0;
        type = isString ? String : IntegerArray;
        if (isString)
        {
            // The inner word is far smaller than a text slot, so when not even one slot can be had
            // the variable becomes an integer type.
            data = std::calloc(1, config::scriptStringSlot);
            if (data == nullptr)
            {
                data = &storage;
                type = IntegerArray;
            }
        }
        return;
    }
    storage.buffer = data;
}

char* Variable::getString(int index) const
{
    if (!isString() || index < 0 || (index != 0 && index >= count))
        return nullptr;
    return static_cast<char*>(data) + static_cast<size_t>(index) * config::scriptStringSlot;
}

void Variable::setString(const char* text, int index, bool fromLiteral) const
{
    char* slot = getString(index);
    if (slot == nullptr)
        return;
    int n = 0;
    if (text != nullptr)
    {
        if (fromLiteral)
        {
            for (const char* p = text; *p != '\0' && *p != '"' && n < config::scriptStringMaxChars; ++p)
            {
                // A backslash is dropped only before a quote; before anything else it is stored
                // like the other characters.
                if (*p == '\\' && p[1] == '"')
                    ++p;
                slot[n++] = *p;
            }
        }
        else
        {
            while (text[n] != '\0' && n < config::scriptStringMaxChars)
            {
                slot[n] = text[n];
                ++n;
            }
        }
    }
    slot[n] = '\0';
}
