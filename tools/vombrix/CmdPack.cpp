// vombrix pack MANIFEST.json -o OUT
//
// Builds a content file from a manifest: a JSON object whose relative file names count from the
// manifest's folder.
//
//   {
//     "uuid": "0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f6",   optional; default derived from the manifest
//     "version": {"major": 1, "minor": 1, "patch": 0},  optional; default 1.1.0
//     "sample_starts_msec": 500,                         optional; default 0
//     "instruments": [ {"name": "Kit", "file": "kit.txt"} ],
//     "samples": [ {"name": "Kick.wav", "file": "kick.wav",
//                   "compression": "plain" | "lossless",   optional; default "plain"
//                   "start_frames": 22050,                 optional, plain only: frames in the start region
//                   "overview_points": 400} ]              optional; default 0 (no stored overview)
//   }
//
// Instruments keep the manifest's order (the first is the one the engine loads); sample files
// may be WAV, AIFF, AIFC or CAF in any format the engine reads.

#include "Command.h"
#include "OutputFile.h"

#include "VEContentWriter.h"
#include "state/EngineConfig.h"
#include "state/Log.h"
#include "state/StringUtils.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

using namespace VombrixEngine;

namespace
{
void quiet(const char*) {}
void toStandardError(const char* line)
{
    std::fputs(line, stderr);
}

// A stable UUID text from the manifest's bytes, so that the same manifest packs the same file.
std::string uuidFromText(const std::string& text)
{
    uint64_t a = 1469598103934665603ull, b = 0x84222325cbf29ce4ull;
    for (unsigned char c : text)
    {
        a = (a ^ c) * 1099511628211ull;
        b = (b ^ c) * 0x100000001b3ull + 0x9E3779B97F4A7C15ull;
    }
    char out[40];
    std::snprintf(out, sizeof out, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return out;
}

uint64_t optionalUnsigned(const nlohmann::json& j, const char* key, uint64_t fallback, uint64_t max)
{
    if (!j.contains(key))
        return fallback;
    const auto& v = j.at(key);
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<uint64_t>() > max)
        throw std::runtime_error(std::string("\"") + key + "\" must be an integer from 0 to " +
                                 std::to_string(max));
    return v.get<uint64_t>();
}

// `inputs` receives every file the manifest names, so that the output can be checked against
// them.
bool buildContent(const std::string& manifestPath, const std::string& manifestText,
                  ContentDescription& content, std::vector<std::string>& inputs, std::string& error)
{
    const std::filesystem::path base = std::filesystem::path(manifestPath).parent_path();
    auto resolve = [&base, &inputs](const std::string& file)
    {
        const std::filesystem::path p(file);
        inputs.push_back((p.is_absolute() ? p : base / p).string());
        return inputs.back();
    };
    try
    {
        const nlohmann::json m = nlohmann::json::parse(manifestText);
        if (!m.is_object())
            throw std::runtime_error("the manifest must be a JSON object");
        content.uuid = m.contains("uuid") ? m.at("uuid").get<std::string>() : uuidFromText(manifestText);
        if (m.contains("version"))
        {
            const auto& v = m.at("version");
            content.major = static_cast<uint8_t>(optionalUnsigned(v, "major", 1, 255));
            content.minor = static_cast<uint8_t>(optionalUnsigned(v, "minor", 1, 255));
            content.patch = static_cast<uint8_t>(optionalUnsigned(v, "patch", 0, 255));
        }
        content.sampleStartsMsec =
            static_cast<uint32_t>(optionalUnsigned(m, "sample_starts_msec", 0, UINT32_MAX));
        if (m.contains("instruments"))
            for (const auto& i : m.at("instruments"))
            {
                ContentInstrument instrument;
                instrument.name = i.at("name").get<std::string>();
                const std::string file = resolve(i.at("file").get<std::string>());
                std::string refusal;
                if (!InputFile::read(file, InputFile::Kind::instrumentText, instrument.text, refusal))
                    throw std::runtime_error("instrument \"" + instrument.name + "\": " + refusal);
                content.instruments.push_back(std::move(instrument));
            }
        if (m.contains("samples"))
            for (const auto& s : m.at("samples"))
            {
                ContentSample sample;
                const std::string name = s.at("name").get<std::string>();
                // Zones find their sample by name, ignoring case and the kind of slash: a second
                // sample of such a name could never be played.
                for (const ContentSample& earlier : content.samples)
                    if (StringUtils::samePath(earlier.name.c_str(), name.c_str(), false))
                        throw std::runtime_error("sample \"" + name +
                                                 "\" is listed twice (names match ignoring case)");
                const std::string file = resolve(s.at("file").get<std::string>());
                std::string bytes;
                if (!InputFile::read(file, InputFile::Kind::sample, bytes, error))
                    return false;
                if (!VEContentWriter::sampleFromBytes(std::move(bytes), file, name, sample, error))
                    return false;
                if (sample.channels > config::busChannels)
                    throw std::runtime_error(
                        "sample \"" + name + "\" has " + std::to_string(sample.channels) +
                        " channels; the engine plays at most " + std::to_string(config::busChannels));
                const std::string compression =
                    s.contains("compression") ? s.at("compression").get<std::string>() : "plain";
                if (compression != "plain" && compression != "lossless")
                    throw std::runtime_error("sample \"" + name +
                                             "\": compression must be \"plain\" or \"lossless\"");
                sample.lossless = compression == "lossless";
                sample.startFrames =
                    static_cast<uint32_t>(optionalUnsigned(s, "start_frames", 0, UINT32_MAX));
                if (sample.lossless && sample.startFrames != 0)
                    throw std::runtime_error("sample \"" + name +
                                             "\": start_frames applies to plain samples only");
                sample.overviewPoints =
                    static_cast<uint32_t>(optionalUnsigned(s, "overview_points", 0, 4095));
                content.samples.push_back(std::move(sample));
            }
    }
    catch (const std::exception& e)
    {
        if (error.empty())
            error = e.what();
        return false;
    }
    return true;
}

int runPack(const std::vector<std::string>& args)
{
    std::string manifest, out;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "-o")
        {
            if (i + 1 >= args.size())
                return fail("pack: -o needs a file name");
            out = args[++i];
        }
        else if (!args[i].empty() && args[i][0] == '-')
            return fail("pack: unknown option " + args[i]);
        else if (manifest.empty())
            manifest = args[i];
        else
            return fail("pack: only one manifest can be given");
    }
    if (manifest.empty() || out.empty())
        return fail("usage: vombrix pack MANIFEST.json -o OUT");
    std::string text;
    if (!readWholeFile(manifest, InputFile::Kind::manifest, text))
        return 1;
    ContentDescription content;
    std::vector<std::string> inputs{manifest};
    std::string error, bytes;
    // The reasons come back in error; the engine's own log lines would only repeat them.
    setLogSink(quiet);
    const bool ok =
        buildContent(manifest, text, content, inputs, error) && VEContentWriter::write(content, bytes, error);
    setLogSink(toStandardError);
    if (!ok)
        return fail(manifest + ": " + error);
    // The engine plays a content file's instruments: a file without any would load as nothing.
    if (content.instruments.empty())
        return fail(manifest + ": it lists no instrument; a content file needs at least one");
    for (const std::string& input : inputs)
        if (sameFile(out, input))
            return fail("pack: -o " + out + " is " +
                        (input == manifest ? "the manifest" : "an input, " + input) +
                        "; it would be overwritten");
    if (!writeFileReplacing(out, bytes, error))
        return fail(error);
    return 0;
}

const CommandRegistrar registrar(
    {"pack", "pack MANIFEST.json -o OUT      build a content file from instrument texts and samples",
     runPack});
} // namespace
