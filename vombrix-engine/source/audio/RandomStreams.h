#pragma once

#include "audio/RandomGenerator.h"

#include <cstdint>

class Module;

// Every random value of one engine. Each element that draws keeps a stream of its own, started
// from a fixed seed and the element's place in the instrument, so a setting that changes how
// often one element draws (a Lo-Fi's jitter, the sample rate, which elements a group runs)
// never reshuffles another's values: a routing's "Random" value for each note, a beat cutter's
// gates and which group a random condition picks stay the same whatever the others do.
//
// - The instrument's random conditions (one consumer) draw from the stream held here.
// - Each script of the instrument starts its own from its place in the list of scripts.
// - An effect and an effect modulator start their own from their place (effectSeed).
// - Inside voices, every note a group plays gets a seed from the group's place and the note's
//   number among the notes the group played since audio started; the voice, each routing record,
//   generator and element of the voice start their own stream from it and their place in the
//   voice (voiceSeed). So one voice's values depend neither on how long other notes rang nor on
//   which voice slot the pool gave it, and a per-voice element's draws stay within its note.
//
// restart() starts the held stream where a new engine's starts; the engine does so whenever
// audio starts, and the elements start theirs again then (they see Context::audioStarts move),
// so a song rendered again after a new prepare repeats the first render bit for bit.
//
// A place seeds only the elements there when the instrument starts its run. An effect, effect
// modulator, bus or group put into the instrument while audio runs takes the place of one that
// has been drawing since the start, and that one keeps its stream: seeded from its new place,
// the newcomer would play the displaced element's stream over again. Such latecomers take the
// next of the run's numbered streams instead (startSeed), handed out in the order they start,
// so the same edits at the same moments of a song still render alike, and no two elements of
// one run share a stream.
struct RandomStreams
{
    // Which group random conditions pick for each note.
    RandomGenerator notes{notesSeed};

    void restart() noexcept
    {
        notes.seed(notesSeed);
        lateStarts = 0;
    }

    // Where an element's stream starts in this run: from its place while the instrument starts
    // its elements for the run (placeSeeds), else from the run's next numbered stream.
    uint64_t startSeed(uint64_t placeSeed) noexcept
    {
        return placeSeeds ? placeSeed : mix(lateSeed, ++lateStarts);
    }

    // Set by the instrument while it starts its elements for a run (Instrument::initAudio).
    bool placeSeeds = false;
    // Numbered streams handed out since audio started.
    uint64_t lateStarts = 0;

    // A well-spread 64-bit value of a seed and one more value (the splitmix64 finaliser over
    // both): neighbouring places and note numbers start streams that do not run in step.
    static constexpr uint64_t mix(uint64_t seed, uint64_t value) noexcept
    {
        uint64_t z = seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // The place of a module in its instrument: the row and index of every link from the
    // instrument down, mixed into `seed`. It does not depend on where the modules lie in memory, so the same
    // instrument gives the same places in every process. Not for the audio thread (it searches
    // the parents' lists).
    static uint64_t placeOf(Module* module, uint64_t seed) noexcept;

    // Where the stream of an effect or effect modulator starts.
    static uint64_t effectSeed(Module* effect) noexcept { return placeOf(effect, effectsSeed); }

    // What a part of a voice draws from, in its note: the note's seed and the part's kind and
    // index within the voice.
    enum VoicePart : uint64_t
    {
        PartVoice = 1,
        PartRouting = 2,
        PartGenerator = 3,
        PartElement = 4,
    };
    static constexpr uint64_t voiceSeed(uint64_t noteSeed, VoicePart part, int index) noexcept
    {
        return mix(noteSeed, (static_cast<uint64_t>(part) << 32) | static_cast<uint32_t>(index));
    }

    // Different starts for every kind, so the streams do not run in step with one another.
    static constexpr uint64_t notesSeed = 0xD1B54A32D192ED03ull;
    static constexpr uint64_t scriptsSeed = 0xA0761D6478BD642Full;
    static constexpr uint64_t voicesSeed = 0xE7037ED1A0B428DBull;
    static constexpr uint64_t effectsSeed = RandomGenerator::defaultSeed;
    // Elements' own draws outside notes (a super oscillator's phase offset).
    static constexpr uint64_t elementsSeed = 0x8EBC6AF09C88C6E3ull;
    // The numbered streams of elements started while audio runs (startSeed).
    static constexpr uint64_t lateSeed = 0x589965CC75374CC3ull;
};
