#pragma once

// Playing the demo content through the engine's facade as a host does (engine blocks, offline,
// 48 kHz stereo), and measuring what comes out in octave bands.

#include "VEPub.h"
#include "audio/FFT.h"
#include "demo/DemoFiles.h"
#include "state/Log.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace demofiles
{
inline void quietLog(const char*) {}

class DemoPlayer
{
public:
    static constexpr int rate = 48000;

    DemoPlayer()
    {
        setLogSink(quietLog);
        ok = pub.initialiseFromBlobFile((dir() / "demo.blob").string());
        const auto names = ok ? pub.getInstrumentNames() : std::vector<std::string>{};
        ok = ok && !names.empty() && pub.loadInstrument(names.front());
        if (!ok)
            return;
        pub.startStreamingSampleData(true);
        pub.setSampleRate(static_cast<float>(rate));
        pub.setAudioOutputBuffers(outs, counts);
        pub.startAudio();
        pub.setOfflineRenderingMode(true);
        render(256); // the controls' first callbacks run, the settings settle
        left.clear();
        right.clear();
    }
    ~DemoPlayer() { setLogSink(nullptr); }
    DemoPlayer(const DemoPlayer&) = delete;
    DemoPlayer& operator=(const DemoPlayer&) = delete;

    // Sets a parameter by its value in its own range (a menu's item index, a knob's units); its
    // ui_control callback runs in the next block.
    void set(const std::string& key, double value)
    {
        VombrixEngine::VEParameter* p = pub.getParamsByKey().at(key);
        const double span = p->getMaxValue() - p->getMinValue();
        p->setValue(static_cast<float>(span > 0.0 ? (value - p->getMinValue()) / span : 0.0));
    }
    void note(int key, int velocity = 110) { pub.receiveMidi(0x90, key, velocity, 0.0f); }
    void noteOff(int key) { pub.receiveMidi(0x80, key, 0, 0.0f); }
    // Renders `frames` more frames and keeps them.
    void render(int frames)
    {
        for (int done = 0; done < frames; done += 64)
        {
            const int n = std::min(64, frames - done);
            std::fill(l, l + 64, 0.0f);
            std::fill(r, r + 64, 0.0f);
            pub.renderVoices(0, n);
            pub.renderEffects(n);
            left.insert(left.end(), l, l + n);
            right.insert(right.end(), r, r + n);
        }
    }
    void clear()
    {
        left.clear();
        right.clear();
    }
    // The two channels' average.
    std::vector<float> mono() const
    {
        std::vector<float> m(left.size());
        for (size_t i = 0; i < m.size(); ++i)
            m[i] = 0.5f * (left[i] + right[i]);
        return m;
    }

    VombrixEngine::VEPub pub;
    bool ok = false;
    std::vector<float> left, right;

private:
    float l[64] = {}, r[64] = {};
    float* outs[2] = {l, r};
    const int counts[2] = {2, 0};
};

// Levels in decibels of the ten octave bands from 31.25 Hz to 16 kHz (each band's energy over
// the window [from, from + length) of x, sampled at `sampleRate`).
inline std::vector<double> octaveLevels(const std::vector<float>& x, double sampleRate, size_t from,
                                        size_t length)
{
    int size = 1;
    while (size < static_cast<int>(length))
        size *= 2;
    std::vector<float> data(static_cast<size_t>(size), 0.0f);
    // A Hann window keeps the leakage of loud highs out of the quiet low bands.
    for (size_t i = 0; i < length && from + i < x.size(); ++i)
        data[i] =
            x[from + i] * static_cast<float>(0.5 - 0.5 * std::cos(6.283185307179586 * (i + 0.5) / length));
    FFT fft(size);
    fft.realForward(data.data());
    std::vector<double> bands(10, 1e-20);
    for (int k = 1; k < size / 2; ++k)
    {
        const double hz = k * sampleRate / size;
        const int band = static_cast<int>(std::floor(std::log2(hz / 31.25)));
        if (band >= 0 && band < 10)
            bands[static_cast<size_t>(band)] += static_cast<double>(data[2 * k]) * data[2 * k] +
                                                static_cast<double>(data[2 * k + 1]) * data[2 * k + 1];
    }
    for (double& b : bands)
        b = 10.0 * std::log10(b);
    return bands;
}

// What a sound is like, as twenty numbers: its octave levels in its first 40 ms and in the
// 260 ms after, each set less its mean, so that the shape of the spectrum counts and not how
// loud the sound is, nor how fast an envelope over it dies (the engine's envelopes differ from
// the sample's own decay). A band more than 60 dB below the loudest counts as 60 dB below.
inline std::vector<double> soundShape(const std::vector<float>& x, double sampleRate, size_t onset = 0)
{
    const size_t attack = static_cast<size_t>(0.04 * sampleRate),
                 body = static_cast<size_t>(0.26 * sampleRate);
    std::vector<double> shape;
    for (auto levels :
         {octaveLevels(x, sampleRate, onset, attack), octaveLevels(x, sampleRate, onset + attack, body)})
    {
        const double floor = *std::max_element(levels.begin(), levels.end()) - 60.0;
        double mean = 0.0;
        for (double& v : levels)
            mean += (v = std::max(v, floor)) / static_cast<double>(levels.size());
        for (double v : levels)
            shape.push_back(v - mean);
    }
    return shape;
}

// How far apart two sounds are: the mean difference of their shapes, in decibels.
inline double shapeDistance(const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += std::fabs(a[i] - b[i]);
    return sum / static_cast<double>(std::max<size_t>(1, std::min(a.size(), b.size())));
}

// RMS level in decibels of x over [from, to).
inline double levelDb(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from; i < to && i < x.size(); ++i, ++n)
        sum += static_cast<double>(x[i]) * x[i];
    return n > 0 ? 10.0 * std::log10(sum / static_cast<double>(n) + 1e-24) : -240.0;
}
} // namespace demofiles
