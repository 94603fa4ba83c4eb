#include "filters/PhaseVoc.h"

#include "filters/Filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace
{
constexpr float pi = 3.14159265358979f;
constexpr float twoPi = 6.28318530717959f;
constexpr float halfPi = 1.57079632679490f;
constexpr int standardFrame = PhaseVocShared::standardFrameSize;
// Below this every magnitude of a decaying spectrum counts as silent.
constexpr float silentMagnitude = 1e-6f;
constexpr float magnitudeFloor = 1e-16f;
// The margins of the hop schedule and the onset passage, in analysis hops (frames).
// Hops from the start of an output hop to the centre of the frame it completes.
constexpr float soundingDelay = 2.0f;
// A sound lies in the frames within this many of the frame centred on it (half a window).
constexpr float onsetReach = 2.0f;
// The passage ends this far past the last frame that holds the onset's position: the onset takes
// up a block of the search, and its attack goes on a little after that.
constexpr float passedMargin = 0.5f;
// How far the passage may take the reads from the schedule.
constexpr float maxOnsetLag = 4.0f;
// Reads a hop may make beyond its speed's to make up a lag, and beyond those to reach an onset's
// passage.
constexpr int catchUpReads = 1;
constexpr int meetingReads = 2;
// A peak further than this below the strongest bin of its spectrum (60 dB) is ripple, not worth
// locking to.
constexpr float lockedPeakRange = 1e-3f;
// Peaks this many bins apart or fewer hold partials whose main lobes (four bins wide) overlap by
// a bin or more.
constexpr int closePeaks = 3;
// A peak whose neighbours stand further than this share from the levels its own partial gives
// them under the window's main lobe holds more than one partial (see peakReferences).
constexpr float peakFit = 0.2f;
// From this speed on, a bin between two close peaks also turns with the other peak the share it
// holds of that partial's first side lobe (two to three bins from it; see peakReferences).
constexpr float sideLobeSpeed = 2.0f;
// From that speed on, a mono bin between two peaks this far apart that lies outside its own
// partial's main lobe turns the other partial's side-lobe share with that partial too (see
// peakReferences).
constexpr int farPeaks = 5;
// A bin whose frequency, read from the pair's phase difference, stands further than this (in
// bins) from its peak's holds another partial than the peak's. Every bin of one steady partial's
// lobe reads the same frequency.
constexpr float ownFrequency = 0.5f;
// A stereo bin whose two channels read frequencies closer than this (in bins) holds the same sound
// on both sides: a centred, panned or slightly late mono sound. Other notes left and right that
// share the bin read apart.
constexpr float sameFrequency = 0.25f;
// A channel whose level in a bin is below this share of the bin's peak (-26 dB) holds there
// nothing but the side lobes of partials two bins away or more (the Hann window's side lobes
// stand 31 dB and more below the lobe's top). A hop of a quarter window reads a frequency only
// within two bins of the bin's centre: such a partial reads folded back into that span, so the
// reading says nothing of what the bin holds, and two sides holding other partials there can
// read as one.
constexpr float mainLobeLevel = 0.05f;
// Below this speed the sounded magnitudes are interpolated between the pair of analyses.
constexpr float interpolationSpeed = 0.3f;
// Where a sound sets in or stops is told from the energy of blocks of a sixteenth of the frame
// (128 frames of a 2048-frame window); a block of less energy than audibleLevel (-60 dB) per
// frame holds nothing that could set in or stop. The newest quarter holds four blocks.
constexpr int energyBlocks = PhaseVoc::energyBlocks;
constexpr int newBlocks = energyBlocks / 4;
constexpr float audibleLevel = 1e-6f;

// The shared tables. The window is a Hann window of this height: the squares of four windows a
// hop apart then add to about 1, so analysis and synthesis windowing together reconstruct the
// input. A first frame that has no earlier frames to overlap with is windowed by the sum of the
// quarters the four overlapping windows would have, at this share.
constexpr double windowScale = 0.408;
constexpr double startWindowScale = 0.62;

// Onsets. The spectral flux of a hop (1 + the summed change of the magnitudes against the
// previous analysis) is an onset where it exceeds the followed flux level by onsetRise; the
// level then jumps to onsetRise times that flux, so that the onset's own later hops do not count
// again. A flux above transientFlux marks a transient, whose hop resets nearly every changing
// bin: its phase-reset threshold is at most transientThreshold. Between onsets the level
// follows the flux by fluxFollow of the difference per hop.
constexpr float onsetRise = 1.282f;
constexpr float transientFlux = 10.0f;
constexpr float transientThreshold = 0.1f;
constexpr float fluxFollow = 0.2f;

// The end of the input: an "End Decay" value v gives the held spectrum the per-hop factor
// 1 + endDecayRate ln v, and an "End Damping" value d below 1 the per-bin factor
// 1 - endDampingRate (1 - d)^2, which makes each higher bin fall faster than the one below.
constexpr float endDecayRate = 0.034f;
constexpr float endDampingRate = 0.004f;

// The formant shift's spectral envelope: a one-pole smoother of this coefficient run down the
// bins and back up, over tilted magnitudes that are never quite 0.
constexpr float envelopeSmoothing = 0.27f;
constexpr float envelopeFloor = 1e-8f;

// The bin loops run four bins at a time on the compiler's vector types; the formulas are
// written once for plain floats and for those vectors, with comparisons as masks of 0 and 1
// instead of branches.
using Quad = float __attribute__((vector_size(16)));
using QuadBits = int32_t __attribute__((vector_size(16)));

inline float mask(bool c)
{
    return static_cast<float>(c);
}
inline Quad mask(QuadBits c)
{
    return reinterpret_cast<Quad>(c & 0x3F800000); // the bits of 1.0f where c holds
}
inline float absolute(float x)
{
    return std::fabs(x);
}
inline Quad absolute(Quad x)
{
    return reinterpret_cast<Quad>(reinterpret_cast<QuadBits>(x) & 0x7FFFFFFF);
}
// a with the sign of s.
inline Quad withSign(Quad a, Quad s)
{
    const QuadBits bits = (reinterpret_cast<QuadBits>(a) & 0x7FFFFFFF) |
                          (reinterpret_cast<QuadBits>(s) & static_cast<int32_t>(0x80000000u));
    return reinterpret_cast<Quad>(bits);
}
// An estimate of 1 / sqrt(x) good to about 3 %.
inline Quad rsqrtEstimate(Quad x)
{
    return reinterpret_cast<Quad>(0x5F3759DF - (reinterpret_cast<QuadBits>(x) >> 1));
}

inline Quad load(const float* p)
{
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(float* p, Quad v)
{
    std::memcpy(p, &v, sizeof v);
}

// x in -3 pi .. 3 pi brought into -pi .. pi.
template <class T> T wrap(T x)
{
    x -= twoPi * mask(x > pi);
    return x + twoPi * mask(x < -pi);
}

// sqrt(x) for x >= 0 from the reciprocal square root estimate refined twice (to about 5e-6).
template <class T> T magnitude(T x)
{
    const T y0 = rsqrtEstimate(x);
    const T y1 = y0 * (1.5f - 0.5f * x * y0 * y0);
    const T y2 = y1 * (1.5f - 0.5f * x * y1 * y1);
    return x * y2;
}

// Polynomial arctangent of im / re over the full circle, within about 0.01 rad: with
// a = |im|, (re - a) / (re + a) about pi/4 on the right half, (a + re) / (a - re) about 3 pi/4
// on the left, negated below the real axis.
template <class T> T phaseOf(T re, T im)
{
    const T a = absolute(im) + 1e-10f;
    const T r = (re - withSign(a, re)) / (absolute(re) + a);
    const T base = 0.78539816f + halfPi * mask(re < 0.0f);
    const T angle = base + (0.1919f * r * r - 0.9724f) * r;
    return angle - 2.0f * angle * mask(im < 0.0f);
}

// m at phase - pi/2 (a quarter turn back) as a (real, imaginary) pair, by polynomial sine and
// cosine over the angle reduced into -pi/2 .. pi/2. phi lies in -pi .. pi.
template <class T> void turned(T m, T phi, T& re, T& im)
{
    T a = phi - halfPi;
    a += twoPi * mask(a < -pi);
    const T high = mask(a > halfPi), low = mask(a < -halfPi);
    const T u = a - pi * (high - low);
    const T s = m - 2.0f * m * (high + low);
    const T u2 = u * u;
    re = s * (1.0f - 0.5f * u2 + 0.0388f * u2 * u2);
    im = s * u * (1.0f - 0.163f * u2 + 0.0062f * u2 * u2);
}

// A packed spectrum from the transform into a slot: magnitudes, then phases; DC and Nyquist
// as they are.
void toPolar(float* __restrict slot, const float* __restrict spectrum, int bins)
{
    for (int k = 0; k < bins; k += 4)
    {
        const Quad a = load(spectrum + 2 * k), b = load(spectrum + 2 * k + 4);
        const Quad re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        const Quad im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        store(slot + k, magnitude(re * re + im * im));
        store(slot + bins + k, phaseOf(re, im));
    }
    slot[0] = spectrum[0];
    slot[bins] = spectrum[1];
}

// The phases of the left (mid + side) and right (mid - side) channels of packed mid and side
// spectra, into a slot: the left's bins, then the right's.
void channelPhases(float* __restrict slot, const float* __restrict mid, const float* __restrict side,
                   int bins)
{
    for (int k = 0; k < bins; k += 4)
    {
        const Quad a = load(mid + 2 * k), b = load(mid + 2 * k + 4);
        const Quad c = load(side + 2 * k), d = load(side + 2 * k + 4);
        const Quad mre = __builtin_shufflevector(a, b, 0, 2, 4, 6),
                   mim = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        const Quad sre = __builtin_shufflevector(c, d, 0, 2, 4, 6),
                   sim = __builtin_shufflevector(c, d, 1, 3, 5, 7);
        store(slot + k, phaseOf(mre + sre, mim + sim));
        store(slot + bins + k, phaseOf(mre - sre, mim - sim));
    }
}

// The periodic Hann window spreads DC into bin 1 at minus half its value, and Nyquist into the
// bin below it likewise. Turned a quarter turn with those bins, that share would no longer add
// up to a constant with the DC value: DC and Nyquist would come out at two thirds of their
// level. The analysis takes the share out of the two bins, and the synthesis puts it back,
// unturned, from the DC and Nyquist values it sounds.
inline void separateEdges(float* spectrum, int bins)
{
    spectrum[2] += 0.5f * spectrum[0];
    spectrum[2 * (bins - 1)] += 0.5f * spectrum[1];
}
inline void joinEdges(float* spectrum, int bins)
{
    spectrum[2] -= 0.5f * spectrum[0];
    spectrum[2 * (bins - 1)] -= 0.5f * spectrum[1];
}

// Stores four bins as (real, imaginary) pairs.
inline void storeBins(float* out, Quad re, Quad im)
{
    store(out, __builtin_shufflevector(re, im, 0, 4, 1, 5));
    store(out + 4, __builtin_shufflevector(re, im, 2, 6, 3, 7));
}

// The sounded magnitude of a bin: the older analysis's, moved toward the newer one by
// `fraction`.
template <class T> T soundedMagnitude(T older, T newer, float fraction)
{
    return older + (newer - older) * fraction;
}

// The rule by which a bin keeps its running phase or takes the analysed one again: a bin whose
// sounded magnitude mo differs from the newer one mn by more than `threshold` of itself (or
// every bin, with `all` 1) starts again from the analysed phase po.
template <class T> T ownPhase(T mo, T mn, T po, T running, float threshold, float all)
{
    T reset = mask(mo * threshold < absolute(mn - mo));
    reset += (all - reset) * all;
    return running + (po - running) * reset;
}

// The frequency of a bin in bins, read from the phase difference of the pair: the hop is a
// quarter of the window, so a component at the bin's centre turns it k quarter turns per hop,
// and what the difference holds beyond that (within half a turn either way) puts the component
// 2/pi bins per radian off the centre.
template <class T> T binFrequency(T k, T quarterTurns, T older, T newer)
{
    return k + wrap(wrap(newer - older) - quarterTurns) * (2.0f / pi);
}
inline float binFrequency(int k, float older, float newer)
{
    return binFrequency(static_cast<float>(k), halfPi * static_cast<float>(k & 3), older, newer);
}

// The Hann window's response to a partial d bins from a bin's centre, within its main lobe
// (|d| < 2), its first side lobe (2 < |d| < 3, where it is negative: the partial's phase there
// stands half a turn from where the main lobe's would) and its second (3 < |d| < 4, positive
// again), as a share of its response at the centre: sinc(d) / (1 - d^2).
inline float mainLobe(float d)
{
    const float x = std::fabs(d);
    if (std::fabs(x - 1.0f) < 1e-3f)
        return 0.5f;
    if (x < 1e-4f)
        return 1.0f;
    return std::sin(pi * x) / (pi * x * (1.0f - x * x));
}

// The sounded magnitudes of bins 1..bins-1 for the peak search, between silent bins (bin 0 holds
// the DC value, no magnitude).
constexpr int levelPad = 4;
// The most words of the peak search's bit mask: a bit per bin of the largest window.
constexpr int mostPeakWords = PhaseVocShared::largestFrameSize / 2 / 32;

// Keeps the bins of each spectral peak in step: every bin turns with the peak nearest to it,
// at its own analysed offset from the peak's phase. Each bin running on its own phase would let
// the bins of one partial drift apart wherever a pair sounds more than once while the partial
// moves (a kick's falling pitch), and they would then cancel each other for the rest of the
// note. Held to their peaks, the bins keep the shape in time the frame was analysed with.
//
// A peak is a bin louder than the bin below it and at least as loud as the bin above it,
// within lockedPeakRange of the strongest bin: side-lobe and noise ripple far below that locks
// nothing. A bin goes to the nearer of the peaks on either side of it, not to the peak of the
// hill it stands on: where the main lobes of two close partials overlap, the lowest bin between
// them often belongs to the nearer one, and turned with the other it would sound a steady false
// tone between them. A bin that holds more of another partial than of its peak's (a partial too
// close to the peak to show a peak of its own, or the far side of two lobes that overlap, as a
// minor seventh's C and E-flat two bins apart do) is told by its frequency, which the pair's
// phase difference gives: turned with the peak it would sound a false tone, so it keeps its own
// phase, as without the locking.
//
// Gives each bin its reference: the output phase of its peak (the peak's own, run on or taken
// again by the rule above) less the peak's analysed phase, to which the bin's analysed phase
// adds, its peak's frequency and its peak's sounded magnitude. False when there is no peak to
// lock to. The peaks are found four bins at a time into a bit mask, without a branch per bin;
// each then gives its run of bins its reference.
//
// A bin between two close peaks also gets what its share of the other
// peak's partial needs added to turn with that peak rather than with its own (`neighbourRe`,
// `neighbourIm`, as output pairs a quarter turn back). Turned with its own peak, that share would
// move at the speed's multiple of the two partials' difference in frequency away from the own
// peak's: a false line. At 32 kHz a minor seventh's C and E-flat lie three bins apart, and the
// bin between them that belongs to the C holds a twentieth of the E-flat's level: at speeds 3
// and 4 it sounded 32 dB below the partials, louder than without the locking. The share is that
// of a partial at the other peak's frequency, of the other peak's level and phase, under the
// window's main lobe: a Hann window turns a partial's phase by half a turn from bin to bin. Only
// a peak that holds its partial alone gives a share: one whose readings mix two partials gives
// a share that swings as they beat, a false line of its own.
//
// With `sideLobes`, a bin also gets its share of the other partial's first side lobe (two to
// three bins from it): at 32 kHz the bin below the minor seventh's E-flat that belongs to it holds
// the C's side lobe at a fortieth of the C's level, and turned with the E-flat at speed 3 that
// share sounded a line 37 dB below the partials (it moves at three times the two partials'
// difference from the E-flat, folded back near the bin's centre, between C and E-flat), in every
// variant of the chord, several dB above what they gave before the locking. Near speed 1 the
// same share, turned with the own peak, moves only a little from its own partial and hides
// under it, while a share modelled from a level that small (a side lobe falls through nothing
// at two bins) sounds a little of its own, so it is taken from speed 2 on, where the line it
// mends stands a partial's spacing or more away.
//
// With `sideLobes` too, in mono, the bins between two peaks farPeaks apart that stand two bins or
// more from their own partial, outside its main lobe, get their share of the other partial's
// second side lobe (three to four bins from it): at 32 kHz the minor seventh's E-flat and G
// (bins 19.9 and 25.1) each reach the other's nearest bin at about a quarter of what that bin
// holds of its own partial's first side lobe, and turned with the own peak at speed 4 the share
// sounded a line 48 dB below the partials, up to 4.4 dB above what it gave before the locking.
// A bin within its own partial's main lobe holds that partial far above the other's side lobe:
// a share modelled there (the seventh's G and B-flat, five bins apart too) made other variants up
// to 3 dB worse. Between peaks four bins apart (a major or minor triad's at 32 kHz) the share
// made lines up to 10 dB louder at speeds 2 and 3, and in stereo, whose channels already sound
// that line several dB further down, it made them up to 3.4 dB louder; so neither takes it.
//
// With `side` (stereo: the older side slot, and the channels' phase slots), the side gets its
// share too (`neighbourSideRe`, `neighbourSideIm`), in the relation the side holds to the mid at
// the other peak: a centred, panned or late partial keeps that relation across its lobe, and
// turned with the own peak, the side's share would sound the same false line in the side. A
// stereo share is made only where each channel's peak holds its partial alone, both channels
// read the same frequency at the peak, and they read the same in the bin: other notes on each
// side give neither side a relation to the mid that holds across a lobe.
bool peakReferences(float* __restrict level, float strongest, const float* __restrict older,
                    const float* __restrict newer, const float* __restrict phase, float threshold, float all,
                    float* __restrict reference, float* __restrict frequency, float* __restrict peakLevel,
                    const float* __restrict side, const float* __restrict olderChannels,
                    const float* __restrict newerChannels, float* __restrict neighbourRe,
                    float* __restrict neighbourIm, float* __restrict neighbourSideRe,
                    float* __restrict neighbourSideIm, bool sideLobes, int bins)
{
    std::fill(level, level + levelPad + 1, 0.0f);
    std::fill(level + levelPad + bins, level + levelPad + bins + levelPad, 0.0f);
    const float floor = lockedPeakRange * strongest;
    const int words = bins / 32;
    uint32_t peaks[mostPeakWords];
    for (int w = 0; w < words; ++w)
    {
        QuadBits bits = {0, 0, 0, 0};
        for (int q = 0; q < 8; ++q)
        {
            const float* at = level + levelPad + 32 * w + 4 * q;
            const Quad m = load(at);
            const QuadBits lane = QuadBits{1, 2, 4, 8} << (4 * q); // bit 4 q + lane of the word
            bits |= (m > load(at - 1)) & (m >= load(at + 1)) & (m >= floor) & lane;
        }
        peaks[w] = static_cast<uint32_t>(bits[0] | bits[1] | bits[2] | bits[3]);
    }

    const float* __restrict analysed = older + bins;
    const float* __restrict next = newer + bins;
    // How far from the other partial a bin takes its share: its main lobe, or its first side lobe
    // too.
    const float reach = sideLobes ? 3.0f : 2.0f;
    // Peaks farPeaks apart: the bin stands more than three bins from the other partial, in its
    // second side lobe.
    constexpr float farReach = 4.0f;
    int previous = 0; // 0: no peak yet
    int from = 1;     // the first bin not yet given to a peak
    auto giveTo = [&](int peak, int to)
    {
        const float own =
            ownPhase(level[levelPad + peak], newer[peak], analysed[peak], phase[peak], threshold, all);
        std::fill(reference + from, reference + to, own - analysed[peak]);
        std::fill(frequency + from, frequency + to, binFrequency(peak, analysed[peak], next[peak]));
        std::fill(peakLevel + from, peakLevel + to, level[levelPad + peak]);
        from = to;
    };
    for (int w = 0; w < words; ++w)
        for (uint32_t bits = peaks[w]; bits != 0; bits &= bits - 1)
        {
            const int peak = 32 * w + __builtin_ctz(bits);
            if (previous > 0)
                giveTo(previous, (previous + peak + 1) / 2); // the bins up to midway
            previous = peak;
        }
    if (previous == 0)
        return false;
    giveTo(previous, bins);
    reference[0] = 0.0f; // bin 0 holds no phase
    std::fill(neighbourRe, neighbourRe + bins, 0.0f);
    std::fill(neighbourIm, neighbourIm + bins, 0.0f);
    if (side != nullptr)
    {
        std::fill(neighbourSideRe, neighbourSideRe + bins, 0.0f);
        std::fill(neighbourSideIm, neighbourSideIm + bins, 0.0f);
    }
    // Whether a peak is the top of one partial alone: the bins either side of it hold what that
    // partial, at the frequency the peak reads, gives them under the main lobe, within peakFit.
    // Where another partial lies within about two bins of it (an A minor triad's A and C at 48
    // kHz, 1.8 bins apart), the peak's level, phase and frequency are all readings of the two
    // mixed, and they swing as the two beat: a share modelled from them (at the C's frequency,
    // near the lobe's edge at the bin above the C that belongs to the E, whose lobe falls
    // steeply there) swung by a factor of twenty from hop to hop and sounded a line 25 dB below
    // the partials, 10 dB above what the same chord gave without the share.
    auto fitsOnePartial = [&](int peak, float hz, auto levelAt)
    {
        const float top = static_cast<float>(peak) - hz;
        if (!(std::fabs(top) < 1.0f))
            return false;
        const float atTop = levelAt(peak) / mainLobe(top);
        for (int step = -1; step <= 1; step += 2)
        {
            const float d = static_cast<float>(peak + step) - hz;
            const float expected = std::fabs(d) < 2.0f ? atTop * mainLobe(d) : 0.0f;
            const float found = levelAt(peak + step);
            if (std::fabs(expected - found) > peakFit * std::max(expected, found))
                return false;
        }
        return true;
    };
    auto singlePartial = [&](int peak)
    { return fitsOnePartial(peak, frequency[peak], [&](int b) { return level[levelPad + b]; }); };
    // Whether both channels of a stereo peak read the same frequency: they hold the same partial
    // (centred, panned or late), and the side stands to the mid across its lobe as at its top.
    // Other notes on each side read apart.
    // Whether a stereo bin's two channels read the same frequency: they hold the same sound in
    // it. Where one side holds a partial the other lacks (other notes on each side that share a
    // partial), the side's relation to the mid at the neighbour's peak says nothing of the bin.
    auto sameSound = [&](int k)
    {
        return std::fabs(binFrequency(k, olderChannels[k], newerChannels[k]) -
                         binFrequency(k, olderChannels[bins + k], newerChannels[bins + k])) < sameFrequency;
    };
    auto sameOnBothSides = [&](int peak)
    {
        float hz[2];
        for (int c = 0; c < 2; ++c)
        {
            hz[c] = binFrequency(peak, olderChannels[c * bins + peak], newerChannels[c * bins + peak]);
            // The channel's level in a bin: the mid plus (left) or minus (right) the side, taken
            // at its phase less the mid's.
            const float sign = c == 0 ? 1.0f : -1.0f;
            auto channelLevel = [&](int b)
            {
                if (b < 1 || b >= bins)
                    return 0.0f;
                const float re = older[b] + sign * side[b] * std::cos(side[bins + b]);
                const float im = sign * side[b] * std::sin(side[bins + b]);
                return std::sqrt(re * re + im * im);
            };
            if (!fitsOnePartial(peak, hz[c], channelLevel))
                return false;
        }
        return std::fabs(hz[0] - hz[1]) < sameFrequency;
    };
    int lower = 0;
    for (int w = 0; w < words; ++w)
        for (uint32_t bits = peaks[w]; bits != 0; bits &= bits - 1)
        {
            const int upper = 32 * w + __builtin_ctz(bits);
            const bool far = sideLobes && side == nullptr && upper - lower == farPeaks;
            if (lower > 0 && (upper - lower <= closePeaks || far))
            {
                const int middle = (lower + upper + 1) / 2;
                bool lowerAlone = singlePartial(lower), upperAlone = singlePartial(upper);
                if (side != nullptr)
                {
                    lowerAlone = lowerAlone && sameOnBothSides(lower);
                    upperAlone = upperAlone && sameOnBothSides(upper);
                }
                for (int k = lower + 1; k < upper; ++k)
                {
                    const int own = k < middle ? lower : upper, other = k < middle ? upper : lower;
                    // The other partial's offset from this bin and from its own peak's bin, in
                    // bins; a peak more than a bin from its partial is no partial's top.
                    const float offset = static_cast<float>(k) - frequency[other];
                    const float top = static_cast<float>(other) - frequency[other];
                    // Between far peaks, a bin within its own partial's main lobe holds that
                    // partial tens of dB above the other's side lobe: the share stays unmodelled.
                    if (far && std::fabs(static_cast<float>(k) - frequency[own]) < 2.0f)
                        continue;
                    if (!(std::fabs(offset) < (far ? farReach : reach) && std::fabs(top) < 1.0f) ||
                        !(k < middle ? upperAlone : lowerAlone) || (side != nullptr && !sameSound(k)))
                        continue;
                    const float share = level[levelPad + other] * mainLobe(offset) / mainLobe(top);
                    const float at = analysed[other] + pi * static_cast<float>(other - k);
                    const float withOther = at + reference[other], withOwn = at + reference[own];
                    // A quarter turn back, as every sounded bin: (m sin phi, -m cos phi).
                    neighbourRe[k] = share * (std::sin(withOther) - std::sin(withOwn));
                    neighbourIm[k] = share * (std::cos(withOwn) - std::cos(withOther));
                    if (side != nullptr)
                    {
                        // The side's share of the partial: the mid's, in the relation the side
                        // holds to the mid at the partial's peak (a panned or late partial keeps
                        // it across its lobe). The side sounds at the mid's phase plus its own
                        // offset, so its share turns with the own peak likewise.
                        const float ratio = side[other] / std::max(older[other], magnitudeFloor);
                        const float offsetSide = side[bins + other];
                        const float sideShare = share * ratio;
                        neighbourSideRe[k] =
                            sideShare * (std::sin(withOther + offsetSide) - std::sin(withOwn + offsetSide));
                        neighbourSideIm[k] =
                            sideShare * (std::cos(withOwn + offsetSide) - std::cos(withOther + offsetSide));
                    }
                }
            }
            lower = upper;
        }
    return true;
}

// The bins of one hop, and the running phases for the next: each turns on from where it
// sounded, by the pair's phase difference. Locked, a bin sounds at its reference plus its
// analysed phase; else at the phase `phase` holds.
//
// A stereo bin turns its two channels together with the mid, each at its own analysed offset to
// the mid's phase, so that the bin keeps the relation of its channels. Where a locked bin holds
// another partial than its peak's on both sides, and both sides hold the same sound in it (their
// frequencies, read from each channel's phases, agree), each channel turns on its own running
// phase instead, as a vocoder of that channel alone would: a centred or panned sound does so on
// both sides alike, and a close chord with one side slightly late, whose two partials the bin
// mixes in other proportions on each side, keeps on each side the mixture it holds (turned on the
// mid's phase, the late side's mixture would move at the other side's frequency). Where the sides
// hold other notes, the bin stays with its peak, which keeps what each side has of the peak's
// partial in step. `channelPhase` holds the running phases of the left channel's bins and then of
// the right's; they follow every hop, so that a bin can turn on its own from where it sounded.
template <bool Stereo, bool Locked>
void turnBins(const float* __restrict older, const float* __restrict newer, const float* __restrict olderSide,
              const float* __restrict newerSide, const float* __restrict olderChannels,
              const float* __restrict newerChannels, const float* __restrict reference,
              const float* __restrict frequency, const float* __restrict peakLevel,
              const float* __restrict neighbourRe, const float* __restrict neighbourIm,
              const float* __restrict neighbourSideRe, const float* __restrict neighbourSideIm,
              float* __restrict phase, float* __restrict channelPhase, float* __restrict midOut,
              float* __restrict sideOut, float fraction, float threshold, bool ownBins, int bins)
{
    const Quad quarterTurns = {0.0f, halfPi, pi, 3.0f * halfPi}; // of bins 4 m .. 4 m + 3
    const QuadBits release = QuadBits{0, 0, 0, 0} - static_cast<int32_t>(ownBins);
    for (int k = 0; k < bins; k += 4)
    {
        const Quad mn = load(newer + k);
        const Quad mo = soundedMagnitude(load(older + k), mn, fraction);
        const Quad po = load(older + bins + k), pn = load(newer + bins + k);
        const auto kq = static_cast<float>(k) + Quad{0.0f, 1.0f, 2.0f, 3.0f};
        Quad phi;
        Quad lockedShare = {1.0f, 1.0f, 1.0f, 1.0f}; // 0 for a bin turning on its own
        if constexpr (Locked)
        {
            phi = wrap(load(reference + k) + po);
            // A bin whose own frequency is not its peak's holds another partial (one too close to
            // the peak to show a peak of its own): turned with the peak, it would sound a false
            // tone. It turns on its own, as without the locking (for stereo, each channel apart).
            if constexpr (!Stereo)
            {
                const Quad apart = absolute(binFrequency(kq, quarterTurns, po, pn) - load(frequency + k));
                const QuadBits own = (apart > ownFrequency) & release;
                phi += (ownPhase(mo, mn, po, load(phase + k), threshold, 0.0f) - phi) * mask(own);
                lockedShare -= mask(own);
            }
        }
        else
            phi = load(phase + k);
        Quad re, im;
        turned(mo, phi, re, im);
        if constexpr (Locked && !Stereo)
        {
            // The share of a close neighbour's partial turns with the neighbour (see
            // peakReferences).
            re += load(neighbourRe + k) * lockedShare;
            im += load(neighbourIm + k) * lockedShare;
        }
        if constexpr (!Stereo)
            store(phase + k, wrap(phi + pn - po));
        else
        {
            const Quad so = load(olderSide + k), sn = load(newerSide + k);
            const Quad dO = load(olderSide + bins + k), dN = load(newerSide + bins + k);
            const Quad ms = soundedMagnitude(so, sn, fraction);
            Quad sre, sim;
            turned(ms, wrap(phi + dO), sre, sim);
            if constexpr (Locked)
            {
                // The share of a close neighbour's partial turns with the neighbour, in the mid
                // and in the side, as in mono. Where the channels turn on their own below, what
                // they sound replaces it.
                re += load(neighbourRe + k);
                im += load(neighbourIm + k);
                sre += load(neighbourSideRe + k);
                sim += load(neighbourSideIm + k);
            }
            // Each channel's analysed phases (left, then right).
            const Quad pco[2] = {load(olderChannels + k), load(olderChannels + bins + k)};
            const Quad pcn[2] = {load(newerChannels + k), load(newerChannels + bins + k)};
            Quad own = {0.0f, 0.0f, 0.0f, 0.0f};
            Quad ownNext[2] = {own, own};
            if constexpr (Locked)
            {
                // Whether each channel's own frequency stands apart from its peak's. A bin turns
                // its channels on their own where both hold another partial than the peak's, and
                // the same one. Where one side alone does, or the sides read different
                // frequencies (other notes on each side), turned on its own a side would stand
                // out of step with the peak's partial it shares the bin with; both stay with the
                // peak.
                Quad heard[2];
                QuadBits apart = release;
                for (int c = 0; c < 2; ++c)
                {
                    heard[c] = binFrequency(kq, quarterTurns, pco[c], pcn[c]);
                    apart &= absolute(heard[c] - load(frequency + k)) > ownFrequency;
                }
                apart &= absolute(heard[0] - heard[1]) < sameFrequency;
                if ((apart[0] | apart[1] | apart[2] | apart[3]) != 0)
                {
                    // The channels' magnitudes: the mid plus (left) or minus (right) the side,
                    // taken at its phase less the mid's. Where a channel holds only side lobes
                    // in the bin, it read a folded frequency: the bin stays with its peak.
                    const Quad mOld = load(older + k);
                    Quad ore, oim, nre, nim;
                    turned(so, wrap(dO + halfPi), ore, oim);
                    turned(sn, wrap(dN + halfPi), nre, nim);
                    Quad levelNewer[2], level[2];
                    const Quad least = mainLobeLevel * load(peakLevel + k);
                    for (int c = 0; c < 2; ++c)
                    {
                        const float sign = c == 0 ? 1.0f : -1.0f;
                        const Quad reO = mOld + sign * ore, imO = sign * oim;
                        const Quad reN = mn + sign * nre, imN = sign * nim;
                        levelNewer[c] = magnitude(reN * reN + imN * imN);
                        level[c] =
                            soundedMagnitude(magnitude(reO * reO + imO * imO), levelNewer[c], fraction);
                        apart &= level[c] >= least;
                    }
                    own = mask(apart);
                    Quad changeRe[2], changeIm[2], phiC[2];
                    for (int c = 0; c < 2; ++c)
                    {
                        const float sign = c == 0 ? 1.0f : -1.0f;
                        phiC[c] = ownPhase(level[c], levelNewer[c], pco[c], load(channelPhase + c * bins + k),
                                           threshold, 0.0f);
                        Quad cre, cim;
                        turned(level[c], phiC[c], cre, cim);
                        // What the channel's own turn changes of the channel the mid and side give.
                        changeRe[c] = (cre - (re + sign * sre)) * own;
                        changeIm[c] = (cim - (im + sign * sim)) * own;
                        ownNext[c] = wrap(phiC[c] + pcn[c] - pco[c]);
                    }
                    re += 0.5f * (changeRe[0] + changeRe[1]);
                    im += 0.5f * (changeIm[0] + changeIm[1]);
                    sre += 0.5f * (changeRe[0] - changeRe[1]);
                    sim += 0.5f * (changeIm[0] - changeIm[1]);
                    // The mid's phase runs on from what the left sounded, as a bin's phase does in
                    // mono: a peak that moves onto the bin goes on from there.
                    phi += (wrap(phiC[0] - pco[0] + po) - phi) * own;
                }
            }
            // The running phases: the mid's, and each channel's, which stands at the channel's
            // newer offset from the mid's unless the channel turned on its own.
            const Quad next = wrap(phi + pn - po);
            store(phase + k, next);
            for (int c = 0; c < 2; ++c)
            {
                const Quad withMid = wrap(next + (pcn[c] - pn));
                store(channelPhase + c * bins + k, withMid + (ownNext[c] - withMid) * own);
            }
            storeBins(sideOut + 2 * k, sre, sim);
        }
        storeBins(midOut + 2 * k, re, im);
    }
}

// One hop's output spectrum from a pair of analyses (magnitudes, then phases): each bin sounds
// the older magnitude (moved toward the newer one by `fraction`) at its running phase, which
// turns on by the pair's phase difference, unless its magnitude changes by more than
// `threshold` of itself (or `resetAll`), when it takes the analysed phase again; with `lock`,
// the bins of each peak are locked to it instead, except (with `ownBins`) those that hold another
// partial, and (with `sideLobes`) a bin between close peaks, or in mono between peaks farPeaks
// apart outside its own partial's main lobe, turns its share of the other peak's side lobe with
// that peak too. The side follows the mid's phase with its own difference to it, so that each bin
// keeps the relation of the two channels it was analysed with (but for the bins whose channels
// turn on their own, see turnBins). DC and Nyquist are the older ones.
template <bool Stereo>
void resynthesise(const float* __restrict older, const float* __restrict newer,
                  const float* __restrict olderSide, const float* __restrict newerSide,
                  const float* __restrict olderChannels, const float* __restrict newerChannels,
                  float* __restrict phase, float* __restrict channelPhase, float* __restrict midOut,
                  float* __restrict sideOut, float threshold, float fraction, bool resetAll, bool lock,
                  bool ownBins, bool sideLobes, PhaseVocShared& tables)
{
    const int bins = tables.frameSize / 2;
    const float all = mask(resetAll);
    float* __restrict reference = tables.references;
    float* __restrict frequency = tables.frequencies;
    float* __restrict peakLevel = tables.peakLevels;
    float* __restrict neighbourRe = tables.neighbourRe;
    float* __restrict neighbourIm = tables.neighbourIm;
    float* __restrict neighbourSideRe = tables.neighbourSideRe;
    float* __restrict neighbourSideIm = tables.neighbourSideIm;
    bool locked = false;
    if (lock)
    {
        // The sounded magnitudes for the peak search, and the strongest of them (bin 0, the DC
        // value, left out). Locked bins take their peaks' phases, so only the peaks need theirs.
        float* __restrict level = tables.levels;
        Quad strongest = soundedMagnitude(load(older), load(newer), fraction);
        store(level + levelPad, strongest);
        strongest[0] = 0.0f;
        for (int k = 4; k < bins; k += 4)
        {
            const Quad mo = soundedMagnitude(load(older + k), load(newer + k), fraction);
            store(level + levelPad + k, mo);
            strongest = mo > strongest ? mo : strongest;
        }
        locked = peakReferences(
            level, std::max(std::max(strongest[0], strongest[1]), std::max(strongest[2], strongest[3])),
            older, newer, phase, threshold, all, reference, frequency, peakLevel,
            Stereo ? olderSide : nullptr, olderChannels, newerChannels, neighbourRe, neighbourIm,
            neighbourSideRe, neighbourSideIm, sideLobes, bins);
    }
    if (locked)
        turnBins<Stereo, true>(older, newer, olderSide, newerSide, olderChannels, newerChannels, reference,
                               frequency, peakLevel, neighbourRe, neighbourIm, neighbourSideRe,
                               neighbourSideIm, phase, channelPhase, midOut, sideOut, fraction, threshold,
                               ownBins, bins);
    else
    {
        // The output phases of the bins on their own, in place of the running phases.
        for (int k = 0; k < bins; k += 4)
        {
            const Quad mn = load(newer + k);
            store(phase + k, ownPhase(soundedMagnitude(load(older + k), mn, fraction), mn,
                                      load(older + bins + k), load(phase + k), threshold, all));
        }
        turnBins<Stereo, false>(older, newer, olderSide, newerSide, olderChannels, newerChannels, reference,
                                frequency, peakLevel, neighbourRe, neighbourIm, neighbourSideRe,
                                neighbourSideIm, phase, channelPhase, midOut, sideOut, fraction, threshold,
                                false, bins);
    }
    midOut[0] = older[0];
    midOut[1] = older[bins];
    joinEdges(midOut, bins);
    if constexpr (Stereo)
    {
        sideOut[0] = olderSide[0];
        sideOut[1] = olderSide[bins];
        joinEdges(sideOut, bins);
    }
}

// Energy of `count` frames (a multiple of 8) of a mono ring, or of the mid signal of a stereo
// one.
float blockEnergy(const float* __restrict frames, int count, bool stereo)
{
    Quad sum0 = {0.0f, 0.0f, 0.0f, 0.0f}, sum1 = sum0;
    if (!stereo)
        for (int n = 0; n < count; n += 8)
        {
            const Quad a = load(frames + n), b = load(frames + n + 4);
            sum0 += a * a;
            sum1 += b * b;
        }
    else
        for (int n = 0; n < 2 * count; n += 8)
        {
            const Quad a = load(frames + n), b = load(frames + n + 4);
            const Quad mid = 0.5f * (__builtin_shufflevector(a, b, 0, 2, 4, 6) +
                                     __builtin_shufflevector(a, b, 1, 3, 5, 7));
            sum0 += mid * mid;
        }
    const Quad sum = sum0 + sum1;
    return sum[0] + sum[1] + sum[2] + sum[3];
}

// Windowed copy of the frameSize ring frames starting at `from` (the oldest), for one channel of
// an interleaved ring; the two runs on either side of the ring's end are contiguous.
inline void windowMono(float* __restrict out, const float* __restrict ring, int from,
                       const float* __restrict w, int frameSize)
{
    const int first = frameSize - from;
    for (int n = 0; n < first; ++n)
        out[n] = ring[from + n] * w[n];
    for (int n = first; n < frameSize; ++n)
        out[n] = ring[n - first] * w[n];
}

inline void windowMidSide(float* __restrict mid, float* __restrict side, const float* __restrict ring,
                          int from, const float* __restrict w, int frameSize)
{
    const int first = frameSize - from;
    const float* a = ring + 2 * from;
    for (int n = 0; n < first; ++n)
    {
        const float l = a[2 * n], r = a[2 * n + 1];
        mid[n] = 0.5f * (l + r) * w[n];
        side[n] = 0.5f * (l - r) * w[n];
    }
    const float* b = ring - 2 * first;
    for (int n = first; n < frameSize; ++n)
    {
        const float l = b[2 * n], r = b[2 * n + 1];
        mid[n] = 0.5f * (l + r) * w[n];
        side[n] = 0.5f * (l - r) * w[n];
    }
}

} // namespace

int PhaseVocShared::frameSizeFor(float sampleRate) noexcept
{
    // 2048 frames up to 64 kHz, doubled per octave above. Below 32 kHz the window stays at 2048
    // frames, longer in time: halved, its bins would be too wide to hold a chord's partials apart.
    int n = standardFrameSize;
    double r = sampleRate > 0.0f ? sampleRate : 48000.0;
    for (; r > 64000.0 && n < largestFrameSize; r *= 0.5)
        n *= 2;
    return n;
}

namespace
{
// Floats of the shared tables: two frames of work, the three windows and the peak search's
// levels, references, frequencies, peak levels and neighbours' shares, each from a 64-byte
// boundary.
constexpr size_t alignFloats = 16;
size_t roundUp(size_t floats)
{
    return (floats + alignFloats - 1) / alignFloats * alignFloats;
}
} // namespace

PhaseVocShared::PhaseVocShared(int size)
    : frameSize(std::clamp(size, smallestFrameSize, largestFrameSize)), hop(frameSize / 4), fft(frameSize)
{
    const size_t n = static_cast<size_t>(frameSize);
    const size_t levelFloats = roundUp(n / 2 + 2 * levelPad);
    const size_t total = 2 * n + 3 * n + levelFloats + 7 * (n / 2) + alignFloats;
    storage = std::make_unique<float[]>(total);
    float* at = storage.get();
    while (reinterpret_cast<uintptr_t>(at) % (alignFloats * sizeof(float)) != 0)
        ++at;
    work = at;
    window = work + 2 * n;
    startWindow = window + n;
    startWeights = startWindow + n;
    levels = startWeights + n;
    references = levels + levelFloats;
    frequencies = references + n / 2;
    peakLevels = frequencies + n / 2;
    neighbourRe = peakLevels + n / 2;
    neighbourIm = neighbourRe + n / 2;
    neighbourSideRe = neighbourIm + n / 2;
    neighbourSideIm = neighbourSideRe + n / 2;
    std::fill(storage.get(), storage.get() + total, 0.0f);
    for (int k = 0; k < frameSize; ++k)
        window[k] =
            static_cast<float>(windowScale * (1.0 - std::cos(2.0 * 3.14159265358979323846 * k / frameSize)));
    for (int m = 0; m < 4; ++m)
        for (int j = 0; j < hop; ++j)
        {
            double sum = 0.0, squares = 0.0;
            for (int i = m; i < 4; ++i)
                sum += window[hop * i + j];
            for (int i = m + 1; i < 4; ++i)
                squares += static_cast<double>(window[hop * i + j]) * window[hop * i + j];
            startWindow[hop * m + j] = static_cast<float>(startWindowScale * sum);
            startWeights[hop * m + j] = static_cast<float>(squares);
        }
}

namespace
{
// The vocoder's buffers after its record: two rings of the most channels' frames, the phases of
// half a frame (the mid's, then each channel's), then the mid's, the side's and the channels'
// pairs of spectrum slots.
constexpr size_t ringFloats(int frameSize)
{
    return static_cast<size_t>(frameSize) * PhaseVoc::maxChannels;
}
constexpr size_t recordBytes = (sizeof(PhaseVoc) + 15) / 16 * 16;
} // namespace

PhaseVoc* PhaseVoc::place(void* memory, size_t bytes, PhaseVocShared* tables) noexcept
{
    if (memory == nullptr || tables == nullptr)
        return nullptr;
    const int n = tables->frameSize;
    const size_t wanted = bytesFor(n) - (alignof(PhaseVoc) - 1);
    void* at = memory;
    size_t room = bytes;
    if (std::align(alignof(PhaseVoc), wanted, at, room) == nullptr)
        return nullptr;
    auto* v = new (at) PhaseVoc;
    v->shared = tables;
    v->windowFrames = n;
    v->hopFrames = tables->hop;
    v->bins = n / 2;
    auto* f = reinterpret_cast<float*>(static_cast<unsigned char*>(at) + recordBytes);
    v->inputRing = f;
    v->outputRing = f += ringFloats(n);
    v->phase = f += ringFloats(n);
    v->channelPhase = f += n / 2;
    v->midSpectra = f += n / 2 * maxChannels;
    v->sideSpectra = f + 2 * n;
    v->channelSpectra = f + 4 * n;
    return v;
}

void PhaseVoc::init(PhaseVocInput* source, int channelCount) noexcept
{
    input = source;
    channels = channelCount == 2 ? 2 : 1;
    hopAccumulator = 1.0f;
    framesSynthesised = framesAnalysed = 0;
    inputPosition = 0;
    outputPosition = -hopFrames;
    spectrumIndex = 0;
    fluxLevel = 0.0f;
    transient = false;
    failedHops = 0;
    onsetFrame = -1.0f;
    soundSetsIn = false;
    readLead = 0.0f;
    decaying = false;
    finished = false;
    const int frameSize = windowFrames;
    std::fill(phase, phase + bins * (1 + maxChannels), 0.0f); // and the channels' phases

    const int floats = frameSize * channels;
    if (input != nullptr)
    {
        int frames = frameSize;
        input->phaseVocInput(inputRing, frames);
        if (cleanInput(inputRing, floats))
            transient = true;
    }
    else
        std::fill(inputRing, inputRing + floats, 0.0f);

    if (formantFactor != 1.0f)
    {
        windowInUse = shared->startWindow;
        std::fill(outputRing, outputRing + floats, 0.0f);
    }
    else
    {
        windowInUse = shared->window;
        const float* q = shared->startWeights;
        if (channels == 1)
            for (int n = 0; n < frameSize; ++n)
                outputRing[n] = inputRing[n] * q[n];
        else
            for (int n = 0; n < frameSize; ++n)
            {
                outputRing[2 * n] = inputRing[2 * n] * q[n];
                outputRing[2 * n + 1] = inputRing[2 * n + 1] * q[n];
            }
    }
    nextSpec(false);
}

bool PhaseVoc::cleanInput(float* x, int count) noexcept
{
    // Not a number, or beyond what the analysis takes: a frame of it would leave its energies,
    // spectra and phases not numbers for the rest of the note. A sample that is not a number
    // (or infinite) is silence; a finite one too loud to analyse is held at the loudest.
    // Denormal numbers would only slow every later hop down: they are silence too.
    // Four frames at a time (the count is a multiple of four), by masks.
    constexpr float largest = std::numeric_limits<float>::max();
    const Quad loudest = {loudestInput, loudestInput, loudestInput, loudestInput};
    QuadBits bad = {0, 0, 0, 0};
    for (int i = 0; i < count; i += 4)
    {
        const Quad v = load(x + i);
        const Quad a = absolute(v);
        const QuadBits finite = a <= largest; // false for infinities and what is not a number
        const QuadBits tooLoud = finite & (a > loudestInput);
        const QuadBits kept = finite & (a >= quietestSample) & ~tooLoud;
        bad |= ~finite;
        store(x + i, reinterpret_cast<Quad>((reinterpret_cast<QuadBits>(v) & kept) |
                                            (reinterpret_cast<QuadBits>(withSign(loudest, v)) & tooLoud)));
    }
    return (bad[0] | bad[1] | bad[2] | bad[3]) != 0;
}

void PhaseVoc::restart() noexcept
{
    // As at note start, from the input the ring holds now: the analysis counts no flux against
    // the spectra before, the next hop sounds the analysed phases, the output starts from silence.
    std::fill(phase, phase + bins * (1 + maxChannels), 0.0f); // and the channels' phases
    std::fill(outputRing, outputRing + windowFrames * channels, 0.0f);
    fluxLevel = 0.0f;
    transient = false;
    onsetFrame = -1.0f;
    soundSetsIn = false;
    framesSynthesised = 0;
}

bool PhaseVoc::cleanOutput(float* out) noexcept
{
    // A hop that is not finite would have come from a state that is not; denormal output frames
    // (the tail of a sound far below hearing) are silence.
    const int count = hopFrames * channels;
    Quad finite = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < count; i += 4)
    {
        const Quad v = load(out + i);
        finite += v * 0.0f; // not a number once any frame is infinite or not a number
        store(out + i,
              reinterpret_cast<Quad>(reinterpret_cast<QuadBits>(v) & (absolute(v) >= quietestSample)));
    }
    return finite[0] + finite[1] + finite[2] + finite[3] == 0.0f;
}

void PhaseVoc::analyse(float* work) noexcept
{
    const int frameSize = windowFrames;
    float* mid = midSlot(spectrumIndex);
    const float* previous = midSlot(spectrumIndex ^ frameSize);
    if (channels == 1)
    {
        windowMono(work, inputRing, inputPosition, windowInUse, frameSize);
        shared->fft.realForward(work);
        separateEdges(work, bins);
        toPolar(mid, work, bins);
    }
    else
    {
        float* side = sideSlot(spectrumIndex);
        windowMidSide(work, work + frameSize, inputRing, inputPosition, windowInUse, frameSize);
        shared->fft.realForward(work);
        shared->fft.realForward(work + frameSize);
        separateEdges(work, bins);
        separateEdges(work + frameSize, bins);
        channelPhases(channelSlot(spectrumIndex), work, work + frameSize, bins);
        toPolar(mid, work, bins);
        toPolar(side, work + frameSize, bins);
        // The side keeps its phase relative to the mid's, so resynthesis can follow the mid.
        float* __restrict sidePhase = side + bins;
        const float* __restrict midPhase = mid + bins;
        for (int k = 1; k < bins; ++k)
            sidePhase[k] = wrap(sidePhase[k] - midPhase[k]);
    }

    // Spectral flux against the previous analysis; the very first has none to compare with. The
    // magnitudes of a tone grow with the window: the change counts as in a 2048-frame one.
    float flux = 1.0f, rise = 0.0f;
    if (fluxLevel != 0.0f)
    {
        float sum = 0.0f;
        for (int k = 1; k < bins; ++k)
        {
            const float change = mid[k] - previous[k];
            sum += std::fabs(change);
            rise += change * (mid[k] + previous[k]); // the change in energy
        }
        flux += sum * (static_cast<float>(standardFrame) / static_cast<float>(frameSize));
    }
    bool risen = false;
    if (flux > fluxLevel * onsetRise)
    {
        if (flux > transientFlux)
        {
            transient = true;
            risen = rise > 0.0f;
        }
        fluxLevel = onsetRise * flux;
    }
    // Onsets to let through unstretched: a sound that sets in where the input has just come
    // in (found as soon as it arrives, so that its passage can be placed in time), or one the
    // spectrum shows rising later on. Below one hop per hop a sound that stops where the input
    // has just come in passes the same way: the pairs that hold its end would each sound that
    // end again a hop later, and its bins, held in step, would carry it on at full level for a
    // hop past the place the speed puts it. A sound that falls keeps to the schedule.
    if (onsetFrame < 0.0f)
    {
        const int block = frameSize / energyBlocks;
        const float audible = audibleLevel * static_cast<float>(block);
        float energy[energyBlocks];
        blockEnergies(energy);
        float at = onsetPosition(energy, true, audible);
        soundSetsIn = at >= 0.0f;
        if (at < 0.0f && risen)
            at = onsetPosition(energy, false, audible);
        if (at < 0.0f && speed < 1.0f)
            at = stopPosition(energy, audible);
        if (at >= 0.0f)
            onsetFrame = static_cast<float>(framesAnalysed) +
                         (at * static_cast<float>(block) - 0.5f * static_cast<float>(frameSize)) /
                             static_cast<float>(hopFrames);
    }
    if (formantFactor != 1.0f)
        formantShift(mid, channels == 2 ? sideSlot(spectrumIndex) : nullptr, formantFactor);
    fluxLevel += fluxFollow * (flux - fluxLevel);
}

void PhaseVoc::blockEnergies(float* energy) const noexcept
{
    const int block = windowFrames / energyBlocks;
    const int ringMask = windowFrames - 1;
    for (int b = 0; b < energyBlocks; ++b)
    {
        // The frame starts a whole quarter into the ring, so no block straddles its end.
        const int first = (inputPosition + b * block) & ringMask;
        energy[b] = blockEnergy(inputRing + static_cast<size_t>(first) * static_cast<size_t>(channels), block,
                                channels == 2);
    }
}

float PhaseVoc::onsetPosition(const float* energy, bool arriving, float audible) noexcept
{
    // The onset lies in the block that rises most above every block before it. Arriving onsets
    // are those of the newest quarter that stand well above all before them.
    constexpr float arrivingRise = 8.0f; // 9 dB above the loudest block before
    float best = 0.0f, before = 0.0f;
    float at = arriving ? -1.0f : static_cast<float>(energyBlocks) - 0.5f;
    for (int b = 0; b < energyBlocks; ++b)
    {
        const bool counts = !arriving || (b >= energyBlocks - newBlocks &&
                                          energy[b] > arrivingRise * before && energy[b] > audible);
        if (counts && energy[b] - before > best)
        {
            best = energy[b] - before;
            at = static_cast<float>(b) + 0.5f;
        }
        before = std::max(before, energy[b]);
    }
    return at;
}

float PhaseVoc::stopPosition(const float* energy, float audible) noexcept
{
    // A sound stops where every block from there to the end of the frame, two blocks at least,
    // stands far below each of the four blocks before: a sound that went on for a while and
    // then fell silent, not the quiet block about a zero crossing of a deep tone or the gaps of
    // a pulse train. Only the blocks the newest quarter brought (and the one before them, whose
    // stop the last hop could not yet tell) are searched: a stop is found once, as it arrives.
    // One found a hop late counts as lying at the start of the newest quarter: the frame that
    // sounds meanwhile ends there, so the passage still starts after it rather than moving on
    // at once (which would bring the stop a whole frame of the schedule early), and the stop
    // lands at most a block early.
    constexpr int leastQuiet = 2;
    constexpr int sounding = 4;
    constexpr float fall = 256.0f; // 24 dB
    constexpr int newest = energyBlocks - newBlocks;
    for (int b = newest - 1; b <= energyBlocks - leastQuiet; ++b)
    {
        float quietestBefore = energy[b - 1];
        for (int i = b - sounding; i < b - 1; ++i)
            quietestBefore = std::min(quietestBefore, energy[i]);
        bool stops = quietestBefore > audible;
        for (int i = b; i < energyBlocks; ++i)
            stops = stops && energy[i] * fall < quietestBefore;
        if (stops)
            return static_cast<float>(std::max(b, newest));
    }
    return -1.0f;
}

bool PhaseVoc::nextSpec(bool skip) noexcept
{
    if (skip)
        fluxLevel += fluxFollow * (1.0f - fluxLevel); // a skipped hop counts as no change
    else
        analyse(shared->work);

    const int hop = hopFrames;
    int frames = hop;
    float* into = inputRing + static_cast<size_t>(inputPosition) * static_cast<size_t>(channels);
    if (input != nullptr)
    {
        input->phaseVocInput(into, frames);
        // Input that is not a number resets the phases of the bins it changes, as an onset does.
        if (cleanInput(into, hop * channels))
            transient = true;
    }
    else
    {
        std::fill(into, into + hop * channels, 0.0f);
        frames = 0;
    }
    inputPosition = (inputPosition + hop) & (windowFrames - 1);
    spectrumIndex ^= windowFrames;
    const bool analysedTwice = framesAnalysed >= 2;
    ++framesAnalysed;
    if (frames < hop && analysedTwice && endDecayEnabled)
        endOfInput();
    return frames > 0;
}

void PhaseVoc::startFreeze() noexcept
{
    endOfInput();
}

void PhaseVoc::endOfInput() noexcept
{
    endDecayEnabled = false;
    if (decaying)
        return; // the end values already hold the factors
    // A decay value above 1 would make the held spectrum grow without end, and a damping value
    // below 0 would flip the sign of every other bin: both are held to the range of the rows.
    const float v = std::min(endDecay, 1.0f);
    if (!(v > 0.0f))
        return;
    decaying = true;
    endDecay = 1.0f + endDecayRate * std::log(v);
    const float d = std::max(endDamping, 0.0f);
    endDamping = d < 1.0f ? 1.0f - endDampingRate * (1.0f - d) * (1.0f - d) : 1.0f;
}

void PhaseVoc::formantShift(float* spectrum, float* second, float factor) noexcept
{
    // Spectral envelope of the tilted magnitudes k * m[k]: one smoothing pass down the bins and
    // one back up, in the shared work buffer (free again once the spectra are stored).
    float* env = shared->work;
    const float* mag = spectrum;
    env[bins - 1] = mag[bins - 1];
    for (int k = bins - 2; k >= 1; --k)
        env[k] =
            env[k + 1] + envelopeSmoothing * (static_cast<float>(k) * mag[k] - env[k + 1] + envelopeFloor);
    for (int k = 2; k < bins; ++k)
        env[k] = env[k - 1] + envelopeSmoothing * (env[k] - env[k - 1]);
    env[0] = env[1];

    // Each bin takes the envelope ratio of the bin it now stands for. The step is held where a
    // 16.16 position can carry it.
    const float clamped = std::clamp(factor, 1.0f / 256.0f, 256.0f);
    const auto step = static_cast<uint32_t>(clamped * 65536.0f);
    uint32_t position = 0x8000;
    float gain = 1.0f;
    int j = 1;
    for (; j < bins; ++j)
    {
        const uint32_t source = position >> 16;
        if (source >= static_cast<uint32_t>(bins))
            break;
        if (static_cast<int>(source) != j)
            gain = env[source] / env[j];
        spectrum[j] *= gain;
        if (second != nullptr)
            second[j] *= gain;
        position += step;
    }
    if (j < bins)
    {
        for (; j < bins; ++j)
        {
            spectrum[j] *= gain;
            if (second != nullptr)
                second[j] *= gain;
        }
        spectrum[bins] *= gain; // the Nyquist value
        if (second != nullptr)
            second[bins] *= gain;
    }
}

const float* PhaseVoc::render(int& count) noexcept
{
    count = 0;
    if (finished || shared == nullptr)
        return nullptr;
    if (!(decaying ? decayHeldSpectrum() : advanceAndResynthesise()))
    {
        finished = true;
        return nullptr;
    }
    float* work = shared->work;
    shared->fft.realInverse(work);
    if (channels == 2)
        shared->fft.realInverse(work + windowFrames);
    transient = false;
    overlapAdd(work, work + windowFrames);
    ++framesSynthesised;
    windowInUse = shared->window;
    float* out = outputRing + static_cast<size_t>(outputPosition) * static_cast<size_t>(channels);
    if (!cleanOutput(out))
        restart(); // the hop is silence, and so is what the ring held of its frames
    count = hopFrames;
    return out;
}

bool PhaseVoc::decayHeldSpectrum() noexcept
{
    // The last pair of analyses sounds on: magnitudes fall by the decay factor every hop, higher
    // bins faster by the damping, and phases keep turning at the pair's rate.
    const bool stereo = channels == 2;
    float* __restrict midOut = shared->work;
    float* __restrict sideOut = shared->work + windowFrames;
    float* older = midSlot(spectrumIndex);
    const float* newer = midSlot(spectrumIndex ^ windowFrames);
    float* olderSide = sideSlot(spectrumIndex);
    float c = endDecay;
    const float damping = endDamping;
    older[0] = older[0] * c + magnitudeFloor;
    if (stereo)
        olderSide[0] = olderSide[0] * c + magnitudeFloor;
    bool sounding = false;
    for (int k = 1; k < bins; ++k)
    {
        const float m = older[k] * c + magnitudeFloor;
        older[k] = m;
        const float phi = phase[k];
        phase[k] = wrap(phi + wrap(newer[bins + k] - older[bins + k]));
        turned(m, phi, midOut[2 * k], midOut[2 * k + 1]);
        float level = m;
        if (stereo)
        {
            const float ms = olderSide[k] * c + magnitudeFloor;
            olderSide[k] = ms;
            turned(ms, wrap(phi + olderSide[bins + k]), sideOut[2 * k], sideOut[2 * k + 1]);
            level += ms;
        }
        sounding = sounding || level >= silentMagnitude;
        c *= damping;
    }
    older[bins] = older[bins] * c + magnitudeFloor;
    midOut[0] = older[0];
    midOut[1] = older[bins];
    joinEdges(midOut, bins);
    if (stereo)
    {
        olderSide[bins] = olderSide[bins] * c + magnitudeFloor;
        sideOut[0] = olderSide[0];
        sideOut[1] = olderSide[bins];
        joinEdges(sideOut, bins);
    }
    return sounding;
}

// An output hop advances through the input by `speed` analysis hops. Below one hop per hop the
// last pair of analyses is used again; at high speeds only the last two hops are analysed. The
// reads follow the speed's schedule over the whole note, except while an onset passes through
// the window: then they go one hop per hop, as if unstretched, and return to the schedule
// afterwards.
bool PhaseVoc::advanceAndResynthesise() noexcept
{
    const bool first = framesSynthesised == 0;
    const float scheduled = followSchedule();
    // The first hop sounds the first frame, the onset of the note, which the prefilled output
    // ring continues. Later hops pass an onset or return to the schedule.
    int reads = 1;
    bool passing = true;
    if (!first)
    {
        reads = passageReads(scheduled);
        passing = reads >= 0;
        if (!passing)
            reads = scheduledReads();
    }
    // A fast stretch that finds an onset behind its passage reads on to the frame the passage is
    // at, so that the phases the onset takes are those of the frames it then passes one by one
    // (a passage that skipped frames once its bins had taken their phases would leave them out
    // of step).
    const bool meeting = speed > 1.0f && !first && onsetFrame < 0.0f;
    bool sounded = true;
    const int read = readHops(0, reads, meeting, sounded);
    if (meeting && onsetFrame >= 0.0f)
    {
        reads = std::clamp(read + readsToPassage(scheduled), reads, mostReads() + meetingReads);
        readHops(read, reads, false, sounded);
        passing = true;
    }
    hopAccumulator += speed - static_cast<float>(reads);
    if (!sounded && ++failedHops >= maxFailedHops)
        return false;

    // The pair this hop sounds: the last two analyses (when the input ran out during these
    // reads, the held spectrum starts with the next hop).
    const float* older = midSlot(spectrumIndex);
    const float* newer = midSlot(spectrumIndex ^ windowFrames);
    // Bins whose magnitude changes by more than this share of itself take the analysed phase
    // again instead of the accumulated one. Slow speeds reset less (the same pair sounds several
    // times); a detected onset resets nearly every changing bin.
    float threshold = smoothing;
    if (speed < 1.0f)
        threshold *= 3.0f - 2.0f * speed;
    if (transient && threshold > transientThreshold)
        threshold = transientThreshold;
    // Frames of an onset's passage sound as they are, without a step toward the next one (which
    // may hold the onset while the passage waits for its place).
    const bool interpolate = speed < interpolationSpeed && !passing;
    const float fraction = interpolate ? std::clamp(hopAccumulator - speed, 0.0f, 1.0f) : 0.0f;
    // The first hop sounds the analysed phases, and so does every hop at one hop per hop: their
    // bins are in step already.
    const bool lock = !first && speed != 1.0f;
    // While a sound that sets in passes, every bin stays with its peak: what sets in keeps the
    // shape in time it was analysed with, rather than sound up to a window early.
    const bool ownBins = !(passing && soundSetsIn);
    const bool sideLobes = speed >= sideLobeSpeed;
    float* midOut = shared->work;
    if (channels == 2)
        resynthesise<true>(older, newer, sideSlot(spectrumIndex), sideSlot(spectrumIndex ^ windowFrames),
                           channelSlot(spectrumIndex), channelSlot(spectrumIndex ^ windowFrames), phase,
                           channelPhase, midOut, midOut + windowFrames, threshold, fraction, first, lock,
                           ownBins, sideLobes, *shared);
    else
        resynthesise<false>(older, newer, nullptr, nullptr, nullptr, nullptr, phase, nullptr, midOut, nullptr,
                            threshold, fraction, first, lock, ownBins, sideLobes, *shared);
    return true;
}

float PhaseVoc::followSchedule() noexcept
{
    // The frame a hop sounds is centred, in the output, two hops after the hop starts, so it has
    // to be the input frame centred where the speed has brought the input by then: the schedule
    // leads the plain count of hops by 2 (speed - 1). Without that lead a sample stretched to
    // twice its length would end half a window early. The lead follows the speed as it changes.
    const float lead = soundingDelay * (speed - 1.0f);
    hopAccumulator += lead - readLead;
    readLead = lead;
    return soundingFrame() + hopAccumulator;
}

int PhaseVoc::scheduledReads() const noexcept
{
    return hopAccumulator >= 1.0f ? std::min(static_cast<int>(hopAccumulator), mostReads()) : 0;
}

int PhaseVoc::mostReads() const noexcept
{
    // The whole hops of the speed, one for its fraction and one to make up a lag.
    return static_cast<int>(std::floor(speed)) + 1 + catchUpReads;
}

float PhaseVoc::passageFrame(float scheduled) const noexcept
{
    // One frame per hop, meeting the onset's frame where the schedule does.
    return onsetFrame + (scheduled - onsetFrame) / speed;
}

int PhaseVoc::passageReads(float scheduled) noexcept
{
    // While an onset passes through the window the vocoder goes one hop per hop: a slow stretch
    // would otherwise sound the onset again a window later (its pairs sound more than once, and
    // no setting of their phases keeps a repeated click in one place), and any stretch would
    // keep the bins of a tone that starts there out of step with each other. The passage is
    // placed so that the onset lands where the schedule puts it: the frame centred on the onset
    // sounds when the schedule reaches it, the frames before and after it one hop apart. A slow
    // stretch waits for the passage on the pair before it, a fast one reads ahead to it.
    if (onsetFrame < 0.0f || !(speed > 0.0f))
    {
        onsetFrame = -1.0f;
        return -1;
    }
    const float sounding = soundingFrame();
    // Once the frame after the onset's last one sounds, the onset has passed.
    if (sounding >= onsetFrame + onsetReach + passedMargin)
    {
        onsetFrame = -1.0f;
        return -1;
    }
    // A sounding frame that holds the onset already (one found late) moves on at once rather
    // than sound the onset twice.
    const int least = sounding > onsetFrame - onsetReach ? 1 : 0;
    const int reads =
        std::clamp(static_cast<int>(std::floor(passageFrame(scheduled) + 0.5f - sounding)), least, 1);
    // The distance the reads keep from the schedule is bounded: a fast stretch that would fall
    // too far behind lets the onset go by at its own speed. A slow one keeps to the schedule
    // while it waits for the passage, and the passage takes it at most the onset's frames
    // ahead, however long the wait (measured at the passage's own place, the wait of a slow
    // stretch would count as a lead and drop the onset, which then sounds once for each time
    // its frames are sounded).
    if (std::fabs(sounding + static_cast<float>(reads) - scheduled) > maxOnsetLag)
    {
        onsetFrame = -1.0f;
        return -1;
    }
    return reads;
}

int PhaseVoc::readsToPassage(float scheduled) const noexcept
{
    return static_cast<int>(std::floor(passageFrame(scheduled) + 0.5f - soundingFrame()));
}

int PhaseVoc::readHops(int done, int count, bool untilOnset, bool& sounded) noexcept
{
    // Only the last two of the hops read are analysed: they are the pair that sounds.
    for (; done < count; ++done)
    {
        const bool searching = onsetFrame < 0.0f;
        if (!nextSpec(done < count - 2))
            sounded = false;
        if (untilOnset && searching && onsetFrame >= 0.0f)
            return done + 1;
    }
    return done;
}

void PhaseVoc::overlapAdd(const float* __restrict mid, const float* __restrict side) noexcept
{
    // The frame's first three quarters add into the ring from the next quarter on, its last
    // quarter replaces the oldest (already delivered) one.
    const int hop = hopFrames;
    const int ringMask = windowFrames - 1;
    outputPosition = (outputPosition + hop) & ringMask;
    const float* __restrict w = windowInUse;
    for (int quarter = 0; quarter < 4; ++quarter)
    {
        const int at = (outputPosition + hop * quarter) & ringMask;
        const int from = hop * quarter;
        const bool add = quarter < 3;
        const float* __restrict win = w + from;
        if (channels == 1)
        {
            float* __restrict out = outputRing + at;
            const float* __restrict in = mid + from;
            if (add)
                for (int n = 0; n < hop; ++n)
                    out[n] += in[n] * win[n];
            else
                for (int n = 0; n < hop; ++n)
                    out[n] = in[n] * win[n];
        }
        else
        {
            float* __restrict out = outputRing + 2 * at;
            const float* __restrict m = mid + from;
            const float* __restrict s = side + from;
            if (add)
                for (int n = 0; n < hop; ++n)
                {
                    out[2 * n] += (m[n] + s[n]) * win[n];
                    out[2 * n + 1] += (m[n] - s[n]) * win[n];
                }
            else
                for (int n = 0; n < hop; ++n)
                {
                    out[2 * n] = (m[n] + s[n]) * win[n];
                    out[2 * n + 1] = (m[n] - s[n]) * win[n];
                }
        }
    }
}
