#pragma once

#include "effects/DelayLine.h"
#include "effects/Effect.h"

// Widens a stereo image by delaying the right channel by up to 100 ms (the precedence effect:
// short delays spread the image, longer ones split it into an echo) and trimming its level by
// up to 6 dB either way. The left channel passes untouched; the line empties over 110 ms after
// the input stops.
class EffectWidth : public Effect
{
public:
    enum Row
    {
        RowDelay = FirstOwnRow,
        RowTrim,
    };

    explicit EffectWidth(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

protected:
    void parameterChanged(int row) override;

private:
    double delay = 0.5;
    double trim = 0.5;

    float delaySeconds = 0.025f;
    float trimGain = 1.0f;
    DelayLine line;
};
