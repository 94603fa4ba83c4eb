#pragma once

#include "audio/BufferPlayer.h"
#include "filters/Filter.h"
#include "state/EngineConfig.h"

class Context;
class Instrument;

// Resamples fetched frames by holding each one and spreading its step over the output samples
// around it (the step-smoothed hold of the "Vintage" quality), for one or two channels.
struct SampleOscInterp
{
    float held[2], building[2], partial[2];
    float phase; // a new frame is taken each time it passes 1

    // Writes n frames into out0 (and out1 when given) from the fetched frames (interleaved by
    // channel count), stepping `rate` fetched frames per output frame. Frames beyond the fetched
    // count (and its guard frame) repeat the last one.
    void render(float* out0, float* out1, int n, const float* fetched, int fetchedCount, int channels,
                float rate) noexcept;
};

// A second sample inside a voice: a zone of another mapping of the instrument, chosen by the
// voice's key (shifted) and velocity, read from its sample's first preload region and added to
// the voice's channels. It plays the sample straight, or in grain mode as overlapping crossfaded
// grains whose read position moves at its own speed (time stretching, freezing), optionally with
// a random pitch per grain. An attached meter shows where the newest voice reads, as a share of
// the sample.
class FilterSampleOsc : public Filter
{
public:
    enum Row
    {
        RowMapping = 3,
        RowKeyShift = 4,
        RowTune = 5,
        RowKeytrack = 6,
        RowSamplePos = 7,
        RowMix = 8,
        RowGrainMode = 9,
        RowGrainSize = 10,
        RowSampleSpeed = 11,
        RowTempoTrack = 12,
        RowRandomPitch = 13,
    };
    enum Slot
    {
        SlotTune = 0,
        SlotSamplePos = 1,
        SlotMix = 2, // neutral value: the zone's gain
        SlotGrainSize = 3,
        SlotSampleSpeed = 4,
        SlotRandomPitch = 5,
        NumSlots = 6,
    };
    static constexpr int maxRate = 16;     // fetched frames per output frame
    static constexpr int grainFrames = 66; // one block and the restart frame, per channel
    static constexpr int fetchFrames = maxRate * (config::renderBlockSize + 1) + 2;

    struct Stream
    {
        SampleOscInterp interp;
        float pitchFactor;
        int32_t position;
    };
    struct State
    {
        float slots[NumSlots];
        const float* pitch;        // the voice's, or the element's 0 without Keytrack
        RandomGenerator* random;   // the voice slot's stream (FilterState::random)
        StreamBufferPlayer player; // null region: the element is silent for this voice
        double anchor;             // the grains' motion from their start, in sample frames
        double lastAnchor;
        float baseIncrement;
        float zoneGain;
        float gain; // -1 until the first block
        float sampleRatio;
        float tempoFactor;
        float crossfade;
        Stream a, b;
        int8_t channels;
        int8_t grainMode;
        int8_t restartB;
        int8_t directionA, directionB;
    };

    explicit FilterSampleOsc(Module* parent);

    void initAudio(Context* context, int voiceSlots) override;
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;
    void free(FilterState* state) override;

    int playingVoices() const noexcept { return voices; }

private:
    void renderBlock(State* s, float** channels, int count, int& channelCount) noexcept;
    // Renders `frames` frames of a stream into out (one or two channels), consuming its frames.
    void renderStream(State* s, Stream& stream, int8_t direction, float rate, float** out, int offset,
                      int frames) noexcept;
    void restartB(State* s, float grainLength, float rate) noexcept;

    int32_t mapping = 1;
    int32_t keyShift = 0;
    double tune = 0.5;
    int32_t keytrack = 1;
    double samplePos = 0.0, mix = 1.0;
    int32_t grainMode = 0;
    double grainSize = 0.75, sampleSpeed = 0.75;
    int32_t tempoTrack = 0;
    double randomPitch = 0.0;

    Context* context = nullptr;
    Instrument* instrument = nullptr;
    int32_t voices = 0;
    int64_t lastClock = -1;  // the engine block the meter last showed
    const float zero = 0.0f; // the pitch source without Keytrack
    float minGrain = 4.41f;  // frames: 0.1 ms
    float samplePeriod = 1.0f / 44100.0f;
    // Scratch shared by the voices, which are rendered one after another.
    float fetched[fetchFrames * 2];
    float grainA[2][grainFrames];
    float grainB[2][grainFrames];
};
