#pragma once

#include "modulation/ModSource.h"

// A looping low-frequency oscillator: one cycle of four segments drawn from its wave table.
class ModSourceLFO : public ModSource
{
public:
    enum Row
    {
        RowWave = 3,
        RowRate = 4,
        RowSync = 5,
        RowRetrigger = 6,
        RowStartPhase = 7,
        RowUnipolar = 8,
    };
    enum Wave
    {
        Sine,
        Triangle,
        Square,
        Saw,
        Random,
        Drift,
        SawUp,
        SawExp,
        NumWaves,
    };

    explicit ModSourceLFO(Module* parent);

    void setParameter(int row, ParamValue& value) override;

private:
    void updateWave();
    void updateRate();

    int32_t wave = Sine;
    double rateRow = 0.5;
    int32_t unipolar = 0;
    ModSegment records[5];
};
