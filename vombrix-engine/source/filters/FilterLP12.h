#pragma once

#include "filters/ElementRamps.h"
#include "filters/Filter.h"

#include <algorithm>

// Two-pole state-variable low-pass with trapezoidal integration, 12 dB per octave above
// "Cutoff" with "Resonance" lifting the corner. Its coefficients are worked out once per block.
// The band-pass, high-pass, four-pole and multimode filters are the same structure with another
// output; they share its rows, its note start and its per-voice record.
class FilterLP12 : public Filter
{
public:
    enum Row
    {
        RowCutoff = 3,
        RowResonance = 4,
        RowMode = 5,      // the multimode filter's
        RowPeakLimit = 6, // the multimode filter's
    };
    // Integrator states s1, s2 and the two one-pole stages y1, y2 of the four-pole outputs.
    struct Channel
    {
        float s1, s2, y1, y2;
    };
    struct State
    {
        float cutoffSlot;
        float resonanceSlot;
        Channel channel[config::busChannels];
    };
    struct Coefficients
    {
        float phi; // π · the normalised cutoff
        float g;   // tan(phi)
        float k;   // damping
        float a1, a2;
    };

    // With a table the subclass binds its own (whose rows 3 and 4 are these).
    explicit FilterLP12(Module* parent, const Param* table = nullptr);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    static constexpr Param cutoffRow()
    {
        return Param{"Cutoff", "Hz", 20, 0.549, 25000, 0, 1, Param::Normalised, 12, nullptr, nullptr};
    }
    static constexpr Param resonanceRow()
    {
        return Param{"Resonance", "%", 0, 0, 100, 0, 1, Param::Normalised, 0, nullptr, nullptr};
    }

    double cutoff = 0.549;
    double resonance = 0.0;
    int32_t mode = 5;      // row 5 of the multimode filter
    int32_t peakLimit = 0; // row 6 of the multimode filter

protected:
    // tan(phi) of the block's cutoff (with its slot), held below the tangent's pole.
    Coefficients cutoffCoefficients(float cutoffSlot) const;
    // The two-pole family's damping from resonance and slot, and the filter gains from it.
    static void setDamping(Coefficients& c, float k);
    // Coefficient of the one-pole stages after the two-pole core (four-pole outputs).
    static float stageCoefficient(float phi);

    // One step of the core: returns band, sets low, advances both integrators.
    static float core(Channel& st, float x, const Coefficients& c, float& low)
    {
        const float band = c.a1 * st.s1 + c.a2 * (x - st.s2);
        low = st.s2 + c.g * band;
        st.s1 = 2.0f * band - st.s1;
        st.s2 = 2.0f * low - st.s2;
        return band;
    }

    // Runs the core over the channels (both of a stereo pair in one loop, which computes the
    // same sums as the per-channel loop); `out(channel, x, band, low)` gives each output sample.
    template <class Output>
    static void runCore(State* s, float** channels, int count, int n, const Coefficients& c, Output out)
    {
        if (n == 2)
        {
            float* __restrict l = channels[0];
            float* __restrict r = channels[1];
            Channel cl = s->channel[0], cr = s->channel[1];
            for (int i = 0; i < count; ++i)
            {
                float lowL, lowR;
                const float xl = l[i], xr = r[i];
                const float bandL = core(cl, xl, c, lowL);
                const float bandR = core(cr, xr, c, lowR);
                l[i] = out(cl, xl, bandL, lowL);
                r[i] = out(cr, xr, bandR, lowR);
            }
            s->channel[0] = cl;
            s->channel[1] = cr;
            return;
        }
        for (int ch = 0; ch < n; ++ch)
        {
            float* __restrict x = channels[ch];
            Channel st = s->channel[ch];
            for (int i = 0; i < count; ++i)
            {
                float low;
                const float xi = x[i];
                const float band = core(st, xi, c, low);
                x[i] = out(st, xi, band, low);
            }
            s->channel[ch] = st;
        }
    }
    // Sets every state of the first n channels at or below 1e-8 in magnitude to 0; with
    // stages also the one-pole stages.
    static void flush(State* s, int n, bool stages);
    // Reads both slots, writes their neutral values back, and says whether to process.
    bool takeSlots(State* s, float& cutoffSlot, float& resonanceSlot) const;
    static int channelsOf(int channelCount) { return std::clamp(channelCount, 0, config::busChannels); }

    float phaseScale = 20.0f * 3.14159265f / 44100.0f; // 20π·dt
};
