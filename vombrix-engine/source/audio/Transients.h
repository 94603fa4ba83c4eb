#pragma once

#include <cstdint>
#include <vector>

// Finds the attacks of a (mono) sample by spectral flux and returns its slice list
// [n, 0, t2 .. tn, frames, -1]: n slice starts, ascending, then the frame count and -1. Empty
// when no transient was found (also for samples not longer than one analysis window).
std::vector<int32_t> findTransients(const float* data, int32_t frames, float sampleRate);

// Analysis window for a sample rate: 2048 frames from 32000 to 64000 Hz, halved or doubled
// per octave below or above, within 128 .. 8192.
int transientWindowSize(float sampleRate);
