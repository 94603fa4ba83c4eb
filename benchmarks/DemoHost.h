// The demo beat through the engine facade as a host drives it offline, for the benchmarks that
// render it: the content and its first instrument at 48 kHz, the song's events read at its tempo,
// and 512-frame host blocks with their transport, cut at each MIDI event and rendered in the
// engine's spans.
#pragma once

#include "../tests/demo/DemoFiles.h"

#include "VEPub.h"
#include "state/Log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace demohost
{
using VombrixEngine::VEPub;

constexpr double rate = 48000.0;
constexpr int hostBlock = 512;

inline void quiet(const char*) {}

struct Event
{
    int64_t frame;
    uint8_t bytes[3];
};

class DemoHost
{
public:
    bool open()
    {
        setLogSink(quiet);
        if (!pub.initialiseFromBlobFile((demofiles::dir() / "demo.blob").string()))
            return false;
        const auto names = pub.getInstrumentNames();
        if (names.empty() || !pub.loadInstrument(names.front()))
            return false;
        pub.startStreamingSampleData(true);
        pub.setSampleRate(static_cast<float>(rate));
        pub.startStreamingSampleData(true);
        outs[0] = left;
        outs[1] = right;
        const int counts[] = {2, 0};
        pub.setAudioOutputBuffers(outs, counts);
        pub.startAudio();
        return true;
    }

    bool readSong()
    {
        const demofiles::Smf smf = demofiles::parseSmf(demofiles::read(demofiles::dir() / "demo.mid"));
        if (!smf.wellFormed || smf.division <= 0)
            return false;
        tempo = smf.tempo > 0 ? 60e6 / smf.tempo : 120.0;
        const double framesPerTick = rate * 60.0 / tempo / smf.division;
        for (const auto& e : smf.events)
            events.push_back({std::llround(e.tick * framesPerTick),
                              {static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1),
                               static_cast<uint8_t>(e.data2)}});
        frames = (events.empty() ? 0 : events.back().frame) + static_cast<int64_t>(rate);
        return true;
    }

    // One host block: transport, then the block cut at its events and rendered in spans.
    // With measure set, returns the block's peak level; with timeSpans set, keeps the longest
    // span's render call in longestSpan.
    float hostBlockAt(int64_t start, size_t& next, bool measure, bool timeSpans = false)
    {
        VEPub::TransportInfo t;
        t.tempo = tempo;
        t.playing = true;
        t.songPosition = start * tempo / (60.0 * rate);
        t.barStart = std::floor(t.songPosition / 4.0) * 4.0;
        pub.setOfflineRenderingMode(true);
        pub.syncToHostTransport(t);
        const int64_t end = start + hostBlock;
        int64_t from = start;
        float level = 0.0f;
        while (from < end)
        {
            const int64_t until = next < events.size() ? std::min(events[next].frame, end) : end;
            while (from < until)
            {
                const int n = static_cast<int>(std::min<int64_t>(pub.getMaxBlockSize(), until - from));
                if (measure)
                {
                    std::fill(left, left + n, 0.0f);
                    std::fill(right, right + n, 0.0f);
                }
                const auto t0 =
                    timeSpans ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
                pub.renderVoices(0, n);
                pub.renderEffects(n);
                if (timeSpans)
                    longestSpan = std::max(longestSpan, std::chrono::duration<double, std::milli>(
                                                            std::chrono::steady_clock::now() - t0)
                                                            .count());
                for (int i = 0; measure && i < n; ++i)
                    level = std::max({level, std::abs(left[i]), std::abs(right[i])});
                from += n;
            }
            while (next < events.size() && events[next].frame <= from && from < end)
                pub.receiveMidi(events[next++].bytes, 0.0f);
        }
        return level;
    }

    void stop()
    {
        VEPub::TransportInfo t;
        t.tempo = tempo;
        t.playing = false;
        pub.syncToHostTransport(t);
    }

    VEPub pub;
    // The longest render call (one span's voices and effects) of the blocks rendered with
    // timeSpans, in ms.
    double longestSpan = 0.0;
    std::vector<Event> events;
    double tempo = 120.0;
    int64_t frames = 0;
    float left[64] = {};
    float right[64] = {};
    float* outs[2] = {};
};

} // namespace demohost
