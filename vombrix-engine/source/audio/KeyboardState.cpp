/*
 * Zeroes the shared keyboard block before writing display defaults, and drops held keys while
 * bumping the counters pollers watch.
 */
#include "audio/KeyboardState.h"

#include <cstring>

void KeyboardState::reset() noexcept
{
    std::memset(static_cast<void*>(this), 0, sizeof(KeyboardState));
    for (auto& word : display)
        word = defaultDisplay;
}

void KeyboardState::allNotesOff() noexcept
{
    std::memset(heldKeys, 0, sizeof(heldKeys));
    ++heldCounter;
    ++changeCounter;
}
