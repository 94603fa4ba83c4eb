#pragma once

#include "effects/BandNetwork.h"
#include "effects/Effect.h"

// A three-band limiter on channels 0 and 1: the crossover's networks split the signal, each band
// is driven (0 .. 24 dB), held below full scale by its own peak limiter with its own attack and
// release, set to its output level and summed back. "Soft Knee" starts the reduction below full
// scale; "Overshoot" instead lets peaks pass up to four times over before it reduces. The
// reduction of each band (1 - gain) goes to the meter. It sleeps once every band's gain has
// recovered after the input stopped.
class EffectMultiband : public Effect
{
public:
    enum Row
    {
        RowLowDrive = FirstOwnRow,
        RowMidDrive,
        RowHighDrive,
        RowLowOut,
        RowMidOut,
        RowHighOut,
        RowLowAttack,
        RowMidAttack,
        RowHighAttack,
        RowLowRelease,
        RowMidRelease,
        RowHighRelease,
        RowLowFreq,
        RowHighFreq,
        RowSlope,
        RowSoftKnee,
        RowOvershoot,
    };

    explicit EffectMultiband(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // The gain each band's limiter applies now (1 at rest): low, mid, high.
    float bandGain(int band) const noexcept { return envelope[band]; }

private:
    void parameterChanged(int row) override;
    void writeMeter() noexcept;
    template <int slope> void limit(Bus& bus, int frames, float knee) noexcept;

    double drive[3] = {0.5, 0.5, 0.5};
    double out[3] = {0.79, 0.79, 0.79};
    double attack[3] = {0.5, 0.5, 0.5};
    double release[3] = {0.5, 0.5, 0.5};
    double lowFreqRow = 0.5, highFreqRow = 0.5;
    int32_t slope = BandNetwork::Slope6;
    double softKnee = 0.0;
    int32_t overshoot = 0;

    // The rate the coefficients were worked out for: 44.1 kHz until audio starts.
    float samplePeriod = 1.0f / 44100.0f;
    int slopeInUse = -1;
    BandNetwork::Coefficients coefficients;
    BandNetwork network[2];
    EffectRamp driveGain[3], outGain[3];
    float attackCoef[3] = {}, releaseCoef[3] = {};
    float envelope[3] = {1.0f, 1.0f, 1.0f};
};
