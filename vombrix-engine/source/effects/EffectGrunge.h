#pragma once

#include "effects/Effect.h"
#include "effects/EffectLaws.h"

// Adds dirt to channels 0 and 1: sample-and-held noise of up to eight crackle layers (layer k
// joins in about one refresh in 4^k, so the higher layers crackle ever more rarely) and a
// mains hum, a parabolic wave whose feedback bends it into harmonics, held at the same refresh
// rate. "Modulate" makes the dirt follow the input level instead of sitting under it. After
// the input stops the dirt fades out over about a second and a half before the tail runs.
class EffectGrunge : public Effect
{
public:
    enum Row
    {
        RowBandwidth = FirstOwnRow,
        RowNoise,
        RowHum,
        RowFrequency,
        RowHarmonics,
        RowBuzz,
        RowModulate,
        RowDry,
    };

    static constexpr int noiseLayers = 8;

    explicit EffectGrunge(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // The refresh step from "Bandwidth". Needs a context.
    void setRate() noexcept;

protected:
    void parameterChanged(int row) override;
    void wake() override;

private:
    void setFrequency() noexcept;

    double bandwidth = 1.0;
    double noise[noiseLayers] = {};
    double hum = 0.0;
    double frequency = 60.0;
    double harmonics = 0.5;
    // Stored with the instrument; nothing plays it.
    double buzz = 0.0;
    double modulate = 0.0;
    double dry = 1.0;

    float holdStep = 1.0f;
    double humPhase = 0.0;
    double humIncrement = 0.0;
    double humPrevious = 0.0;
    EffectRamp humLevel, dryGain;
    float holdPhase = 0.0f;
    float walk = 0.0f;
    float rightNoise = 0.0f;
    float heldLeft = 0.0f, heldRight = 0.0f;
    // The constant part of the noise's envelope; it decays once the input has stopped.
    float noiseFloor = 0.0f;
    float decayFactor = 0.9999f;
};
