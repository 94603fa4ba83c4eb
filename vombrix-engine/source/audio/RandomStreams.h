#pragma once

#include "audio/RandomGenerator.h"

// Every random value of one engine, in one stream per kind of consumer. Each kind draws only from
// its own, so a setting that changes how often one kind draws (a Lo-Fi bus's jitter, the sample
// rate, which elements a group runs) never reshuffles another's values: which group a random
// condition picks for each note stays the same whatever the effects do.
//
// restart() starts every stream where a new engine's starts; the engine does so whenever audio
// starts, so a song rendered again after a new prepare repeats the first render bit for bit.
struct RandomStreams
{
    // Which group random conditions pick for each note.
    RandomGenerator notes{notesSeed};
    // The scripts' random built-in.
    RandomGenerator scripts{scriptsSeed};
    // Inside voices: oscillator phases and noise, per-voice lo-fi jitter, the ladder's seed,
    // grain pitches, random generator levels and routings, randomised loop starts.
    RandomGenerator voices{voicesSeed};
    // Effects' noise and decisions, and the effect modulators' randomised steps.
    RandomGenerator effects{effectsSeed};

    void restart() noexcept
    {
        notes.seed(notesSeed);
        scripts.seed(scriptsSeed);
        voices.seed(voicesSeed);
        effects.seed(effectsSeed);
    }

    // Four different starts, so the streams do not run in step with one another.
    static constexpr uint64_t notesSeed = 0xD1B54A32D192ED03ull;
    static constexpr uint64_t scriptsSeed = 0xA0761D6478BD642Full;
    static constexpr uint64_t voicesSeed = 0xE7037ED1A0B428DBull;
    static constexpr uint64_t effectsSeed = RandomGenerator::defaultSeed;
};
