#pragma once

#include "filters/ElementRamps.h"
#include "filters/Filter.h"
#include "filters/FourStateKernel.h"
#include "filters/TwoStateKernel.h"

#include <algorithm>
#include <cstring>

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
    // The low-pass, band-pass and high-pass outputs of the core filter two mono voices in one
    // kernel run when their cutoff and resonance are the same (each on its own otherwise).
    bool rendersMonoPairs() const override { return monoPairTap >= 0; }
    void renderMonoPair(FilterState* first, FilterState* second, float* x, float* y, int count) override;
    // The same kernel run with its outputs added into the mix, for whole eights of frames.
    bool renderMonoPairMixed(FilterState* first, FilterState* second, const float* x, const float* y, int count,
                             const PairMix& mix) override;
    // Up to eight voices of one kernel in one run, one voice a lane.
    bool renderMonoLanesMixed(FilterState* const* states, const float* const* x, int voices, int count,
                              const LaneMix& mix) override;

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
    // Which output of the core a kernel gives.
    enum class Tap
    {
        Low,
        Band,
        High, // x - k·band - low
        LowPlusBand,
    };
    // The core with fixed coefficients as a two-state recursion run eight frames a step
    // (states s1, s2), kept for the next voice with the same coefficients; voices render one
    // after another.
    const TwoStateKernel& coreKernel(const Coefficients& c, Tap tap);

    // tan(phi) of the block's cutoff (with its slot), held below the tangent's pole.
    // (Kept for the next voice or block with the same cutoff: the tangent is the costly part.)
    Coefficients cutoffCoefficients(float cutoffSlot);
    // Sets the damping and the gains a1, a2 of the frame-by-frame form (the limited multimode).
    static void setDamping(Coefficients& c, float k);
    // Coefficient of the one-pole stages after the two-pole core (four-pole outputs).
    static float stageCoefficient(float phi);

    // The core and its two one-pole stages (coefficient `stage`) as one four-state recursion
    // (states s1, s2, y1, y2), giving the output the multimode filter's "Mode" names (0 HP,
    // 1 BP, 2 LP6, 3 LP12, 4 LP18, 5 LP24).
    static FourStateFilter fourPole(const Coefficients& c, float stage, int mode);
    // Runs a four-state kernel over the first n channels' states s1, s2, y1, y2 in place.
    static void runFourPole(const FourStateKernel& kernel, State* s, float** channels, int count, int n);

    // The render of the two-pole filters with one output of the core: the core's kernel for
    // the block's cutoff and resonance (rows and slots), run over the channels in place.
    void renderTwoPole(FilterState* state, float** channels, int count, int channelCount, Tap tap);

    // Sets every state of the first n channels at or below 1e-8 in magnitude to 0: the
    // integrators, and the one-pole stages where they run (those that never run stay 0).
    static void flush(State* s, int n, bool stages);
    // Reads both slots, writes their neutral values back, and says whether to process.
    bool takeSlots(State* s, float& cutoffSlot, float& resonanceSlot) const;
    // Whether a pair runs through one kernel (slots of the same bits, not bypassed), and that
    // kernel, taking both voices' slots.
    bool sharesPairKernel(const State* a, const State* b) const;
    const TwoStateKernel& pairKernel(State* a, State* b, Tap tap);
    static int channelsOf(int channelCount) { return std::clamp(channelCount, 0, config::busChannels); }

    float phaseScale = 20.0f * 3.14159265f / 44100.0f; // 20π·dt
    // The tap of an element whose render is renderTwoPole with that tap, which pairs mono voices
    // (set by the elements that are; -1 for the others).
    int monoPairTap = -1;

private:
    struct CutoffCache
    {
        float sum = -1.0e30f, scale = 0.0f;
        float phi = 0.0f, g = 0.0f;
    } cutoffCache;
    struct CoreCache
    {
        float g = -1.0f, k = 0.0f;
        TwoStateKernel kernel;
    } coreCache[4]; // by tap
    // The row-and-slot sums of cutoff and resonance (and the sample period's factor) the core
    // kernel of each tap was last made for by renderTwoPole; a kernel made anew for other
    // coefficients forgets them.
    struct SumKey
    {
        float cutoff = -1.0e30f, resonance = 0.0f, scale = 0.0f;
        // Bit for bit: the same bits give the same kernel, whatever they are.
        bool sameAs(const SumKey& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
    } sumKeys[4];

    // The render of a block whose row-and-slot sums differ from the last ones: the core kernel
    // for them, remembered with them. Kept out of line (like the channels other than a stereo
    // pair) so that the render of a block that repeats them is a few checks and a jump.
    [[gnu::noinline]] void renderAnew(const SumKey& sums, float cutoffSlot, float resonanceSum, Tap tap,
                                      State* s, float** channels, int count, int n);
    // The core kernel of a tap made for these sums (and remembered with them).
    [[gnu::noinline]] const TwoStateKernel& kernelFor(const SumKey& sums, float cutoffSlot,
                                                      float resonanceSum, Tap tap);
    // The core kernel over the first n channels in place, their integrators flushed after it.
    static void runCore(const TwoStateKernel& kernel, State* s, float** channels, int count, int n);
    [[gnu::noinline]] static void runChannels(const TwoStateKernel& kernel, State* s, float** channels,
                                              int count, int n);
};
