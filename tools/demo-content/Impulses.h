#pragma once

#include "DrumSynth.h"

#include <vector>

namespace democontent
{
// The impulse responses of the kit's reverb, stereo at 48 kHz: a small room (direct sound, early
// reflections and a darkening noise tail of 0.8 s) and a plate (a bright, dense burst of 1.8 s).
// Computed from fixed seeds like the kit.
std::vector<DrumSound> synthesiseImpulses();
} // namespace democontent
