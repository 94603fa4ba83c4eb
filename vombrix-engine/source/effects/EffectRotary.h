#pragma once

#include "effects/DelayLine.h"
#include "effects/Effect.h"

// A rotating-speaker cabinet. The mono sum is split at "Crossover": the bass part plays through
// a drum rotor that only modulates its level; the treble part plays through a horn whose
// rotation modulates its level and, through a short gliding delay, its pitch (Doppler) as two
// microphones "Mic Angle" apart hear it. Each rotor turns at stop, slow or fast ("Speed") and
// accelerates toward a new speed with its own time constant ("Bass Accel", "Horn Accel"), so a
// speed change is heard as the cabinet spinning up or down. The rotors turn once per block,
// even while the effect sleeps.
class EffectRotary : public Effect
{
public:
    enum Row
    {
        RowSpeed = FirstOwnRow,
        RowCrossover,
        RowBalance,
        RowMicAngle,
        RowBassAccel,
        RowBassSlow,
        RowBassFast,
        RowBassAmpMod,
        RowHornAccel,
        RowHornSlow,
        RowHornFast,
        RowHornAmpMod,
        RowHornFreqMod,
    };

    enum RotorIndex
    {
        Bass = 0,
        Horn = 1,
    };

    explicit EffectRotary(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // How fast a rotor turns now, in rotations per second (0 before audio starts).
    float rotorRate(RotorIndex rotor) const noexcept;

private:
    struct Rotor
    {
        // Phase increments per sample by "Speed": stop, slow, fast.
        float speeds[3] = {};
        float increment = 0.0f;
        // -1 .. 1 is one rotation.
        float phase = 0.0f;
        // The fraction of the gap to the selected speed closed per sample.
        float acceleration = 0.0f;
    };

    void parameterChanged(int row) override;
    void deriveRow(int row) noexcept;

    int32_t speed = 1;
    double crossoverRow = 0.5, balanceRow = 0.5, micAngleRow = 0.5;
    double bassAccelRow = 25.0, bassSlowRow = 0.5733, bassFastRow = 0.9117, bassAmpModRow = 0.5;
    double hornAccelRow = 60.0, hornSlowRow = 0.4644, hornFastRow = 0.9376, hornAmpModRow = 0.5;
    double hornFreqModRow = 0.5;

    // The rate the rows were last derived at; 0 before the first context.
    float derivedRate = 0.0f;
    Rotor rotors[2];
    float crossover = 0.0f;
    float low = 0.0f, band = 0.0f;
    float bassGain = 1.0f, hornGain = 1.0f;
    // Samples: the horn's resting delay and the swing its rotation adds.
    float baseDelay = 0.0f, dopplerDepth = 0.0f;
    // Bass, left horn and right horn levels; they glide from where they are when sound resumes.
    EffectRamp bassLevel, leftLevel, rightLevel;
    DelayLine line;
    DelayMod leftTap, rightTap;
};
