// Feeds arbitrary text to the reader of `vombrix pack`'s manifests. A refusal is one line and
// leaves the manifest given as it was; whatever is read keeps the rules the reader promises, and
// written back as a manifest reads again to the same thing.
#include "FuzzSeeds.h"
#include "PackManifest.h"
#include "state/StringUtils.h"

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace
{
std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

std::string written(const PackManifest& m)
{
    nlohmann::json j = {{"uuid", m.uuid},
                        {"version", {{"major", m.major}, {"minor", m.minor}, {"patch", m.patch}}},
                        {"sample_starts_msec", m.sampleStartsMsec},
                        {"instruments", nlohmann::json::array()},
                        {"samples", nlohmann::json::array()}};
    for (const auto& i : m.instruments)
        j["instruments"].push_back({{"name", i.name}, {"file", i.file}});
    for (const auto& s : m.samples)
    {
        nlohmann::json entry = {{"name", s.name},
                                {"file", s.file},
                                {"compression", s.lossless ? "lossless" : "plain"},
                                {"overview_points", s.overviewPoints}};
        if (!s.lossless)
            entry["start_frames"] = s.startFrames;
        j["samples"].push_back(std::move(entry));
    }
    return j.dump();
}

bool same(const PackManifest& a, const PackManifest& b)
{
    if (a.uuid != b.uuid || a.major != b.major || a.minor != b.minor || a.patch != b.patch ||
        a.sampleStartsMsec != b.sampleStartsMsec || a.instruments.size() != b.instruments.size() ||
        a.samples.size() != b.samples.size())
        return false;
    for (size_t i = 0; i < a.instruments.size(); ++i)
        if (a.instruments[i].name != b.instruments[i].name || a.instruments[i].file != b.instruments[i].file)
            return false;
    for (size_t i = 0; i < a.samples.size(); ++i)
    {
        const auto &x = a.samples[i], &y = b.samples[i];
        if (x.name != y.name || x.file != y.file || x.lossless != y.lossless ||
            x.startFrames != y.startFrames || x.overviewPoints != y.overviewPoints)
            return false;
    }
    return true;
}
} // namespace

// Nesting just within the bound and just past it, and far past it, which the parser would
// otherwise build a node for at every bracket.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const std::string kit = R"({"instruments": [{"name": "Kit", "file": "kit.txt"}], "x": )";
    const int within = PackManifest::deepestNesting - 1;
    fuzzseeds::addGeneratedSeeds(*argc, *argv,
                                 {kit + repeated("[", within) + repeated("]", within) + "}",
                                  kit + repeated("{\"a\":", within) + "0" + repeated("}", within) + "}",
                                  kit + repeated("[", within + 1) + repeated("]", within + 1) + "}",
                                  repeated("[", 4000)});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    PackManifest manifest;
    manifest.uuid = "untouched";
    manifest.samples.push_back({"kept", "kept.wav", true, 0, 7});
    std::string error;
    if (!PackManifest::parse(text, manifest, error))
    {
        // One line that says why, and the manifest as it was.
        if (error.empty() || error.find('\n') != std::string::npos || manifest.uuid != "untouched" ||
            manifest.samples.size() != 1 || manifest.samples[0].name != "kept" ||
            !manifest.instruments.empty())
            std::abort();
        return 0;
    }
    if (!error.empty() || manifest.uuid.empty())
        std::abort();
    for (size_t i = 0; i < manifest.samples.size(); ++i)
    {
        const auto& s = manifest.samples[i];
        if ((s.lossless && s.startFrames != 0) || s.overviewPoints > 4095)
            std::abort();
        for (size_t k = 0; k < i; ++k)
            if (StringUtils::samePath(manifest.samples[k].name.c_str(), s.name.c_str(), false))
                std::abort();
    }
    PackManifest again;
    if (!PackManifest::parse(written(manifest), again, error) || !same(manifest, again))
        std::abort();
    return 0;
}
