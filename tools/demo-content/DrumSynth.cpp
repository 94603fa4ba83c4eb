#include "DrumSynth.h"

#include "Kits.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace democontent
{
namespace
{
const KitDesign* const kits[kitCount] = {&analogKit, &acousticKit, &electroKit, &lofiKit, &industrialKit};

struct Format
{
    const char* name;
    const char* stem;
    int rate, channels, bits;
    bool lossless;
};

// Index = key - 36, the same in every kit. Formats are mixed on purpose so that every reader
// path is exercised: 44.1 and 48 kHz, mono and stereo, 16 and 24 bit, lossless and plain.
constexpr Format formats[soundsPerKit] = {
    {"bass drum 1", "Bass Drum 1", 44100, 1, 16, true},
    {"bass drum 2", "Bass Drum 2", 48000, 1, 24, false},
    {"snare 1", "Snare 1", 44100, 1, 16, false},
    {"snare 2", "Snare 2", 48000, 2, 24, true},
    {"snare 3", "Snare 3", 44100, 1, 24, true},
    {"tom low", "Tom Low", 48000, 1, 16, true},
    {"hihat 1", "Hihat 1", 44100, 1, 16, true},
    {"tom mid", "Tom Mid", 44100, 1, 24, false},
    {"hihat 2", "Hihat 2", 48000, 1, 24, false},
    {"tom high", "Tom High", 48000, 1, 16, false},
    {"hihat 3", "Hihat 3", 44100, 2, 16, false},
    {"bass", "Bass", 44100, 1, 24, true},
    {"fx", "Fx", 48000, 1, 16, true},
    {"cymbal 1", "Cymbal 1", 48000, 2, 16, true},
    {"cymbal 2", "Cymbal 2", 44100, 2, 16, false},
    {"cymbal 3", "Cymbal 3", 48000, 2, 16, true},
};

// What every sound gets after its synthesis: a 10 Hz high-pass takes out the offset that
// asymmetric shaping leaves, the last quarter fades out along a half cosine (a sound never
// ends in a cut, however long its own decay), and the last 5 ms are silence-bound for sure.
void finish(std::vector<double>& x, double rate)
{
    const double c = 1.0 - std::exp(-2.0 * std::numbers::pi * 10.0 / rate);
    double low = 0.0;
    for (double& v : x)
    {
        low += c * (v - low);
        v -= low;
    }
    const size_t n = x.size();
    const size_t fade = n / 4;
    for (size_t i = 0; i < fade; ++i)
    {
        const double g =
            std::sin(0.5 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(fade));
        x[n - 1 - i] *= g * g;
    }
    const size_t last = std::min(n, static_cast<size_t>(rate / 200.0));
    for (size_t i = 0; i < last; ++i)
        x[n - 1 - i] *= static_cast<double>(i) / static_cast<double>(last);
}
} // namespace

const std::vector<std::string>& kitNames()
{
    static const std::vector<std::string> names = []
    {
        std::vector<std::string> n;
        for (const KitDesign* k : kits)
            n.emplace_back(k->name);
        return n;
    }();
    return names;
}

std::vector<DrumSound> synthesiseKit(int kitIndex)
{
    const KitDesign& design = *kits[std::clamp(kitIndex, 0, kitCount - 1)];
    std::vector<DrumSound> kit;
    for (int i = 0; i < soundsPerKit; ++i)
    {
        const Format& s = formats[i];
        DrumSound d;
        d.name = s.name;
        d.fileStem = std::string(design.name) + " " + s.stem;
        d.key = 36 + i;
        d.kit = kitIndex;
        d.sampleRate = s.rate;
        d.channels = s.channels;
        d.bits = s.bits;
        d.lossless = s.lossless;
        const size_t frames = static_cast<size_t>(design.seconds[i] * s.rate);
        d.frames.assign(frames * static_cast<size_t>(s.channels), 0.0);
        std::vector<double> channel;
        for (int ch = 0; ch < s.channels; ++ch)
        {
            channel.assign(frames, 0.0);
            SoundChannel out{static_cast<double>(s.rate), ch,
                             0x9E3779B9u * static_cast<uint32_t>(i + 1) + 7919u * static_cast<uint32_t>(ch) +
                                 104729u * static_cast<uint32_t>(kitIndex),
                             channel};
            design.render(i, out);
            finish(channel, s.rate);
            for (size_t f = 0; f < frames; ++f)
                d.frames[f * static_cast<size_t>(s.channels) + static_cast<size_t>(ch)] = channel[f];
        }
        // Every sound peaks at -1 dBFS.
        double peak = 0.0;
        for (double x : d.frames)
            peak = std::max(peak, std::fabs(x));
        if (peak > 0.0)
            for (double& x : d.frames)
                x *= 0.891 / peak;
        kit.push_back(std::move(d));
    }
    return kit;
}
} // namespace democontent
