#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace democontent
{
// One synthesised one-shot: its frames (interleaved when stereo, full scale at +-1) and the
// format it is stored in.
struct DrumSound
{
    std::string name;     // the group name the kit shows for the key
    std::string fileStem; // sample file name without extension
    int key = 36;
    int kit = 0; // index in kitNames()
    int sampleRate = 44100;
    int channels = 1;
    int bits = 16;
    bool lossless = false;
    std::vector<double> frames; // interleaved, channels values per frame
    int frameCount() const { return static_cast<int>(frames.size()) / channels; }
};

constexpr int kitCount = 5;
constexpr int soundsPerKit = 16;

// The kits' names, in the order of the kit menu.
const std::vector<std::string>& kitNames();

// The sixteen sounds of kit `kit` for keys 36 to 51, in key order. Everything is computed from
// fixed seeds, so every run gives the same samples bit for bit.
std::vector<DrumSound> synthesiseKit(int kit);
} // namespace democontent
