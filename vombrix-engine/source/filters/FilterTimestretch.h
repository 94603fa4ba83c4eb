#pragma once

#include "filters/Filter.h"

#include <cstdint>

struct PhaseVoc;
class Voice;
class VoicePool;

// Time stretch and pitch shift: lets a voice play its sample at a speed of its own, apart from
// its pitch. The element processes no audio itself: at note start it places a phase vocoder in
// the voice's scratch memory, and the voice then takes its source frames from the vocoder
// instead of its sample. Once per block the element updates the vocoder's speed (with key
// tracking the vocoder slows down by the factor the voice's pitch speeds the sample up, so the
// stretched sample keeps its duration; with tempo tracking it follows the host tempo against
// the zone's "Orig Tempo"), its formant shift and its end decay.
class FilterTimestretch : public Filter
{
public:
    enum Row
    {
        RowSpeed = FirstOwnRow,
        RowKeytrack,
        RowTempoTrack,
        RowSmoothing,
        RowFormantShift,
        RowFormantTrack,
        RowEndDecay,
        RowEndDamping,
    };
    enum Slot
    {
        SlotSpeed = 0,
        SlotFormantShift,
        SlotEndDecay,
        SlotEndDamping,
        NumSlots,
    };
    // Scratch memory every voice needs for the vocoder of a 32 to 64 kHz sample (the least the
    // element asks for), and for a window size.
    static const int memoryBytes;
    static int memoryBytesFor(int frameSize);
    // No modulation, key or tempo tracking drives the vocoder beyond this many hops per hop.
    static constexpr float maxSpeed = 16.0f;

    struct State
    {
        float slots[NumSlots];
        float rootOffset; // (the zone's root key - 60) / 12, octaves
        const float* pitch;
        const double* tempo;
        double speedBase;  // 2, or 240 / the zone's "Orig Tempo" with tempo tracking
        PhaseVoc* vocoder; // null while the element does not run for the voice
    };

    explicit FilterTimestretch(Module* parent);

    void setParameter(int row, ParamValue& value) override;
    void initAudio(Context* context, int voiceSlots) override;
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;
    int getRequiredMemoryBufferBytes() const override { return bytesNeeded; }

    double speed = 0.5;
    int32_t keytrack = 1;
    int32_t tempoTrack = 0;
    double smoothing = 25.0;
    double formantShift = 0.5;
    double formantTrack = 100.0;
    double endDecay = 0.0;
    double endDamping = 1.0;

private:
    // Has the voice pool the element belongs to make the vocoder tables for the samples of the
    // element's group, and asks it for the scratch memory they need.
    void joinPool(VoicePool* pool);
    // The vocoder's window for a voice: the one its sample's rate asks for, or the largest
    // smaller one the pool has tables for and the voice's memory holds; 0 when none fits.
    int windowFor(const Voice& voice) const;
    float formantFactor(float slot, float pitchDifference) const;
    // Analysis hops per output hop for a speed slot and the voice's pitch below its root.
    float vocoderSpeed(const State& st, float slot, float pitchDifference) const;

    const char* typeName = nullptr;
    float formantHold = 0.0f; // k: 0 when the formants follow the pitch, 0.5 when they stay
    VoicePool* pool = nullptr;
    int bytesNeeded = memoryBytes;
};
