#pragma once

#include <cstdint>

// One short MIDI message as the engine passes it on: status byte and two data bytes (0 when
// the message has fewer).
struct MIDI
{
    int32_t status = 0;
    int32_t data1 = 0;
    int32_t data2 = 0;
};
