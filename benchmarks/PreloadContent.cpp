// Time from opening a content file of 100 MB of samples to its preload being done, for a first
// engine instance and for a second one over the same content, which shares the first one's
// preload: its counters show the heap it added and the bytes it read.

#include "DiskStreamServer.h"
#include "SharedPreload.h"
#include "StreamedSample.h"
#include "VEBlobFileReader.h"
#include "VEContentManager.h"
#include "VEContentWriter.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "platform/BlobAccessAdapter.h"
#include "platform/ContentAdapter.h"
#include "state/Log.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace VombrixEngine;

namespace
{
constexpr int sampleCount = 100;
constexpr int framesPerSample = 262144; // stereo 16-bit: 1 MB each

// A decaying tone with a little noise per sample, so the lossless coder has real work.
std::string drumData(int index)
{
    std::string bytes(static_cast<size_t>(framesPerSample) * 4, '\0');
    uint32_t seed = 17u + static_cast<uint32_t>(index);
    for (int f = 0; f < framesPerSample; ++f)
        for (int c = 0; c < 2; ++c)
        {
            seed = seed * 1664525u + 1013904223u;
            const double tone = std::sin(f * (0.01 + index * 0.0003) + c) * std::exp(-f / 60000.0);
            const double hiss = static_cast<int32_t>(seed) / 2147483648.0 * 0.002;
            const auto v = static_cast<int16_t>(26000.0 * (tone + hiss));
            const size_t at = (static_cast<size_t>(f) * 2 + static_cast<size_t>(c)) * 2;
            bytes[at] = static_cast<char>(v & 0xFF);
            bytes[at + 1] = static_cast<char>((v >> 8) & 0xFF);
        }
    return bytes;
}

// The generated content files, made once per run in a folder of the run's own (no other run or
// user can hold its name) and removed at exit.
struct ContentFiles
{
    std::string folder, plain, lossless;
    ContentFiles()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vombrix-bench-preload-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::fprintf(stderr, "cannot make a folder for the benchmark content in %s\n", pattern.c_str());
        folder = pattern;
        plain = folder + "/plain.blob";
        lossless = folder + "/lossless.blob";
        for (bool packed : {false, true})
        {
            ContentDescription d;
            d.uuid = packed ? "4b6e9f10-2c3d-4e5f-8a7b-9c0d1e2f3a4b" : "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
            d.instruments = {{"Kit", "{\"Module\":\"Instrument\"}"}};
            for (int i = 0; i < sampleCount; ++i)
            {
                ContentSample s;
                s.name = "drum" + std::to_string(i);
                s.channels = 2;
                s.format = 16;
                s.frames = framesPerSample;
                s.data = drumData(i);
                s.lossless = packed;
                s.startFrames = packed ? 0 : 22050;
                d.samples.push_back(std::move(s));
            }
            std::string error;
            if (!VEContentWriter::writeFile(d, packed ? lossless : plain, error))
                std::fprintf(stderr, "cannot write the benchmark content: %s\n", error.c_str());
        }
    }
    ~ContentFiles()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const ContentFiles& files()
{
    static ContentFiles f;
    return f;
}

// One engine instance's loading side over a content file: opened, sample headers from the
// index, every sample held whole, preloads queued.
struct Instance
{
    VEBlobFileReader file;
    BlobAccessAdapter blobAdapter{&file};
    VEContentManager manager;
    ContentAdapter adapter{&manager};
    std::unique_ptr<SamplePool> pool;
    std::vector<std::unique_ptr<SampleRef>> held;

    explicit Instance(const std::string& path)
    {
        file.setPath(path);
        manager.setBlobAccessAdapter(&blobAdapter);
        pool = std::make_unique<SamplePool>(new DiskStreamServer(&adapter));
        pool->setSampleFactory(&new_Sample);
        PreloadSharing_AttachInstance(&adapter);
        std::vector<BlobSampleIndex> index;
        adapter.getSampleIndex(index);
        for (size_t n = 0; n < index.size(); ++n)
        {
            held.push_back(std::make_unique<SampleRef>());
            auto* s = dynamic_cast<StreamedSample*>(pool->get(index[n].nameText().c_str(), *held.back()));
            s->fillFromIndex(index[n], static_cast<int32_t>(n), &adapter);
        }
        pool->updatePreload();
    }
    ~Instance()
    {
        held.clear();
        pool.reset();
        PreloadSharing_DetachInstance(&adapter);
    }
    void waitForPreload() const
    {
        while (pool->loading())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// The stream thread logs every region it loads and releases; not what is measured here.
void quietLog()
{
    setLogSink([](const char*) {});
}

void firstInstance(benchmark::State& state)
{
    quietLog();
    const std::string& path = state.range(0) != 0 ? files().lossless : files().plain;
    for (auto _ : state)
    {
        auto instance = std::make_unique<Instance>(path);
        instance->waitForPreload();
        state.PauseTiming();
        instance.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(sampleCount) * framesPerSample * 4);
}

void secondInstance(benchmark::State& state)
{
    quietLog();
    const std::string& path = state.range(0) != 0 ? files().lossless : files().plain;
    Instance first(path);
    first.waitForPreload();
    double addedHeap = 0.0;
    for (auto _ : state)
    {
        const size_t before = mallinfo2().uordblks;
        auto second = std::make_unique<Instance>(path);
        second->waitForPreload();
        state.PauseTiming();
        addedHeap = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(before);
        second.reset();
        state.ResumeTiming();
    }
    state.counters["added_heap_MB"] = addedHeap / (1024.0 * 1024.0);
    state.counters["shared_MB"] =
        static_cast<double>(sharedPreload.bytesHeld(first.manager.getContentSetUUID())) / (1024.0 * 1024.0);
}
} // namespace

BENCHMARK(firstInstance)->Arg(0)->Arg(1)->ArgName("lossless")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(secondInstance)->Arg(0)->Arg(1)->ArgName("lossless")->Unit(benchmark::kMillisecond)->UseRealTime();
