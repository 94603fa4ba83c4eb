#pragma once

#include "effects/Effect.h"
#include "effects/GuitarAmp.h"
#include "effects/QuarterBandFilter.h"

#include <memory>

// A guitar amplifier on channel 0 of its bus, written to channels 0 and 1: one of four models
// ("Model": F, V, M, M HOT) runs at an oversampled rate (128 .. 256 kHz at the common host
// rates: 4x below 64 kHz, 2x below 128 kHz, else 1x) between two quarter-band low-passes, so
// the harmonics the triode curves make fold back far below audibility. Only the selected model
// runs; a model starts from rest whenever it is selected.
class EffectGuitarAmps : public Effect
{
public:
    enum Row
    {
        RowModel = FirstOwnRow,
        RowGain,
        RowBass,
        RowMid,
        RowTreble,
        RowVolume,
        RowOutput,
    };

    static constexpr int modelCount = 4;
    static constexpr int maxFactor = 4;

    explicit EffectGuitarAmps(Module* parent);
    ~EffectGuitarAmps() override;

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // The oversampling factor at the current rate (1 before audio starts).
    int oversampling() const noexcept { return factor; }

private:
    void parameterChanged(int row) override;
    // Starts the selected model from rest at the oversampled period with all five controls.
    void setCurrent() noexcept;
    float controlValue(int control) const noexcept;

    int32_t model = 0;
    double gain = 0.5, bass = 0.5, mid = 0.5, treble = 0.5, volume = 1.0, outputRow = 0.629960525;

    std::unique_ptr<GuitarAmp> models[modelCount];
    int selected = 0;
    int initialised = -1;
    int factor = 1;
    EffectRamp output;
    QuarterBandFilter upFilter, downFilter;
    // The oversampled block, one entry beyond an odd count included. Zeroed here, so that the
    // entry an odd count reads past its end holds a number from the start.
    float work[64 * maxFactor] = {};
};
