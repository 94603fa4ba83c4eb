#pragma once

#include "audio/FFT.h"

#include <cstdint>

class PhaseVocInput;

// The tables every phase vocoder of one voice pool reads: the 2048-point transform, its work
// buffer, the analysis and synthesis window and the two start-up tables. The voices use the
// work buffer one after another on the audio thread, so one set serves the whole pool.
struct PhaseVocShared
{
    static constexpr int frameSize = 2048;
    static constexpr int hop = 512;

    PhaseVocShared();
    PhaseVocShared(const PhaseVocShared&) = delete;
    PhaseVocShared& operator=(const PhaseVocShared&) = delete;

    FFT fft;
    float* work;
    // Hann window scaled so that the squares of four windows a hop apart add to about 1.
    float window[frameSize];
    // The window of a first frame that has no earlier frames to overlap with (formant shifts):
    // quarter m sums the quarters m..3 of four overlapping windows.
    float startWindow[frameSize];
    // Overlap sums the earlier (imagined) frames would have left in the output ring: the first
    // frame of an unshifted stretch then reconstructs the input without a fade-in.
    float startWeights[frameSize];

private:
    alignas(64) float workStorage[2 * frameSize];
};

// A phase vocoder for one voice, placed by the time-stretch element in the voice's scratch
// memory. It pulls the voice's sample frames, analyses overlapping windowed frames of 2048
// samples a hop of 512 apart, and resynthesises 512 frames per output hop while advancing
// through the input by `speed` hops. Onsets (rises of spectral flux) reset the phases of the
// bins that change; onsets, and at slow speeds the places where a sound stops, pass through the
// window one hop per hop, so attacks stay sharp and ends land in time at any speed. The bins of
// each spectral peak turn with it. Stereo is worked on as mid and side.
// When the input ends it either stops or holds the last spectrum with a decay.
//
// A plain record: every buffer is inside it, so it allocates nothing. Resynthesis turns every
// bin by a quarter turn, so an unstretched output is the input's quadrature (Hilbert) form: the
// same magnitudes, every component delayed by 90 degrees.
struct PhaseVoc
{
    static constexpr int frameSize = PhaseVocShared::frameSize;
    static constexpr int hop = PhaseVocShared::hop;
    static constexpr int bins = frameSize / 2;
    static constexpr int maxChannels = 2;
    // Output hops whose input reads all came back empty before the vocoder gives up.
    static constexpr int maxFailedHops = 8;
    // Onsets and stops are found in blocks of 128 frames across the frame.
    static constexpr int energyBlock = 128;
    static constexpr int energyBlocks = frameSize / energyBlock;

    // The input and its channel count (1 or 2): resets the state, fills the input ring and
    // analyses the first frame. The parameters below must be set first.
    void init(PhaseVocInput* source, int channelCount) noexcept;
    // The next 512 output frames, of the channel count `init` was given (interleaved for
    // stereo); count becomes 512, or 0 with null once the vocoder has finished.
    const float* render(int& count) noexcept;
    // Holds the last spectrum with the end decay, as if the input had ended now.
    void startFreeze() noexcept;

    bool isFinished() const noexcept { return finished; }

    // The fields are in an order that packs them: the record has to fit the scratch memory.
    PhaseVocShared* shared = nullptr;
    float speed = 1.0f;         // analysis hops per output hop
    float formantFactor = 1.0f; // 1: no formant shift
    float smoothing = 6.7f;     // phase-reset threshold
    // The element's values until the input ends; then the per-hop decay factor and the per-bin
    // damping factor.
    float endDecay = 0.0f;
    float endDamping = 1.0f;
    bool endDecayEnabled = false;
    bool decaying = false;
    bool finished = false;

private:
    bool nextSpec(bool skip) noexcept;
    void analyse(float* work) noexcept;
    void endOfInput() noexcept;
    // The energy of each block of the frame just analysed (of the mid signal for stereo).
    void blockEnergies(float* energy) const noexcept;
    // Where in the frame just analysed (frames from its start) an onset lies, from its block
    // energies; with `arriving`, only one that has just come in counts, and -1 says there is
    // none.
    static float onsetPosition(const float* energy, bool arriving) noexcept;
    // Where in the frame just analysed a sound stops that has just come in (the start of the
    // quiet it leaves), or -1.
    static float stopPosition(const float* energy) noexcept;
    // The steps of an output hop. The held spectrum's hop; false once it has died away.
    bool decayHeldSpectrum() noexcept;
    // A hop that reads on: it follows the schedule or lets an onset pass, reads the input and
    // resynthesises the pair it arrives at; false once the input has failed for too long.
    bool advanceAndResynthesise() noexcept;
    // Takes the speed's lead into the accumulator and gives the analysis (fractional) the speed's
    // schedule asks this hop to sound.
    float followSchedule() noexcept;
    // The hops to read on the schedule, and the most one output hop reads.
    int scheduledReads() const noexcept;
    int mostReads() const noexcept;
    // The hops to read while an onset passes (0: wait for its place), or -1 when none passes
    // (any passage that has ended is dropped).
    int passageReads(float scheduled) noexcept;
    // The analysis the onset's passage sounds when the schedule stands at `scheduled`.
    float passageFrame(float scheduled) const noexcept;
    // The hops from the sounding analysis to the one the onset's passage is at.
    int readsToPassage(float scheduled) const noexcept;
    // Reads hops `done` to `count` - 1 of this output hop, analysing only the last two of the
    // `count`; with `untilOnset`, stops after the read that finds an onset. Gives the hops
    // read; `sounded` becomes false when a read came back empty.
    int readHops(int done, int count, bool untilOnset, bool& sounded) noexcept;
    void overlapAdd(const float* mid, const float* side) noexcept;
    // The analysis in the older slot: the one the last hop sounded.
    float soundingFrame() const noexcept { return static_cast<float>(framesAnalysed - 2); }
    // Rescales the magnitudes of a spectrum (and of a second one, when given) so that the
    // spectral envelope of the first moves by the formant factor.
    void formantShift(float* spectrum, float* second, float factor) noexcept;

    float* midSlot(int index) noexcept { return midSpectra + index; }
    float* sideSlot(int index) noexcept { return sideSpectra + index; }

    bool transient = false;
    // The lead of the read position over the plain count of hops, as last taken into the
    // accumulator (it follows the speed).
    float readLead = 0.0f;
    PhaseVocInput* input = nullptr;
    const float* windowInUse = nullptr;
    float hopAccumulator = 1.0f;
    float fluxLevel = 0.0f;
    int32_t framesSynthesised = 0;
    int32_t framesAnalysed = 0;
    int32_t channels = 1;
    int32_t inputPosition = 0;  // frames: where the next 512 input frames go
    int32_t outputPosition = 0; // frames: the output quarter last completed
    int32_t spectrumIndex = 0;  // 0 or 2048: the slot holding the older analysis
    float onsetFrame = -1.0f;   // the analysis centred on an onset (or stop) passing; -1: none
    int32_t failedHops = 0;

    // Rings of 2048 frames, interleaved for stereo.
    alignas(16) float inputRing[frameSize * maxChannels];
    alignas(16) float outputRing[frameSize * maxChannels];
    // Synthesis phase of every bin (index k for bin k; 0 unused).
    alignas(16) float phase[bins];
    // Two analysis slots of 2048 floats each, for the mono (or mid) signal and for the side
    // signal. A slot holds the magnitudes of bins 0..1023 (0 the DC value) and then the phases
    // of bins 0..1023 (0 the Nyquist value); side slots hold the side phase less the mid phase.
    alignas(16) float midSpectra[2 * frameSize];
    alignas(16) float sideSpectra[2 * frameSize];
};
