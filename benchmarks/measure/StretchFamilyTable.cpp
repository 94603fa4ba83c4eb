// Measures the time stretch over its tonal family (tests/support/StretchFamily.h): every sample of
// the family at every rate and speed asked for, one line per channel, tab-separated:
//   set  sample  rate  speed  channel  line  away  level  wobble
// (dB: the strongest false line in the worst 100 ms, the energy away from the partials, the
// channel's level against the sample's and its wobble over 100 ms windows). It drives the phase
// vocoder directly, as the voice does, and builds against this tree's vocoder and against earlier
// ones (their window was fixed and the record held its own buffers), so that builds can be
// compared line by line.
//
// The sets: stereo (a major triad centred, panned and late, and other notes on each side),
// seventh (the minor seventh's variants), triad (a major triad), seventh-stereo (each seventh
// variant centred, panned and late), minor (an A minor triad mono, centred and late; its A and C
// lie two bins apart at 44.1 and 48 kHz).
//
//   stretch-family-table [--sets stereo,seventh,triad,seventh-stereo,minor] [--rates 22050,48000]
//                        [--speeds 0.5,2] [--jobs N]
#include "filters/Filter.h"
#include "filters/PhaseVoc.h"
#include "support/StretchFamily.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace StretchFamily;

struct ArrayInput : PhaseVocInput
{
    const Signal* x = nullptr;
    int channels = 1;
    size_t at = 0;
    void phaseVocInput(float* buffer, int& frames) override
    {
        const size_t total = x->size() / static_cast<size_t>(channels);
        const auto want = static_cast<size_t>(frames);
        size_t got = 0;
        for (; got < want && at < total; ++got, ++at)
            for (int c = 0; c < channels; ++c)
                buffer[got * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                    (*x)[at * static_cast<size_t>(channels) + static_cast<size_t>(c)];
        std::fill(buffer + got * static_cast<size_t>(channels), buffer + want * static_cast<size_t>(channels),
                  0.0f);
        frames = static_cast<int>(got);
    }
};

template <class Voc> void runVocoder(Voc& v, ArrayInput& input, double speed, size_t most, Signal& out)
{
    v.speed = static_cast<float>(speed);
    v.init(&input, input.channels);
    while (out.size() < most)
    {
        int count = 0;
        const float* p = nullptr;
        if constexpr (requires(Voc & w, int& c) { w.renderStereo(c); })
            p = input.channels == 2 ? v.renderStereo(count) : v.render(count);
        else
            p = v.render(count);
        if (count == 0)
            break;
        out.insert(out.end(), p, p + count * input.channels);
    }
}

// The sample stretched, interleaved as it came.
template <class Voc = PhaseVoc, class Shared = PhaseVocShared>
Signal stretched(const Sample& s, double speed, double sampleRate)
{
    ArrayInput input;
    input.x = &s.frames;
    input.channels = s.channels;
    Signal out;
    const size_t most =
        static_cast<size_t>((static_cast<double>(s.frames.size()) / speed + 16.0 * 8192.0) * s.channels);
    if constexpr (requires { Voc::bytesFor(2048); })
    {
        Shared shared(Shared::frameSizeFor(static_cast<float>(sampleRate)));
        std::vector<unsigned char> memory(Voc::bytesFor(shared.frameSize));
        Voc* v = Voc::place(memory.data(), memory.size(), &shared);
        runVocoder(*v, input, speed, most, out);
    }
    else
    {
        auto shared = std::make_unique<Shared>();
        auto v = std::make_unique<Voc>();
        v->shared = shared.get();
        runVocoder(*v, input, speed, most, out);
    }
    return out;
}

std::vector<double> numbers(const char* list)
{
    std::vector<double> v;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        v.push_back(std::atof(item.c_str()));
    return v;
}

struct Job
{
    std::string set;
    Sample sample;
    double rate, speed;
    std::string result;
};
} // namespace

int main(int argc, char** argv)
{
    std::string sets = "stereo,seventh,triad";
    std::vector<double> rates = {22050, 32000, 44100, 48000, 96000};
    std::vector<double> speeds = {0.25, 0.5, 0.75, 0.9, 1, 1.1, 1.25, 1.5, 2, 3, 4};
    int jobs = 3;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--sets") == 0)
            sets = argv[i + 1];
        else if (std::strcmp(argv[i], "--rates") == 0)
            rates = numbers(argv[i + 1]);
        else if (std::strcmp(argv[i], "--speeds") == 0)
            speeds = numbers(argv[i + 1]);
        else if (std::strcmp(argv[i], "--jobs") == 0)
            jobs = std::max(1, std::atoi(argv[i + 1]));
    }
    auto wanted = [&](const char* set)
    { return ("," + sets + ",").find("," + std::string(set) + ",") != std::string::npos; };

    std::vector<Job> work;
    for (double rate : rates)
        for (double speed : speeds)
        {
            auto add = [&](const char* set, Sample s) {
                work.push_back({set, std::move(s), rate, speed, {}});
            };
            if (wanted("triad"))
                add("triad", chord("major triad", majorTriad, 0.2, rate));
            if (wanted("minor"))
                for (Placement p : {Placement::mono, Placement::centred, Placement::delayed})
                    add("minor", chord("minor triad", minorTriad, 0.2, rate, p));
            if (wanted("stereo"))
            {
                for (Placement p : {Placement::centred, Placement::panned, Placement::delayed})
                    add("stereo", chord("major triad", majorTriad, 0.2, rate, p));
                add("stereo", twoChords(rate));
            }
            if (wanted("seventh"))
                for (int v = 0; v < seventhVariants; ++v)
                    add("seventh", seventhVariant(v, rate));
            if (wanted("seventh-stereo"))
                for (int v = 0; v < seventhVariants; ++v)
                    for (Placement p : {Placement::centred, Placement::panned, Placement::delayed})
                        add("seventh-stereo", seventhVariant(v, rate, p));
        }

    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs; ++t)
        threads.emplace_back(
            [&]
            {
                for (size_t i; (i = next++) < work.size();)
                {
                    Job& j = work[i];
                    const Signal out = stretched(j.sample, j.speed, j.rate);
                    for (int c = 0; c < j.sample.channels; ++c)
                    {
                        Signal ch(out.size() / static_cast<size_t>(j.sample.channels));
                        for (size_t n = 0; n < ch.size(); ++n)
                            ch[n] = out[n * static_cast<size_t>(j.sample.channels) + static_cast<size_t>(c)];
                        const Heard h = hear(j.sample, c, ch, j.speed, j.rate);
                        char line[512];
                        std::snprintf(line, sizeof line, "%s\t%s\t%.0f\t%g\t%s\t%.1f\t%.1f\t%.2f\t%.2f\n",
                                      j.set.c_str(), j.sample.name.c_str(), j.rate, j.speed,
                                      j.sample.channels == 1 ? "mono" : (c == 0 ? "left" : "right"), h.line,
                                      h.away, h.level, h.wobble);
                        j.result += line;
                    }
                }
            });
    for (auto& t : threads)
        t.join();
    for (const Job& j : work)
        std::fputs(j.result.c_str(), stdout);
    return 0;
}
