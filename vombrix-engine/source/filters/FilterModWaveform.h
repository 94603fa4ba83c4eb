#pragma once

#include "audio/BufferPlayer.h"
#include "filters/Filter.h"

class Instrument;

// Plays a sample of one of the instrument's mappings as a control signal: the zone for the
// played key (shifted by "Key") and velocity is chosen at note start, and every block the
// sample's value at the play position goes into event parameter 0 (the second channel of a
// stereo sample into event parameter 1). "Speed" 0.5 plays one sample frame per output frame at
// equal rates, 1 four times as fast. Only the preloaded part of the sample is played; a sample
// that is not loaded at note start leaves the element idle for that note. The audio passes
// unchanged. "Tempo Track" is a row without an effect.
class FilterModWaveform : public Filter
{
public:
    enum Row
    {
        RowMapping = 3,
        RowKey = 4,
        RowKeytrack = 5,
        RowTempoTrack = 6,
        RowStartPos = 7,
        RowSpeed = 8,
    };
    struct State
    {
        float startSlot;
        float speedSlot; // multiplicative: 1 is neutral
        float step;      // sample frames per output frame; negative until the first block
        int32_t channels;
        StreamBufferPlayer player;
        VoiceInfo* voice;
        double position; // frames from the region start
        bool active;
        bool reading; // this voice raised the region's readers count
    };

    explicit FilterModWaveform(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;
    void free(FilterState* state) override;

    int32_t mapping = 1;
    int32_t key = -1;
    int32_t keytrack = 1;
    int32_t tempoTrack = 0;
    double startPos = 0.0;
    double speed = 0.5;

private:
    Instrument* instrument() const;
};
