#pragma once

#include "effects/Effect.h"
#include "effects/EffectLaws.h"

#include <cstdint>

// A four-band wave shaper for channels 0 and 1. Each band takes a pan-weighted mix of the two
// inputs through a state-variable filter whose low-, band- and high-pass outputs are tilted
// and driven into one of eleven periodic shape tables at an offset; the band's output, less
// the table's value at rest, goes to the left and right by its pan and level. A positive
// "Curve" clips at 32 table steps either side of rest; a negative one lets the position wrap
// through the periodic table, which folds a loud signal over and over. The difference from the
// dry signal is kept between "Low Bypass" and "High Bypass" and mixed back in by "Mix".
// Runs 0.25 s past silence, and on while its output still sounds.
class EffectMultiDistortion : public Effect
{
public:
    static constexpr int bands = 4;
    static constexpr int rowsPerBand = 8;

    enum Row
    {
        RowBand1 = FirstOwnRow,
        RowLowBypass = FirstOwnRow + bands * rowsPerBand,
        RowHighBypass,
        RowMix,
    };

    // Offsets of a band's rows from its "Band n" row.
    enum BandRow
    {
        BandOn = 0,
        BandCurve,
        BandCutoff,
        BandResonance,
        BandTilt,
        BandDrive,
        BandLevel,
        BandPan,
    };

    static constexpr int tableSize = 128;
    static constexpr int numTables = 11;

    explicit EffectMultiDistortion(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // The derived values of one band's rows, and the bypass coefficients (these two need a
    // context).
    void setCurve(int curve, int band) noexcept;
    void setDrive(int band) noexcept;
    void setCutoff(int band) noexcept;
    void setLevel(int band) noexcept;
    void setFilters() noexcept;

protected:
    void parameterChanged(int row) override;
    void wake() override;

private:
    // A band's rows, in table order.
    struct BandRows
    {
        int32_t on = 1;
        int32_t curve = 0;
        double cutoff = 0.5;
        double resonance = 0.1104;
        double tilt = 0.5;
        double drive = 0.25;
        double level = 0.629960525;
        double pan = 0.0;
    };

    struct Band
    {
        const float* table = nullptr;
        // The shape offset plus 2^17: truncating a position near it is a floor, and the table
        // index sits in its low bits.
        float offsetPosition = 131072.0f;
        int32_t lower = 0, upper = 0;
        float f = 0.0f, z = 1.0f;
        float pan = 0.0f;
        float levelGain = 0.0f;
        // Filter-output gains: targets and their per-block smoothed values.
        float lowTarget = 0.0f, bandTarget = 0.0f, highTarget = 0.0f;
        float low = 0.0f, band = 0.0f, high = 0.0f;
        float leftGain = 0.0f, rightGain = 0.0f;
        float bp = 0.0f, lp = 0.0f;
    };

    BandRows rows[bands];
    double lowBypass = 0.0;
    double highBypass = 1.0;
    double mix = 0.5;

    Band band[bands];
    EffectRamp mixAmount;
    float lowBypassCoefficient = 0.0f, highBypassCoefficient = 1.0f;
    // Per channel: the high-bypass low-pass and the low-bypass state.
    float highState[2] = {}, lowState[2] = {};
};
