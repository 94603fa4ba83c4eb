#pragma once

#include "filters/Filter.h"

class Context;
class Instrument;
class Voice;

// Up to eight channels to stereo: each channel's share of the left and right output ("Ch1 L"
// ... "Ch8 R", -100..100 %), with the gains smoothed per voice when they change. "To Bus" 0
// remixes the voice in place; any other value adds the remix into effect bus d (or, past the
// effect buses, the instrument's output, at the instrument's volume like the voice's own mix)
// and lets the voice go on unchanged; that road takes the voice's fades, so it ends as the
// voice's own sound ends.
class FilterDownmix : public Filter
{
public:
    enum Row
    {
        RowSmoothing = 3,
        RowSmoothStart = 4,
        RowFirstGain = 5, // "Ch1 L", "Ch1 R", "Ch2 L", ... "Ch8 R"
        RowToBus = 21,
    };
    struct State
    {
        float left[config::busChannels]; // current gains
        float right[config::busChannels];
        float k; // smoothing coefficient per frame
        // The instrument's volume on the road into an output (1 into an effect bus), ramped as
        // the group's mix there ramps it; -1 until the first block.
        float outputGain;
        Voice* voice; // whose fades the road into a bus takes; null outside a voice
    };

    explicit FilterDownmix(Module* parent);

    void setParameter(int row, ParamValue& value) override;
    void initAudio(Context* context, int voiceSlots) override;
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;
    bool sendsPastTheVoicesGain() const noexcept override { return !isBypassed() && toBus != 0; }

    double smoothing = 10.0;
    int32_t smoothStart = 0;
    double gains[2 * config::busChannels] = {};
    int32_t toBus = 0;

private:
    float targetLeft[config::busChannels] = {};
    float targetRight[config::busChannels] = {};
    Context* context = nullptr;
    Instrument* instrument = nullptr;
};
