#pragma once

#include "effects/Effect.h"
#include "effects/EffectDynamics.h"
#include "effects/EffectLaws.h"

class EffectBus;

// A compressor for a mix bus, on channels 0 and 1. The detector can be voiced ("Detector LF"
// cuts its lows so that the bass does not pump the mix, "Detector HF" raises its highs), has its
// own attack and release, and works in one of three modes: Punch and Smooth let the gain
// envelope sink below the threshold, so that a new attack climbs back through it first (Smooth
// never expands either), Fast starts from the threshold every time. The gain law works on the
// natural logarithm of the level; "Parallel Mix" blends the uncompressed signal back in.
//
// With "Sidechain" on "Next Bus" the detector listens to the input of the bus that follows this
// one in the instrument's list (after the last one, the instrument's default output): a kick on
// the next bus ducks this one. The bus then also runs its chain in blocks where only that bus
// sounds, so that the compressor can follow it while its own input is silent.
//
// No tail: once both the input and the sidechain stop, the compressor keeps the bus running while
// its gain envelope releases and then sleeps.
class EffectBusCompressor : public Effect
{
public:
    enum Row
    {
        RowDetectorLF = FirstOwnRow,
        RowDetectorHF,
        RowDetectorAtt,
        RowDetectorRel,
        RowDetectorMode,
        RowThreshold,
        RowRatio,
        RowSlam,
        RowAttack,
        RowRelease,
        RowOutput,
        RowParallelMix,
        RowSidechain,
    };
    enum DetectorMode
    {
        Punch = 0,
        Fast = 1,
        Smooth = 2,
    };

    explicit EffectBusCompressor(Module* parent);
    ~EffectBusCompressor() override;

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;
    // Listening to the next bus, it needs that bus's whole block; once it is there, it reads
    // each stretch's frames of it.
    bool rendersInParts() const noexcept override { return sidechainBus == nullptr; }
    bool rendersInStretches() const noexcept override { return true; }

    // The log-domain gain envelope: ln of the level over the threshold.
    float getGainEnvelope() const noexcept { return gainEnvelope; }

protected:
    void parameterChanged(int row) override;

private:
    void updateEmphasis() noexcept;
    void updateTimes() noexcept;
    // Keeps the sidechain count of the bus the compressor sits on in step with "Sidechain".
    void updateSidechainUser() noexcept;
    void releaseSidechainUser() noexcept;

    double detectorLF = 0.0;
    double detectorHF = 0.0;
    double detectorAtt = 0.0;
    double detectorRel = 0.0;
    int32_t detectorMode = Fast;
    double threshold = 0.5;
    double ratio = 1.0;
    int32_t slam = 0;
    double attack = 0.25;
    double release = 0.5;
    double output = 0.5;
    double parallelMix = 0.0;
    int32_t sidechain = 0;

    // The bus whose sidechain count this compressor raised; null while it listens to itself.
    EffectBus* sidechainBus = nullptr;

    bool emphasis = false;
    float lowCutCoefficient = 0.0f;
    float highPassCoefficient = 0.0f;
    float highAmount = 0.0f;
    float highState[2] = {};
    float lowCutState[2] = {};
    EffectDynamics::Allpass allpassLeft, allpassRight;
    float a42 = 0.0f;
    float a280 = 0.0f;

    float detectorAttack = 1.0f;
    float detectorRelease = 1.0f;
    float detectorEnvelope = 0.0f;
    float thresholdGain = 1.0f;
    float attackCoefficient = 1.0f;
    float releaseCoefficient = 1.0f;
    float gainEnvelope = 0.0f;
    EffectRamp exponent;
    EffectRamp outputGain;
    EffectRamp mix;
    double meterValue = 0.0;
};
