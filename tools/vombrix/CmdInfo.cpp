// vombrix info FILE: the table of contents, the instruments and the sample index of a content
// file.

#include "Command.h"
#include "StandardOutput.h"

#include "StreamedSample.h"
#include "VEBlobFileReader.h"
#include "VEContentManager.h"
#include "platform/ContentAdapter.h"
#include "state/Log.h"

#include <cstdio>

using namespace VombrixEngine;

namespace
{
// Log sink for the time the content is opened and its index read: a failure there is reported once
// through `fail`, not by log lines as well.
void quiet(const char*) {}
void toStandardError(const char* line)
{
    std::fputs(line, stderr);
}

// Any code but 0 and 1 gives a word too, so a record with a bad compression field is still listed.
const char* compressionName(uint32_t c)
{
    return c == 0 ? "plain" : c == 1 ? "lossless" : "unknown";
}

int runInfo(const std::vector<std::string>& args)
{
    // A leading '-' is taken for an option, and this command has none; a file so named can be
    // given as "./-name".
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-')
        return fail("usage: vombrix info FILE");
    const std::string& path = args[0];
    std::string error;
    if (!InputFile::check(path, InputFile::Kind::content, error))
        return fail(error);
    VEBlobFileReader file;
    if (!file.setPath(path))
        return fail("cannot open " + path);
    // The adapter points at `file` and the content at the adapter. Locals are destroyed in reverse
    // order, so each outlives its user.
    BlobAccessAdapter adapter(&file);
    VEContentManager content;
    content.setBlobAccessAdapter(&adapter);
    setLogSink(quiet);
    const bool analysed = content.initialise();
    std::vector<BlobSampleIndex> index;
    // Not tried when `initialise` failed. The result is only kept here, so that the log sink is
    // restored before any return.
    const bool indexRead = analysed && content.getSampleIndex(index);
    setLogSink(toStandardError);
    if (!analysed)
        return fail(path + ": " + content.getError());

    std::printf("version %d.%d.%d\n", content.getMajor(), content.getMinor(), content.getPatch());
    std::printf("uuid %s\n", content.getContentSetUUID().c_str());
    std::printf("header_bytes %u\n", content.getHeaderSize());
    std::printf("sample_starts_msec %u\n", content.getSampleStartsMsec());
    std::printf("sample_index at %llu, %u bytes, %d records\n",
                static_cast<unsigned long long>(content.getSampleIndexOffset()), content.getSampleIndexSize(),
                content.getNumSamples());
    std::printf("instruments %zu\n", content.getInstruments().size());
    for (const auto& i : content.getInstruments())
        std::printf("  \"%s\" at %llu, %u bytes\n", escapeControls(i.name).c_str(),
                    static_cast<unsigned long long>(i.offset), i.size);
    // Checked this late so that the header and instruments are still shown when only the index is
    // unreadable.
    if (!indexRead)
        return fail(path + ": cannot read the sample index");
    std::printf("samples %zu\n", index.size());
    ContentAdapter reader(&content);
    size_t refused = 0;
    for (size_t k = 0; k < index.size(); ++k)
    {
        const BlobSampleIndex& r = index[k];
        // The engine's own check, so that info shows what a render would miss.
        const char* problem = StreamedSample::recordProblem(r, &reader);
        std::printf(
            "  %zu \"%s\" %u frames, %u channels, %g Hz, format %d, %s, start %u at %llu, data %u at %llu, "
            "overview %u at %llu\n",
            k, escapeControls(r.nameText()).c_str(), r.frames, r.channels, static_cast<double>(r.sampleRate),
            r.format, compressionName(r.compression), r.startSize,
            static_cast<unsigned long long>(r.startOffset), r.dataSize,
            static_cast<unsigned long long>(r.dataOffset), r.overviewSize,
            static_cast<unsigned long long>(r.overviewOffset));
        // A null problem means the record passed. A refused one does not end the loop: with 2 bad
        // records of 10, all ten are listed and the command then fails with "2 of 10 samples
        // cannot play".
        if (problem != nullptr)
        {
            std::printf("    refused: %s\n", problem);
            ++refused;
        }
    }
    // Flushed first, so that the whole listing is out before the failure that refers to its marks.
    StandardOutput::flush();
    if (refused > 0)
        return fail(path + ": " + std::to_string(refused) + " of " + std::to_string(index.size()) +
                    " samples cannot play (marked refused)");
    return 0;
}

const CommandRegistrar registrar(
    {"info",
     "info FILE                      show a content file's table of contents, instruments and samples",
     runInfo});
} // namespace
