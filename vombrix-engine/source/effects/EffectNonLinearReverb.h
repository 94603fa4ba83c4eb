#pragma once

#include "effects/DelayLine.h"
#include "effects/Effect.h"
#include "effects/EffectLaws.h"

#include <cstdint>
#include <memory>

// A gated reverb: four trains of equally loud echoes of the diffused, band-limited mono input,
// each train exactly "Time" long. The trains are sums in fixed point in one ring of integers:
// every echo a train adds is subtracted again a whole number of spacings later, so each train
// stops dead without residue however long it runs. A new Time needs a new geometry: the wet
// signal fades out, the ring is cleared a slice per block (the dry signal passes meanwhile), and
// the trains start again from silence. Channels 0 and 1; the others pass untouched.
class EffectNonLinearReverb : public Effect
{
public:
    enum Row
    {
        RowTime = FirstOwnRow,
        RowLowCut,
        RowHighCut,
        RowDry,
        RowWet,
        RowMix,
    };
    static constexpr int numTrains = 4;

    explicit EffectNonLinearReverb(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // The filter laws of rows 4 and 5 and the echo-train geometry of the current Time.
    void setFreqs() noexcept;
    void setTaps() noexcept;

    // Whether the ring is being cleared for a new Time (the output is dry meanwhile).
    bool isClearing() const noexcept { return clearPos >= 0; }
    // Echoes train k holds at the current geometry.
    int echoes(int train) const noexcept;

protected:
    void parameterChanged(int row) override;
    void wake() override;

private:
    // The clearing of one block; the output is the dry signal.
    void clearStep(Bus& bus, int frames, bool awake) noexcept;
    // The diffusers and the band limits on one input sample; the result goes into the trains.
    float filterInput(float x) noexcept;

    // Row storage.
    double time = 0.4;
    double lowCut = 0.25;
    double highCut = 0.75;
    double dry = 1.0;
    double wet = 0.629960525;
    double mix = 0.5;

    EffectRamp dryGain;
    EffectRamp wetGain;
    // The fixed-point scale of the input, toward 2^24; it starts from 0 after a clearing.
    EffectRamp scale;
    EffectLaws::MixFactors mixFactors{1.0f, 1.0f};

    // Sums wrap around (unsigned), so an input loud enough to overflow them stays defined and
    // every echo still cancels exactly.
    std::unique_ptr<uint32_t[]> ring;
    int capacity = 0;
    int ringLength = 0;
    int spacing[numTrains] = {};
    int offset[numTrains] = {};
    int trainLength = 0;
    // Segment starts b1..b5, taps t1..t4, cancellation reads c1..c4: thirteen positions that move
    // down together.
    int segment[numTrains + 1] = {};
    int tap[numTrains] = {};
    int cancel[numTrains] = {};
    // -1 when not clearing, else the next int to zero.
    int clearPos = -1;
    AllpassDelay diffuser1, diffuser2;
    float lowState = 0.0f, lowCoef = 1.0f;
    float highState = 0.0f, highCoef = 1.0f;
};
