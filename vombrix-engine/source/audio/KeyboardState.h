#pragma once

#include <cstdint>

// The keyboard display block shared with the plug-in processor, which polls its counters: held
// keys, selected keys, and per-key display words and names written by scripts. Its layout is
// fixed (2096 bytes) because the processor reads it as a block.
struct KeyboardState
{
    static constexpr uint32_t defaultDisplay = 16;

    int32_t changeCounter;
    int32_t heldCounter;
    uint8_t heldKeys[16]; // key k at byte k / 8, bit k % 8
    int32_t selectionCounter;
    uint8_t selectedKeys[16];
    int32_t displayCounter;
    uint32_t display[128]; // low byte colour or kind, bits 8..23 a per-key change count
    char names[128][12];

    KeyboardState() noexcept { reset(); }
    void reset() noexcept;
    void allNotesOff() noexcept;
};

static_assert(sizeof(KeyboardState) == 2096, "the keyboard block is shared by layout");
