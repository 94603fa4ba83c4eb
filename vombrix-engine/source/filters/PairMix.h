#pragma once

// Where a pair of mono voices' filtered channels go when the element that filters them mixes
// them itself: added into left and right, the first voice's before the second's, each sample as
// out + x * (g + n * s) with n the frame's step (steps[i] = i + 1) and g, s the gain and the
// change per frame of that voice's side; the sums of the voice's own ramped mix (a post gain of
// 1), without its work channel being written and read back in between.
struct PairMix
{
    float* left = nullptr;
    float* right = nullptr;
    const float* steps = nullptr;
    float gain[2][4] = {}; // per voice: left gain, left step, right gain, right step
};

// The same for up to eight mono voices filtered side by side (one voice a lane): each voice's
// channel added into left and right in the voices' order, with the sums of PairMix.
struct LaneMix
{
    static constexpr int maxVoices = 8;
    float* left = nullptr;
    float* right = nullptr;
    const float* steps = nullptr;
    // Per voice as PairMix's. Left to whoever fills the record (`LaneMix mix{}` zeroes it): the
    // voices fill it every block and a zeroed record there cost more than its rows' writing.
    // Rows past the voices' count must hold zeros, as the kernels of eight lanes read every row.
    float gain[maxVoices][4];
};
