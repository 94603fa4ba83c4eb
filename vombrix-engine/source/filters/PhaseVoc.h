#pragma once

#include "audio/FFT.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class PhaseVocInput;

// The tables every phase vocoder of one voice pool reads for one window size: the transform,
// its work buffer, the analysis and synthesis window, the two start-up tables and the peak
// search's buffers. The voices use the work buffers one after another on the audio thread, so
// one set serves the whole pool. Built where audio starts, never on the audio thread.
struct PhaseVocShared
{
    // The window of a sample up to 64 kHz, and the least and most of any rate.
    static constexpr int standardFrameSize = 2048;
    static constexpr int smallestFrameSize = standardFrameSize;
    static constexpr int largestFrameSize = 8192;

    // The window for a sample of this rate: above 64 kHz the same stretch of time as at 32 to
    // 64 kHz, so that a 96 kHz sample's bins are as narrow in hertz as a 48 kHz one's; below,
    // never fewer frames than 2048, whose bins hold a chord's partials apart.
    static int frameSizeFor(float sampleRate) noexcept;

    explicit PhaseVocShared(int frameSize = standardFrameSize);
    PhaseVocShared(const PhaseVocShared&) = delete;
    PhaseVocShared& operator=(const PhaseVocShared&) = delete;

    const int frameSize;
    const int hop; // a quarter of the window
    FFT fft;
    float* work; // two frames
    // Hann window scaled so that the squares of four windows a hop apart add to about 1.
    float* window;
    // The window of a first frame that has no earlier frames to overlap with (formant shifts):
    // quarter m sums the quarters m..3 of four overlapping windows.
    float* startWindow;
    // Overlap sums the earlier (imagined) frames would have left in the output ring: the first
    // frame of an unshifted stretch then reconstructs the input without a fade-in.
    float* startWeights;
    // The peak search's sounded magnitudes (padded with silent bins either side), each bin's
    // phase reference, its peak's frequency and its peak's sounded magnitude, and what a bin
    // between two close peaks adds to turn its share of the other peak's partial with that peak,
    // in the mono (or mid) signal and in the side.
    float* levels;
    float* references;
    float* frequencies;
    float* peakLevels;
    float* neighbourRe;
    float* neighbourIm;
    float* neighbourSideRe;
    float* neighbourSideIm;

private:
    std::unique_ptr<float[]> storage;
};

// A phase vocoder for one voice, placed by the time-stretch element in the voice's scratch
// memory. It pulls the voice's sample frames, analyses overlapping windowed frames (2048 samples
// a hop of 512 apart for a 32 to 64 kHz sample, the same time at other rates), and resynthesises
// a hop of output frames per output hop while advancing through the input by `speed` hops.
// Onsets (rises of spectral flux) reset the phases of the bins that change; onsets, and at slow
// speeds the places where a sound stops, pass through the window one hop per hop, so attacks
// stay sharp and ends land in time at any speed. The bins of each spectral peak turn with it.
// Stereo is worked on as mid and side. When the input ends it either stops or holds the last
// spectrum with a decay. Input that is not a number, or too loud to analyse, is silenced where
// it comes in, and a hop whose output would not be finite restarts the analysis.
//
// A record followed in the same block by its rings and spectra (`place` lays them out), so it
// allocates nothing. Resynthesis turns every bin by a quarter turn, so an unstretched output is
// the input's quadrature (Hilbert) form: the same magnitudes, every component delayed by 90
// degrees. DC and Nyquist, which have no quadrature form, keep their level and sign.
struct alignas(16) PhaseVoc
{
    static constexpr int maxChannels = 2;
    // Output hops whose input reads all came back empty before the vocoder gives up.
    static constexpr int maxFailedHops = 8;
    // Onsets and stops are found in this many blocks across the frame (of 128 frames in a
    // 2048-frame window).
    static constexpr int energyBlocks = 16;
    // The loudest input sample the analysis takes (+120 dB): its energies and spectra stay far
    // from the float range; louder ones are held there.
    static constexpr float loudestInput = 1e6f;
    // Input samples and output frames closer to 0 than this (-400 dB) are 0: nothing in the
    // vocoder then runs on denormal numbers, and none leaves it.
    static constexpr float quietestSample = 1e-20f;

    // The bytes a vocoder of this window size takes, record and buffers together, from a
    // block aligned for the record.
    static constexpr size_t bytesFor(int frameSize) noexcept;
    // Places a vocoder for the tables' window size at the first aligned place of `memory`, or
    // gives null when the block is too small.
    static PhaseVoc* place(void* memory, size_t bytes, PhaseVocShared* tables) noexcept;

    // The input and its channel count (1 or 2): resets the state, fills the input ring and
    // analyses the first frame. The parameters below must be set first.
    void init(PhaseVocInput* source, int channelCount) noexcept;
    // The next hop of output frames, of the channel count `init` was given (interleaved for
    // stereo); count becomes the hop, or 0 with null once the vocoder has finished.
    const float* render(int& count) noexcept;
    // Holds the last spectrum with the end decay, as if the input had ended now.
    void startFreeze() noexcept;

    bool isFinished() const noexcept { return finished; }
    int frameSize() const noexcept { return windowFrames; }
    int hop() const noexcept { return hopFrames; }

    // The fields are in an order that packs them.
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
    // Makes input frames safe to analyse (see loudestInput and quietestSample); true when some
    // were not numbers or infinite.
    static bool cleanInput(float* x, int count) noexcept;
    void analyse(float* work) noexcept;
    void endOfInput() noexcept;
    // Starts the analysis again from the input ring as it stands, as a note starts: after a hop
    // whose output was not finite, nothing of the state that made it sounds on.
    void restart() noexcept;
    // Checks the hop about to be delivered: true when it is finite; denormal frames become 0.
    bool cleanOutput(float* out) noexcept;
    // The energy of each block of the frame just analysed (of the mid signal for stereo).
    void blockEnergies(float* energy) const noexcept;
    // Where in the frame just analysed (blocks from its start) an onset lies, from its block
    // energies; with `arriving`, only one that has just come in counts, and -1 says there is
    // none.
    static float onsetPosition(const float* energy, bool arriving, float audible) noexcept;
    // Where in the frame just analysed a sound stops that has just come in (the start of the
    // quiet it leaves), in blocks, or -1.
    static float stopPosition(const float* energy, float audible) noexcept;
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
    float* channelSlot(int index) noexcept { return channelSpectra + index; }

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
    int32_t inputPosition = 0;  // frames: where the next hop of input frames goes
    int32_t outputPosition = 0; // frames: the output quarter last completed
    int32_t spectrumIndex = 0;  // 0 or the frame size: the slot holding the older analysis
    float onsetFrame = -1.0f;   // the analysis centred on an onset (or stop) passing; -1: none
    // The onset passing is a sound that sets in where the input came in (its energy rising well
    // above all before it), not a change the spectrum shows within a sound.
    bool soundSetsIn = false;
    int32_t failedHops = 0;
    int32_t windowFrames = PhaseVocShared::standardFrameSize;
    int32_t hopFrames = PhaseVocShared::standardFrameSize / 4;
    int32_t bins = PhaseVocShared::standardFrameSize / 2;

    // In the block after the record, 16-byte aligned. Rings of a window of frames, interleaved
    // for stereo.
    float* inputRing = nullptr;
    float* outputRing = nullptr;
    // Synthesis phase of every bin (index k for bin k; 0 unused), and for stereo the running
    // phases of the left channel's bins and then of the right's.
    float* phase = nullptr;
    float* channelPhase = nullptr;
    // Two analysis slots of a window's floats each, for the mono (or mid) signal and for the
    // side signal. A slot holds the magnitudes of bins 0..bins-1 (0 the DC value) and then the
    // phases of those bins (0 the Nyquist value); side slots hold the side phase less the mid
    // phase. For stereo, two slots more of each channel's analysed phases (the left's bins, then
    // the right's).
    float* midSpectra = nullptr;
    float* sideSpectra = nullptr;
    float* channelSpectra = nullptr;
};

constexpr size_t PhaseVoc::bytesFor(int frameSize) noexcept
{
    // The record from a 16-byte boundary, then two rings of two channels, the phases of half a
    // frame (the mid's and each channel's) and six spectrum slots of a frame.
    const size_t n = static_cast<size_t>(frameSize);
    return (sizeof(PhaseVoc) + 15) / 16 * 16 +
           sizeof(float) * (2 * n * maxChannels + n / 2 * (1 + maxChannels) + 6 * n) + alignof(PhaseVoc) - 1;
}
