#pragma once

#include "audio/Bus.h"
#include "audio/RandomStreams.h"
#include "state/EngineConfig.h"

#include <cstdint>

// The engine's shared timing record and scratch space, one per engine instance and handed to
// every module's initAudio. The two scratch buses exist from construction so rendering never
// allocates; the output buses and their array belong to the engine facade.
class Context
{
public:
    Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Stores the tempo and the derived beat lengths, and tells readers the timing changed.
    void setTempo(double bpm) noexcept;
    // Stores the rate and its reciprocal and recomputes the beat lengths for it.
    void setSampleRate(float rate) noexcept;
    // Audio starts (again): the engine's own clocks and its random streams begin where a new
    // engine's do (the elements start their own streams when they see audioStarts move), so
    // that a song rendered after each prepare repeats the first render. What the host sets
    // (rate, tempo, signature, transport) stays.
    void restart() noexcept;

    // Where one voice renders its sample and runs its elements: 128 frames because the high
    // quality setting renders two frames per output frame.
    Bus voiceScratchBus;
    // Where a group sums its voices before mixing them to their target; effect buses use it
    // as crossfade space.
    Bus groupScratchBus;
    // A view of a group's destination from the span's offset on: a group with a single voice
    // lets it mix straight into its destination instead of summing it first.
    float* groupTargetChannels[config::busChannels] = {};
    Bus groupTargetBus;

    Bus** outputBuses = nullptr;
    int32_t numOutputBuses = 0;
    float sampleRate = 44100.0f;
    float invSampleRate = 1.0f / 44100.0f;
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
    bool playing = false;
    int32_t renderBlockSize = config::renderBlockSize;
    // Frame offset, within the current engine block, of the span being rendered.
    int32_t renderOffset = 0;
    double tempo = 120.0;
    double beatsPerSample = 120.0 / (60.0 * 44100.0);
    double samplesPerBeat = 60.0 * 44100.0 / 120.0;
    double barStart = 0.0;
    // Set by a script; negative means unset and readers use barStart.
    double scriptBarStart = -1.0;
    double beatPosition = 0.0;
    // 64 bits: an instance left running for days passes 2^31 frames (12 hours at 48 kHz).
    int64_t sampleClock = 0;
    // The sampleClock at which the last convolution loading step ran: at most one step per block.
    int64_t loadStepClock = 0;
    // Bumped whenever tempo, signature, bar start or play state change.
    int32_t syncCounter = 1;
    // Counts restart(): what an element keeps from one note to a later one (a free-running
    // phase, its place in its random stream) is left behind when audio starts again.
    uint32_t audioStarts = 0;
    // The stream of the random conditions; every other element keeps its own.
    RandomStreams random;
};
