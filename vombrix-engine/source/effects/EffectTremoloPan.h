#pragma once

#include "effects/Effect.h"

#include <cstdint>

// An amplitude cycle, free-running in hertz or locked to the song position in cycles per beat.
// Each cycle holds full level, falls along the release curve, holds the floor and rises along
// the attack curve; Symmetry, Attack and Release set where those segments begin and how long
// they take. With Spread the right channel runs that many degrees behind the left, which turns
// the tremolo into an auto-pan. Runs one second past silence.
class EffectTremoloPan : public Effect
{
public:
    enum Row
    {
        RowRate = FirstOwnRow,
        RowSync,
        RowDepth,
        RowSymmetry,
        RowAttack,
        RowAttackCurve,
        RowRelease,
        RowReleaseCurve,
        RowPhase,
        RowSpread,
    };

    enum Sync
    {
        SyncHz = 0,
        SyncPerBeat = 1,
    };

    explicit EffectTremoloPan(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

protected:
    void parameterChanged(int row) override;
    void wake() override;

private:
    // A cubic through 0 and 1 with no constant term: y(u) = ((c3 u + c2) u + c1) u.
    struct Curve
    {
        float c1 = 1.0f, c2 = 0.0f, c3 = 0.0f;
        float operator()(float u) const noexcept { return ((c3 * u + c2) * u + c1) * u; }
    };

    static Curve curveAt(double v) noexcept;
    // The cycle's level (0..1) at phase o (0..1).
    float levelAt(float o) const noexcept;

    double rate = 0.616;
    int32_t sync = SyncPerBeat;
    double depth = 1.0;
    double symmetry = 0.5;
    double attack = 0.5;
    double attackCurve = 0.667;
    double release = 0.5;
    double releaseCurve = 0.667;
    double phaseOffset = 0.0;
    double spread = 0.0;

    double rateHz = 2.0;
    double cyclesPerBeat = 2.0;
    double phase = 0.0;
    Curve attackShape, releaseShape;
    // The previous block's gains; negative until a block has set them.
    float previousLeft = -1.0f, previousRight = -1.0f;
    float smoothLeft = 1.0f, smoothRight = 1.0f;
    float smoothing = 0.0f;
};
