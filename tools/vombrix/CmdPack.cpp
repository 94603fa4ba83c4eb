// vombrix pack MANIFEST.json -o OUT
//
// Builds a content file from a manifest (PackManifest.h): a JSON object that names instrument
// texts and sample files, whose relative file names count from the manifest's folder.
// Instruments keep the manifest's order (the first is the one the engine loads); sample files
// may be WAV, AIFF, AIFC or CAF in any format the engine reads.

#include "Command.h"
#include "OutputFile.h"
#include "PackManifest.h"

#include "VEContentWriter.h"
#include "state/EngineConfig.h"
#include "state/Log.h"

#include <cstdio>
#include <filesystem>

using namespace VombrixEngine;

namespace
{
void quiet(const char*) {}
void toStandardError(const char* line)
{
    std::fputs(line, stderr);
}

// Reads the files a manifest names into the content. `inputs` receives every one of them, so
// that the output can be checked against them.
bool buildContent(const std::string& manifestPath, const PackManifest& manifest, ContentDescription& content,
                  std::vector<std::string>& inputs, std::string& error)
{
    const std::filesystem::path base = std::filesystem::path(manifestPath).parent_path();
    auto resolve = [&base, &inputs](const std::string& file)
    {
        const std::filesystem::path p(file);
        inputs.push_back((p.is_absolute() ? p : base / p).string());
        return inputs.back();
    };
    content.uuid = manifest.uuid;
    content.major = manifest.major;
    content.minor = manifest.minor;
    content.patch = manifest.patch;
    content.sampleStartsMsec = manifest.sampleStartsMsec;
    try
    {
        for (const PackManifest::Instrument& entry : manifest.instruments)
        {
            ContentInstrument instrument;
            instrument.name = entry.name;
            const std::string file = resolve(entry.file);
            std::string refusal;
            if (!InputFile::read(file, InputFile::Kind::instrumentText, instrument.text, refusal))
            {
                error = "instrument \"" + instrument.name + "\": " + refusal;
                return false;
            }
            content.instruments.push_back(std::move(instrument));
        }
        for (const PackManifest::Sample& entry : manifest.samples)
        {
            ContentSample sample;
            const std::string file = resolve(entry.file);
            std::string bytes;
            if (!InputFile::read(file, InputFile::Kind::sample, bytes, error))
                return false;
            if (!VEContentWriter::sampleFromBytes(std::move(bytes), file, entry.name, sample, error))
                return false;
            if (sample.channels > config::busChannels)
            {
                error = "sample \"" + entry.name + "\" has " + std::to_string(sample.channels) +
                        " channels; the engine plays at most " + std::to_string(config::busChannels);
                return false;
            }
            sample.lossless = entry.lossless;
            sample.startFrames = entry.startFrames;
            sample.overviewPoints = entry.overviewPoints;
            content.samples.push_back(std::move(sample));
        }
    }
    catch (const std::exception& e) // memory running out for a sample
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
    PackManifest parsed;
    ContentDescription content;
    std::vector<std::string> inputs{manifest};
    std::string error, bytes;
    // The reasons come back in error; the engine's own log lines would only repeat them.
    setLogSink(quiet);
    const bool ok = PackManifest::parse(text, parsed, error) &&
                    buildContent(manifest, parsed, content, inputs, error) &&
                    VEContentWriter::write(content, bytes, error);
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
