#pragma once

#include <cstdint>
#include <vector>

namespace democontent
{
// One channel of one sound being made: the rate it is made at, which channel of the sound it is
// (each channel has its own noise seed, which is what makes a stereo sound's sides differ) and
// its frames, sized and zeroed, to fill.
struct SoundChannel
{
    double rate = 44100.0;
    int channel = 0;
    uint32_t seed = 1;
    std::vector<double>& frames;
    int size() const { return static_cast<int>(frames.size()); }
    double time(int frame) const { return frame / rate; }
};

// One kit: its name (the kit menu's item and the prefix of its sample files), the length of each
// of its sixteen sounds in key order (36 to 51: bass drum 1 and 2, snare 1 to 3, the toms and
// hats between them, bass, fx and three cymbals) and the function that synthesises them.
struct KitDesign
{
    const char* name;
    double seconds[16];
    void (*render)(int sound, SoundChannel& out);
};

// The five kits, in the order of the kit menu.
extern const KitDesign analogKit;     // a classic analogue drum machine
extern const KitDesign acousticKit;   // struck skins, shells and metal in a small room
extern const KitDesign electroKit;    // frequency-modulated, hard-edged electronic sounds
extern const KitDesign lofiKit;       // dusty sounds through a 12-bit sampler of low rate
extern const KitDesign industrialKit; // metal, machines and distortion
} // namespace democontent
