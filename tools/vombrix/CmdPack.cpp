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
#include "os/File.h"
#include "state/EngineConfig.h"
#include "state/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace VombrixEngine;

namespace
{
void quiet(const char*) {}
void toStandardError(const char* line)
{
    std::fputs(line, stderr);
}

// A sample file read where it lies, through a descriptor InputFile opened: the header and then
// the audio data straight into the sample, never the whole file into memory first.
class DescriptorFile : public File
{
public:
    explicit DescriptorFile(int fd) : fd(fd)
    {
        struct stat st
        {
        };
        if (::fstat(fd, &st) == 0)
            size = static_cast<int32_t>(std::min<off_t>(st.st_size, INT32_MAX));
    }
    DescriptorFile(const DescriptorFile&) = delete;
    DescriptorFile& operator=(const DescriptorFile&) = delete;
    ~DescriptorFile() override { ::close(fd); }

    int32_t bytes() const override { return size; }
    int32_t position() const override { return pos; }
    bool seek(int32_t offset) override
    {
        if (offset < 0 || offset > size)
            return false;
        pos = offset;
        return true;
    }
    bool read(void* destination, int32_t n) override
    {
        if (n < 0 || n > size - pos)
            return false;
        auto* out = static_cast<char*>(destination);
        for (int32_t done = 0; done < n;)
        {
            const ssize_t got = ::pread(fd, out + done, static_cast<size_t>(n - done), pos + done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                readError = got < 0 ? errno : 0;
                return false;
            }
            done += static_cast<int32_t>(got);
        }
        pos += n;
        return true;
    }
    // The system's reason for a read that failed (0: none, or the file ended early).
    int failedRead() const { return readError; }

private:
    int fd;
    int32_t size = 0;
    int32_t pos = 0;
    int readError = 0;
};

// The output as the writer makes it: appended to the temporary file, the sample index written in
// its place at the end.
class OutputSink : public ContentSink
{
public:
    explicit OutputSink(TemporaryOutput& out) : out(out) {}
    bool append(const void* data, size_t bytes, std::string& error) override
    {
        if (!writeAll(data, bytes, at, error))
            return false;
        at += bytes;
        return true;
    }
    bool writeAt(uint64_t offset, const void* data, size_t bytes, std::string& error) override
    {
        return writeAll(data, bytes, offset, error);
    }
    // Whether a write failed: its reason names the output, not the manifest.
    bool failed() const { return writeFailed; }

private:
    bool writeAll(const void* data, size_t bytes, uint64_t offset, std::string& error)
    {
        const auto* p = static_cast<const char*>(data);
        while (bytes > 0)
        {
            const ssize_t n = ::pwrite(out.descriptor(), p, bytes, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                error = out.writeFailure(n < 0 ? errno : ENOSPC);
                writeFailed = true;
                return false;
            }
            p += n;
            offset += static_cast<uint64_t>(n);
            bytes -= static_cast<size_t>(n);
        }
        return true;
    }

    TemporaryOutput& out;
    uint64_t at = 0;
    bool writeFailed = false;
};

// One sample a manifest names, read from its file with the manifest's options.
bool readSample(const std::string& file, const PackManifest::Sample& entry, ContentSample& sample,
                std::string& error)
{
    const int fd = InputFile::open(file, InputFile::Kind::sample, error);
    if (fd < 0)
        return false;
    DescriptorFile input(fd);
    if (!VEContentWriter::sampleFromFile(input, file, entry.name, sample, error))
    {
        // A read the system refused is named by the system's reason, not as a broken sample.
        if (input.failedRead() != 0)
            error = "cannot read " + file + ": " + std::strerror(input.failedRead());
        else
        {
            // A file of no size that cannot be read at all (as some under /proc): the same.
            char byte = 0;
            if (input.bytes() == 0 && ::pread(fd, &byte, 1, 0) < 0)
                error = "cannot read " + file + ": " + std::strerror(errno);
        }
        return false;
    }
    if (sample.channels > config::busChannels)
    {
        error = "sample \"" + entry.name + "\" has " + std::to_string(sample.channels) +
                " channels; the engine plays at most " + std::to_string(config::busChannels);
        return false;
    }
    sample.lossless = entry.lossless;
    sample.startFrames = entry.startFrames;
    sample.overviewPoints = entry.overviewPoints;
    return true;
}

// Packs the content a manifest describes into `out`. The instrument texts are read first; the
// samples are then read and written one at a time, so that only the sample being written is held
// (a pack of gigabytes takes about the memory of its largest sample). `error` is the one line to
// print: a fault of the input after the manifest's name, a failure to write as the output names it.
bool pack(const std::string& manifestPath, const PackManifest& manifest, const std::string& out,
          std::string& error)
{
    const std::filesystem::path base = std::filesystem::path(manifestPath).parent_path();
    auto resolve = [&base](const std::string& file)
    {
        const std::filesystem::path p(file);
        return (p.is_absolute() ? p : base / p).string();
    };
    ContentDescription content;
    content.uuid = manifest.uuid;
    content.major = manifest.major;
    content.minor = manifest.minor;
    content.patch = manifest.patch;
    content.sampleStartsMsec = manifest.sampleStartsMsec;
    for (const PackManifest::Instrument& entry : manifest.instruments)
    {
        ContentInstrument instrument;
        instrument.name = entry.name;
        std::string refusal;
        if (!InputFile::read(resolve(entry.file), InputFile::Kind::instrumentText, instrument.text, refusal))
        {
            error = manifestPath + ": instrument \"" + instrument.name + "\": " + refusal;
            return false;
        }
        content.instruments.push_back(std::move(instrument));
    }
    // No input may be the output: writing it would destroy what is still to be read.
    std::vector<std::string> inputs{manifestPath};
    for (const PackManifest::Instrument& entry : manifest.instruments)
        inputs.push_back(resolve(entry.file));
    for (const PackManifest::Sample& entry : manifest.samples)
        inputs.push_back(resolve(entry.file));
    for (const std::string& input : inputs)
        if (sameFile(out, input))
        {
            error = "pack: -o " + out + " is " +
                    (input == manifestPath ? "the manifest" : "an input, " + input) +
                    "; it would be overwritten";
            return false;
        }

    TemporaryOutput output;
    if (!output.create(out, error))
        return false;
    OutputSink sink(output);
    ContentStreamWriter writer(sink);
    std::string reason;
    if (!writer.begin(content, manifest.samples.size(), reason))
    {
        error = sink.failed() ? reason : manifestPath + ": " + reason;
        return false;
    }
    for (const PackManifest::Sample& entry : manifest.samples)
    {
        ContentSample sample;
        if (!readSample(resolve(entry.file), entry, sample, reason) || !writer.add(sample, reason))
        {
            error = sink.failed() ? reason : manifestPath + ": " + reason;
            return false;
        }
    }
    if (!writer.finish(reason))
    {
        error = sink.failed() ? reason : manifestPath + ": " + reason;
        return false;
    }
    // The engine plays a content file's instruments: a file without any would load as nothing.
    // Told after the samples, so that a fault of theirs is found in the same run.
    if (content.instruments.empty())
    {
        error = manifestPath + ": it lists no instrument; a content file needs at least one";
        return false;
    }
    return output.commit(error);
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
    std::string error;
    if (!PackManifest::parse(text, parsed, error))
        return fail(manifest + ": " + error);
    // The reasons come back in error; the engine's own log lines would only repeat them.
    setLogSink(quiet);
    bool ok = false;
    try
    {
        ok = pack(manifest, parsed, out, error);
    }
    catch (const std::exception& e) // memory running out for a sample
    {
        error = manifest + ": " + e.what();
    }
    setLogSink(toStandardError);
    return ok ? 0 : fail(error);
}

const CommandRegistrar registrar(
    {"pack", "pack MANIFEST.json -o OUT      build a content file from instrument texts and samples",
     runPack});
} // namespace
