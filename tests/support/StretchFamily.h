#pragma once

// The tonal family the time stretch is measured on, and the measures: chords as mono samples and
// as stereo ones (centred, panned, one side late, other notes on each side), and what a listener
// hears of a stretched render of them: the strongest false line between the partials in the worst
// 100 ms, the energy away from them, and each channel's level and its wobble against the sample.
// Shared by the vocoder's tests and the measuring tool in benchmarks/, which runs the whole family
// over rates and speeds and prints the tables. Plain C++ over the engine's FFT only, so the tool
// builds against any version of the vocoder.
#include "audio/FFT.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace StretchFamily
{
constexpr double twoPi = 6.283185307179586;
using Signal = std::vector<float>;

inline double dB(double ratio)
{
    return 20.0 * std::log10(ratio + 1e-30);
}

inline double rms(const Signal& x, size_t from, size_t to)
{
    double sum = 0.0;
    to = std::min(to, x.size());
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Power spectrum of frames [from, from + n) under a Hann window, zero-padded to `size` (a power
// of two of at least n): bin k stands for k x rate / size.
inline std::vector<double> hannPower(const Signal& x, size_t from, size_t n, int size)
{
    std::vector<float> frame(static_cast<size_t>(size), 0.0f);
    for (size_t i = 0; i < n && from + i < x.size(); ++i)
        frame[i] = x[from + i] *
                   static_cast<float>(
                       0.5 - 0.5 * std::cos(twoPi * (static_cast<double>(i) + 0.5) / static_cast<double>(n)));
    FFT fft(size);
    fft.realForward(frame.data());
    std::vector<double> power(static_cast<size_t>(size / 2), 0.0);
    for (size_t k = 1; k < power.size(); ++k)
        power[k] = static_cast<double>(frame[2 * k]) * frame[2 * k] +
                   static_cast<double>(frame[2 * k + 1]) * frame[2 * k + 1];
    return power;
}

// A tone's partials, and how far a render may stand from them: away from them means more than
// 15 Hz from every one.
constexpr double partialWidth = 15.0;

inline bool nearAPartial(double hz, const std::vector<double>& partials, double width)
{
    return std::any_of(partials.begin(), partials.end(),
                       [&](double p) { return std::fabs(hz - p) <= width; });
}

// The share of a render's energy over [from, from + n) that lies away from its partials, in dB
// of the whole.
inline double energyAwayFromPartials(const Signal& x, size_t from, size_t n,
                                     const std::vector<double>& partials, double sampleRate)
{
    int size = 1;
    while (static_cast<size_t>(size) < 2 * n)
        size *= 2;
    const std::vector<double> power = hannPower(x, from, n, size);
    double all = 0.0, away = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        all += power[k];
        if (!nearAPartial(static_cast<double>(k) * sampleRate / size, partials, partialWidth))
            away += power[k];
    }
    return 10.0 * std::log10(away / all + 1e-30);
}

// The strongest single line between and around the partials (up to 200 Hz above the highest),
// in dB of the strongest partial, in the worst of the 100 ms windows over [from, to): a line
// that comes and goes is heard. In each window every partial, measured where it is, is taken
// out first, so that the spread of the partials themselves under the window counts as no line;
// a line is then a peak of what is left, more than 15 Hz from every partial.
inline double strongestLineBetweenPartials(const Signal& x, size_t from, size_t to,
                                           const std::vector<double>& partials, double sampleRate)
{
    const size_t n = static_cast<size_t>(0.1 * sampleRate);
    constexpr int size = 16384;
    const double top = *std::max_element(partials.begin(), partials.end()) + 200.0;
    double worst = -300.0;
    for (size_t at = from; at + n <= to; at += n)
    {
        Signal rest(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + n));
        double strongest = 0.0;
        for (double hz : partials)
        {
            std::complex<double> sum = 0.0;
            double weights = 0.0;
            const double w = twoPi * hz / sampleRate;
            for (size_t i = 0; i < n; ++i)
            {
                const double hann =
                    0.5 - 0.5 * std::cos(twoPi * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
                sum += hann * static_cast<double>(rest[i]) * std::polar(1.0, -w * static_cast<double>(i));
                weights += hann;
            }
            const std::complex<double> amplitude = 2.0 * sum / weights;
            strongest = std::max(strongest, std::abs(amplitude));
            for (size_t i = 0; i < n; ++i)
                rest[i] -=
                    static_cast<float>(std::real(amplitude * std::polar(1.0, w * static_cast<double>(i))));
        }
        const std::vector<double> power = hannPower(rest, 0, n, size);
        double line = 0.0;
        for (size_t k = 1; k + 1 < power.size(); ++k)
        {
            const double hz = static_cast<double>(k) * sampleRate / size;
            if (hz > top)
                break;
            if (hz < 20.0 || nearAPartial(hz, partials, partialWidth) || power[k] < power[k - 1] ||
                power[k] < power[k + 1])
                continue;
            line = std::max(line, 4.0 * std::sqrt(power[k]) / static_cast<double>(n)); // Hann: |X| = A n / 4
        }
        worst = std::max(worst, dB(line / strongest + 1e-15));
    }
    return worst;
}

// Partials at these frequencies and levels for `seconds` after `leadIn` seconds of silence, each
// set in and out over 10 ms, partial p starting at the phase 0.7 p + `phase` (p + 1).
inline Signal tones(const std::vector<double>& hz, const std::vector<double>& levels, double seconds,
                    double sampleRate, double leadIn = 0.0, double phase = 0.0)
{
    const size_t frames = static_cast<size_t>(seconds * sampleRate),
                 ramp = static_cast<size_t>(0.01 * sampleRate);
    const auto silent = static_cast<size_t>(leadIn * sampleRate);
    Signal x(silent + frames, 0.0f);
    for (size_t i = 0; i < frames; ++i)
    {
        double v = 0.0;
        for (size_t p = 0; p < hz.size(); ++p)
        {
            const double start = 0.7 * static_cast<double>(p) + phase * static_cast<double>(p + 1);
            v += levels[p] * std::sin(twoPi * hz[p] * static_cast<double>(i) / sampleRate + start);
        }
        const double gain = static_cast<double>(std::min({i, frames - i, ramp})) / static_cast<double>(ramp);
        x[silent + i] = static_cast<float>(v * gain);
    }
    return x;
}

// The chords, on C4 (and A minor for the other side).
inline const std::vector<double> majorTriad = {261.63, 329.63, 392.0};
inline const std::vector<double> minorTriad = {220.0, 261.63, 329.63};
inline const std::vector<double> minorSeventh = {261.63, 311.13, 392.0, 466.16};

// A sample of the family: interleaved frames, the partials of each channel, where its steady part
// lies (seconds of the sample) and its level there.
struct Sample
{
    std::string name;
    int channels = 1;
    Signal frames;
    std::vector<double> partials[2];
    double bodyFrom = 0.0, bodyTo = 0.0;

    Signal channel(int c) const
    {
        Signal x(frames.size() / static_cast<size_t>(channels));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = frames[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
        return x;
    }
};

constexpr double toneSeconds = 1.5;
// The steady part: from 0.2 s into the tone to 0.2 s before its end.
constexpr double bodyMargin = 0.2;

// How a stereo sample's right side stands to its left.
enum class Placement
{
    mono,
    centred,
    panned,  // right = 0.6 x left
    delayed, // right = left 0.5 ms later
};

inline const char* placementName(Placement p)
{
    switch (p)
    {
    case Placement::mono:
        return "mono";
    case Placement::centred:
        return "centred";
    case Placement::panned:
        return "panned";
    case Placement::delayed:
        return "right 0.5 ms late";
    }
    return "";
}

inline Sample chord(const std::string& name, const std::vector<double>& hz, double level, double sampleRate,
                    Placement placement = Placement::mono, double leadIn = 0.0, double phase = 0.0)
{
    Sample s;
    s.name = name + " " + placementName(placement);
    const Signal x = tones(hz, std::vector<double>(hz.size(), level), toneSeconds, sampleRate, leadIn, phase);
    s.bodyFrom = leadIn + bodyMargin;
    s.bodyTo = leadIn + toneSeconds - bodyMargin;
    s.partials[0] = hz;
    if (placement == Placement::mono)
    {
        s.frames = x;
        return s;
    }
    s.channels = 2;
    s.partials[1] = hz;
    const auto late = static_cast<size_t>(std::lround(0.0005 * sampleRate));
    for (size_t i = 0; i < x.size(); ++i)
    {
        float right = x[i];
        if (placement == Placement::panned)
            right = 0.6f * x[i];
        else if (placement == Placement::delayed)
            right = i >= late ? x[i - late] : 0.0f;
        s.frames.push_back(x[i]);
        s.frames.push_back(right);
    }
    return s;
}

// Other notes on each side: C major on the left, A minor on the right.
inline Sample twoChords(double sampleRate)
{
    Sample s;
    s.name = "C major left, A minor right";
    s.channels = 2;
    const Signal left = tones(majorTriad, {0.25, 0.25, 0.25}, toneSeconds, sampleRate);
    const Signal right = tones(minorTriad, {0.2, 0.2, 0.2}, toneSeconds, sampleRate);
    for (size_t i = 0; i < left.size(); ++i)
    {
        s.frames.push_back(left[i]);
        s.frames.push_back(right[i]);
    }
    s.partials[0] = majorTriad;
    s.partials[1] = minorTriad;
    s.bodyFrom = bodyMargin;
    s.bodyTo = toneSeconds - bodyMargin;
    return s;
}

// The minor seventh's variants: five lead-ins (none, and four that put the tone at other places
// against the hops) at two levels, each with its own starting phases.
constexpr int seventhVariants = 10;
inline Sample seventhVariant(int v, double sampleRate, Placement placement = Placement::mono)
{
    static constexpr double leadIns[5] = {0.0, 0.0031, 0.0117, 0.0203, 0.0371};
    const double level = v < 5 ? 0.2 : 0.02;
    Sample s = chord("minor seventh", minorSeventh, level, sampleRate, placement, leadIns[v % 5], 0.37 * v);
    s.name += " lead-in " + std::to_string(static_cast<int>(leadIns[v % 5] * 10000.0) / 10.0).substr(0, 4) +
              " ms level " + (v < 5 ? "-14 dB" : "-34 dB");
    return s;
}

// What a listener hears of one channel of a stretched render.
struct Heard
{
    double line = 0.0;   // dB of the strongest partial, worst 100 ms
    double away = 0.0;   // dB of the whole
    double level = 0.0;  // dB against the sample's steady level
    double wobble = 0.0; // dB between the loudest and the quietest 100 ms of the body
};

// A channel of a render of `sample` at `speed` (the output of a stretch whose first frame is the
// sample's first), measured over the sample's steady part where the speed puts it.
inline Heard hear(const Sample& sample, int c, const Signal& out, double speed, double sampleRate)
{
    Heard h;
    const Signal in = sample.channel(c);
    const auto from = static_cast<size_t>(sample.bodyFrom / speed * sampleRate);
    const auto to = std::min(out.size(), static_cast<size_t>(sample.bodyTo / speed * sampleRate));
    if (to <= from)
    {
        h.line = h.away = h.level = 1e9;
        return h;
    }
    h.line = strongestLineBetweenPartials(out, from, to, sample.partials[c], sampleRate);
    h.away = energyAwayFromPartials(out, from, to - from, sample.partials[c], sampleRate);
    const double reference = rms(in, static_cast<size_t>(sample.bodyFrom * sampleRate),
                                 static_cast<size_t>(sample.bodyTo * sampleRate));
    h.level = dB(rms(out, from, to) / reference);
    const auto window = static_cast<size_t>(0.1 * sampleRate);
    double loudest = -1e9, quietest = 1e9;
    for (size_t at = from; at + window <= to; at += window)
    {
        const double l = dB(rms(out, at, at + window) / reference);
        loudest = std::max(loudest, l);
        quietest = std::min(quietest, l);
    }
    h.wobble = loudest >= quietest ? loudest - quietest : 0.0;
    return h;
}
} // namespace StretchFamily
