// Feeds arbitrary bytes as the "Waves" words of a wavetable (32-bit little-endian, in order, as the
// instrument text delivers them), builds its tables when it joins an instrument, edits and
// rebuilds it, and plays it through the wavetable and FM oscillators: nothing may read or write
// outside a table, and every output sample must be a finite number.
#include "FuzzSeeds.h"

#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "filters/FilterFMOsc.h"
#include "filters/FilterWavetableOsc.h"
#include "filters/Wavetable.h"
#include "state/Log.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class FuzzVoice : public VoiceInfo
{
public:
    Context* ctx = nullptr;
    float pitch = 0.0f;
    float* getPitch(bool) override { return &pitch; }
    intptr_t getInfo(int kind) const override
    {
        switch (kind)
        {
        case InfoContext:
            return reinterpret_cast<intptr_t>(ctx);
        case InfoKey:
            return 60;
        case InfoVelocity:
            return 100;
        default:
            return 0;
        }
    }
    void* getMemoryBuffer(int) override { return nullptr; }
    void setModSource(int, float) override {}
};

std::string words(const std::vector<int32_t>& w)
{
    std::string s;
    for (int32_t v : w)
        for (int i = 0; i < 4; ++i)
            s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
    return s;
}

int32_t pack(int a, int b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                                static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16);
}

// A table of n harmonics and m waves, wave w holding 1/k harmonics with a phase that turns with w.
std::vector<int32_t> table(int n, int m)
{
    std::vector<int32_t> w{n, m};
    for (int wave = 0; wave < m; ++wave)
        for (int k = 1; k <= n; ++k)
        {
            const double phase = 6.283185307 * wave * k / (7.0 * m);
            w.push_back(pack(static_cast<int>(12000.0 / k * std::cos(phase)),
                             k == n ? 300 * wave : static_cast<int>(12000.0 / k * std::sin(phase))));
        }
    return w;
}

void check(const float* x, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(x[i]))
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setLogSink([](const char*) {});
    std::vector<int32_t> defaults;
    {
        Wavetable w(nullptr);
        w.update(-1);
        defaults.assign(w.words(), w.words() + w.wordCount());
    }
    std::vector<int32_t> shortData{32, 4, 100, 200};
    std::vector<int32_t> badHarmonics = table(32, 2);
    badHarmonics[0] = 48;
    fuzzseeds::seedEmptyCorpusFolders(*argc, *argv,
                                      {words(defaults), words(table(1, 1)), words(table(2, 3)),
                                       words(table(64, 2)), words(table(128, 1)), words(shortData),
                                       words(badHarmonics), words({32, 0}), words({-16, 2, 5, 6})});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Instrument instrument(nullptr);
    auto* group = new Group(&instrument);
    ParamValue insertGroup{group, 0};
    instrument.setParameter(Instrument::RowGroups, insertGroup);

    auto* wavetable = new Wavetable(&instrument);
    for (size_t i = 0; i + 4 <= size; i += 4)
    {
        int32_t word = 0;
        std::memcpy(&word, data + i, 4);
        wavetable->setInt(Wavetable::RowWaves, word, static_cast<int>(i / 4));
    }
    // Arrays sized for very many waves take long to build and exercise nothing new.
    if (wavetable->wordCount() > 65536)
    {
        delete wavetable;
        return 0;
    }
    // Joining the instrument builds the tables.
    ParamValue insertTable{wavetable, 0};
    instrument.setParameter(Instrument::RowWavetables, insertTable);

    Context context;
    context.setSampleRate(size % 3 == 0 ? 96000.0f : 44100.0f);
    auto* oscillator = new FilterWavetableOsc(group);
    auto* fm = new FilterFMOsc(group);
    ParamValue insertOsc{oscillator, 0}, insertFm{fm, 1};
    group->setParameter(Group::RowFilters, insertOsc);
    group->setParameter(Group::RowFilters, insertFm);
    oscillator->setInt(FilterWavetableOsc::RowSmooth, 1);
    fm->setInt(FilterFMOsc::RowWavetable, 0);
    fm->setInt(FilterFMOsc::RowOp1Wave, size > 0 ? data[0] : 1);
    fm->setDouble(FilterFMOsc::RowOp2Level, 0.7);
    oscillator->initAudio(&context, 1);
    fm->initAudio(&context, 1);

    FuzzVoice voice;
    voice.ctx = &context;
    FilterState states[2];
    oscillator->init(&states[0], &voice, context.invSampleRate);
    fm->init(&states[1], &voice, context.invSampleRate);
    float left[64], right[64];
    float* channels[2] = {left, right};
    for (int block = 0; block < 40; ++block)
    {
        // Sweep pitch and wave, and rebuild part way as an editor would.
        voice.pitch = static_cast<float>(block % 10) - 4.0f;
        oscillator->setDouble(FilterWavetableOsc::RowWave, (block % 7) / 5.0 - 0.2);
        if (block == 20)
        {
            // Small tables only: a resize of thousands of waves says nothing new and is slow.
            int harmonics = 0;
            const int waves = wavetable->getNumSpectra(harmonics);
            wavetable->presetSpectra(0, 3, Wavetable::PresetMorph);
            if (waves <= 16)
                wavetable->resizeSpectra(harmonics < 64 ? 64 : 32);
            wavetable->update(-1);
        }
        std::memset(left, 0, sizeof left);
        std::memset(right, 0, sizeof right);
        int count = 2;
        oscillator->render(&states[0], channels, 64, count);
        fm->render(&states[1], channels, 64, count);
        check(left, 64);
        check(right, 64);
        context.sampleClock += 64;
    }
    return 0;
}
