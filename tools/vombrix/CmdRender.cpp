// vombrix render: plays a standard MIDI file through an instrument of a content file, offline,
// and writes the result as a stereo WAV. It drives the engine through its public interface
// exactly as the plug-in's host does: transport with play state and song position each host
// block, MIDI at its frame inside the block, the block cut at each event and rendered in engine
// spans.

#include "AudioFiles.h"
#include "Command.h"
#include "ContentWatch.h"
#include "MidiFileReader.h"
#include "NumberArgument.h"
#include "OutputFile.h"
#include "PluginRender.h"

#include "VEBlobFileReader.h"
#include "VEContentManager.h"
#include "VEPub.h"
#include "state/Log.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace VombrixEngine;

namespace
{
const char* const usageText =
    "usage: vombrix render --content FILE [--instrument NAME|INDEX] --midi FILE.mid "
    "--out FILE.wav [--rate 48000] [--block 512] [--tempo 120] [--tail SECONDS] "
    "[--set KEY=VALUE ...] [--plugin]";

struct Options
{
    std::string content;
    std::string instrument;
    std::string midi;
    std::string out;
    double rate = 48000.0;
    int block = 512;
    double tempo = 0.0; // 0: the MIDI file's first tempo, else 120
    double tail = 2.0;
    std::vector<std::pair<std::string, std::string>> sets;
};

// Fails with one line when an argument is missing or out of range.
bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if (i + 1 >= args.size())
        {
            error = a.rfind("--", 0) == 0 ? a + " needs a value" : "unexpected argument " + a;
            return false;
        }
        const std::string& v = args[++i];
        double number = 0.0;
        if (a == "--content")
            o.content = v;
        else if (a == "--instrument")
            o.instrument = v;
        else if (a == "--midi")
            o.midi = v;
        else if (a == "--out")
            o.out = v;
        else if (a == numberOptions::rate.name)
        {
            if (!numberOptions::rate.read(v, o.rate))
                return error = numberOptions::rate.refusal(), false;
        }
        else if (a == numberOptions::block.name)
        {
            if (!numberOptions::block.read(v, number))
                return error = numberOptions::block.refusal(), false;
            o.block = static_cast<int>(number);
        }
        else if (a == numberOptions::tempo.name)
        {
            if (!numberOptions::tempo.read(v, o.tempo))
                return error = numberOptions::tempo.refusal(), false;
        }
        else if (a == numberOptions::tail.name)
        {
            if (!numberOptions::tail.read(v, o.tail))
                return error = numberOptions::tail.refusal(), false;
        }
        else if (a == "--set")
        {
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
                return error = "--set takes KEY=VALUE, not " + v, false;
            o.sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        }
        else
            return error = "unknown option " + a, false;
    }
    if (o.content.empty() || o.midi.empty() || o.out.empty())
        return error = usageText, false;
    return true;
}

// The instrument named, or the one at the index given, or the first.
bool chooseInstrument(const std::vector<std::string>& names, const std::string& wanted, std::string& chosen,
                      std::string& error)
{
    if (wanted.empty())
    {
        chosen = names.front();
        return true;
    }
    for (const std::string& n : names)
        if (n == wanted)
        {
            chosen = n;
            return true;
        }
    double index = 0.0;
    if (wanted.find_first_not_of("0123456789") == std::string::npos &&
        readNumberArgument(wanted, 0.0, static_cast<double>(names.size()) - 1.0, true, index))
    {
        chosen = names[static_cast<size_t>(index)];
        return true;
    }
    error = "unknown instrument \"" + wanted + "\"; the content lists";
    for (size_t i = 0; i < names.size(); ++i)
        error += (i == 0 ? " " : ", ") + std::to_string(i) + " \"" + names[i] + "\"";
    return false;
}

// A step name of the parameter, or a number in its shown range.
bool normalisedValue(const VEParameter& p, const std::string& text, float& out)
{
    const auto& steps = p.getStepNames();
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i] == text)
        {
            out = steps.size() > 1 ? static_cast<float>(i) / static_cast<float>(steps.size() - 1) : 0.0f;
            return true;
        }
    const double low = std::min(p.getMinValue(), p.getMaxValue());
    const double high = std::max(p.getMinValue(), p.getMaxValue());
    double v = 0.0;
    if (!readNumberArgument(text, low, high, false, v))
        return false;
    const double width = static_cast<double>(p.getMaxValue()) - p.getMinValue();
    out = width == 0.0 ? 0.0f : static_cast<float>(std::clamp((v - p.getMinValue()) / width, 0.0, 1.0));
    return true;
}

bool applySettings(VEPub& pub, const Options& o, std::string& error)
{
    const auto& byKey = pub.getParamsByKey();
    for (const auto& [key, text] : o.sets)
    {
        const auto found = byKey.find(key);
        if (found == byKey.end())
            return error = "the instrument has no parameter \"" + key + "\"", false;
        VEParameter& p = *found->second;
        float x = 0.0f;
        if (!normalisedValue(p, text, x))
        {
            char range[96];
            std::snprintf(range, sizeof range, "%g to %g", static_cast<double>(p.getMinValue()),
                          static_cast<double>(p.getMaxValue()));
            error = "value \"" + text + "\" for " + key + " is no step name and not within " + range;
            return false;
        }
        p.setValue(x);
    }
    return true;
}

class Progress
{
public:
    Progress(int64_t total, double seconds) : total(total), shown(seconds > 3.0 && isatty(STDERR_FILENO) != 0)
    {
    }
    void update(int64_t done)
    {
        if (!shown)
            return;
        const int percent = static_cast<int>(100 * done / std::max<int64_t>(total, 1));
        if (percent == last)
            return;
        last = percent;
        std::fprintf(stderr, "\rrendering %3d%%", percent);
        std::fflush(stderr);
    }
    void finish()
    {
        if (shown)
            std::fprintf(stderr, "\rrendering 100%%\n");
    }

private:
    int64_t total;
    bool shown;
    int last = -1;
};

// The renderer's host side: the engine spans of each host block, into a window of the output
// that is handed to the WAV writer as soon as its frames are final.
class OfflineHost
{
public:
    OfflineHost(VEPub& engine, int hostBlock, juceio::WavWriter& writer) : pub(engine), wav(writer)
    {
        maxBlock = pub.getMaxBlockSize();
        fixedBlocks = pub.getMinBlockSize() > 0;
        engineLeft.assign(static_cast<size_t>(maxBlock), 0.0f);
        engineRight.assign(static_cast<size_t>(maxBlock), 0.0f);
        // A host block, and in fixed-block mode the engine block still open before it.
        left.assign(static_cast<size_t>(hostBlock + 2 * maxBlock), 0.0f);
        right = left;
        outs[0] = left.data();
        outs[1] = right.data();
        const int counts[] = {2, 0};
        pub.setAudioOutputBuffers(outs, counts);
    }

    // Renders frames [from, to) of the output; `to` lies at most one host block past the last
    // call of `flush`.
    void render(int64_t from, int64_t to)
    {
        if (fixedBlocks)
            renderFixed(from, to);
        else
            renderDirect(from, to);
    }

    // Hands every final frame before `end` to the writer; in fixed-block mode the frames of an
    // engine block still open wait for it.
    bool flush(int64_t end)
    {
        const int64_t final = fixedBlocks && engineOffset > 0 ? blockStart : end;
        const auto n = static_cast<size_t>(final - windowStart);
        if (n > 0 && !wav.write(left.data(), right.data(), static_cast<int>(n)))
            return false;
        // The frames after them move to the front; the rest of the window starts silent.
        std::move(left.begin() + static_cast<std::ptrdiff_t>(n), left.end(), left.begin());
        std::move(right.begin() + static_cast<std::ptrdiff_t>(n), right.end(), right.begin());
        std::fill(left.end() - static_cast<std::ptrdiff_t>(n), left.end(), 0.0f);
        std::fill(right.end() - static_cast<std::ptrdiff_t>(n), right.end(), 0.0f);
        windowStart = final;
        return true;
    }

    // Completes a pending engine block (fixed-block mode) and writes the last frames.
    bool finish(int64_t end)
    {
        if (fixedBlocks && engineOffset > 0)
            renderFixed(end, end + (maxBlock - engineOffset), end);
        return flush(end);
    }

private:
    float* at(std::vector<float>& channel, int64_t frame) { return channel.data() + (frame - windowStart); }

    // Every call renders an engine block of its own from offset 0, straight into the output.
    void renderDirect(int64_t from, int64_t to)
    {
        while (from < to)
        {
            const int n = static_cast<int>(std::min<int64_t>(maxBlock, to - from));
            outs[0] = at(left, from);
            outs[1] = at(right, from);
            pub.renderVoices(0, n);
            pub.renderEffects(n);
            from += n;
        }
    }

    // Spans with rising offsets fill one engine block; the completed block is copied out at
    // the frame where it began, so the file carries no block latency. Frames from `last` on
    // lie past the end of the output.
    void renderFixed(int64_t from, int64_t to, int64_t last = INT64_MAX)
    {
        outs[0] = engineLeft.data();
        outs[1] = engineRight.data();
        while (from < to)
        {
            if (engineOffset == 0)
                blockStart = from;
            const int n = static_cast<int>(std::min<int64_t>(maxBlock - engineOffset, to - from));
            pub.renderVoices(engineOffset, n);
            engineOffset += n;
            from += n;
            if (engineOffset == maxBlock)
            {
                pub.renderEffects(maxBlock);
                const int64_t keep = std::min<int64_t>(maxBlock, last - blockStart);
                std::copy(engineLeft.begin(), engineLeft.begin() + keep, at(left, blockStart));
                std::copy(engineRight.begin(), engineRight.begin() + keep, at(right, blockStart));
                std::fill(engineLeft.begin(), engineLeft.end(), 0.0f);
                std::fill(engineRight.begin(), engineRight.end(), 0.0f);
                engineOffset = 0;
            }
        }
    }

    VEPub& pub;
    juceio::WavWriter& wav;
    std::vector<float> left, right;
    std::vector<float> engineLeft, engineRight;
    float* outs[2] = {};
    int maxBlock = 64;
    bool fixedBlocks = false;
    int engineOffset = 0;
    int64_t blockStart = 0;
    int64_t windowStart = 0;
};

void quiet(const char*) {}

// Why a content file offers no instrument, as its reader sees it.
std::string contentProblem(const std::string& path)
{
    VEBlobFileReader file;
    if (!file.setPath(path))
        return "cannot open it";
    BlobAccessAdapter adapter(&file);
    VEContentManager content;
    content.setBlobAccessAdapter(&adapter);
    if (!content.initialise())
        return "not a valid content file: " + content.getError();
    return "the content lists no instrument";
}

int runRender(const std::vector<std::string>& args)
{
    if (std::find(args.begin(), args.end(), "--plugin") != args.end())
        return renderThroughPlugin(args);
    // The command reports its own failures in one line each; the engine's progress lines
    // (stream requests, script messages) would bury them.
    setLogSink(quiet);
    Options o;
    std::string error;
    if (!parseOptions(args, o, error))
        return fail(error);

    std::string midiBytes;
    if (!readWholeFile(o.midi, InputFile::Kind::midi, midiBytes))
        return 1;
    // The content is read in pieces as the engine needs them; what cannot be read at all is
    // refused here with its reason.
    if (!InputFile::check(o.content, InputFile::Kind::content, error))
        return fail(error);
    const ContentWatch contentWatch(o.content);
    midifile::Song song;
    if (!midifile::read(reinterpret_cast<const uint8_t*>(midiBytes.data()), midiBytes.size(), song, error))
        return fail(o.midi + ": " + error);
    for (const auto& [input, option] : {std::pair{&o.content, "--content"}, std::pair{&o.midi, "--midi"}})
        if (sameFile(o.out, *input))
            return fail("--out " + o.out + " is the file given as " + option + "; it would be overwritten");

    TemporaryOutput output;
    if (!output.create(o.out, error))
        return fail(error);
    juceio::WavWriter wav;
    if (!wav.open(output.descriptor(), o.out, o.rate, error))
        return fail(error);

    VEPub pub;
    if (!pub.initialiseFromBlobFile(o.content))
        return fail("cannot open content file " + o.content);
    const std::vector<std::string> names = pub.getInstrumentNames();
    if (names.empty())
        return fail(o.content + ": " + contentProblem(o.content));
    std::string chosen;
    if (!chooseInstrument(names, o.instrument, chosen, error))
        return fail(error);
    if (!pub.loadInstrument(chosen))
        return fail("cannot load instrument \"" + chosen + "\" from " + o.content);
    // A render with sounds missing would pass for a good one. Damaged lossless blocks show when
    // they are decoded: the preload finds those it covers, the render those it plays.
    auto refuseMissing = [&pub, &o, &chosen]
    {
        const std::vector<std::string> missing = pub.getMissingSamples();
        if (missing.empty())
            return false;
        for (const std::string& line : missing)
            std::fprintf(stderr, "  sample %s\n", escapeControls(line).c_str());
        fail(o.content + ": " + std::to_string(missing.size()) +
             (missing.size() == 1 ? " sample" : " samples") + " of instrument \"" + chosen +
             "\" cannot play; nothing rendered");
        return true;
    };
    // Sample data are read from the content all through the render: a read that came short (the
    // file cut or written over meanwhile) leaves silence where sound was.
    auto refuseUnread = [&pub, &contentWatch]
    {
        const std::string problem = contentWatch.problem(pub.getUnreadableFiles());
        if (problem.empty())
            return false;
        fail(problem);
        return true;
    };
    pub.startStreamingSampleData(true);
    if (refuseUnread() || refuseMissing())
        return 1;
    if (!applySettings(pub, o, error))
        return fail(error);

    const double fileTempo = song.tempos.empty() ? 0.0 : 60000000.0 / song.tempos.front().microsPerQuarter;
    const double tempo = o.tempo > 0.0 ? o.tempo : (fileTempo > 0.0 ? fileTempo : 120.0);
    const double samplesPerBeat = 60.0 * o.rate / tempo;
    const double songSeconds = midifile::beatsAt(song, song.lastTick) * 60.0 / tempo;
    if (songSeconds > midifile::maxSongSeconds)
        return fail(o.midi + ": the song lasts longer than 24 hours at " + std::to_string(tempo) + " BPM");
    const double seconds = songSeconds + o.tail;
    const int64_t frames = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(seconds * o.rate)));

    pub.setSampleRate(static_cast<float>(o.rate));
    pub.startStreamingSampleData(true);
    OfflineHost host(pub, o.block, wav);
    pub.startAudio();

    // Each message at its frame: the position in beats at the render's tempo.
    std::vector<int64_t> at(song.messages.size());
    for (size_t i = 0; i < song.messages.size(); ++i)
        at[i] = std::llround(midifile::beatsAt(song, song.messages[i].tick) * samplesPerBeat);

    Progress progress(frames, seconds);
    VEPub::TransportInfo t;
    t.tempo = tempo;
    t.numerator = song.numerator;
    t.denominator = song.denominator;
    const double barBeats = 4.0 * song.numerator / song.denominator;
    t.playing = true;
    size_t next = 0;
    for (int64_t start = 0; start < frames; start += o.block)
    {
        const int64_t end = std::min<int64_t>(start + o.block, frames);
        pub.setOfflineRenderingMode(true);
        t.songPosition = static_cast<double>(start) / samplesPerBeat;
        t.barStart = std::floor(t.songPosition / barBeats) * barBeats;
        pub.syncToHostTransport(t);
        int64_t from = start;
        while (next < at.size() && at[next] < end)
        {
            if (at[next] > from)
            {
                host.render(from, at[next]);
                from = at[next];
            }
            const midifile::Message& m = song.messages[next];
            const uint8_t bytes[3] = {m.status, m.data1, m.data2};
            pub.receiveMidi(bytes, 0.0f);
            ++next;
        }
        host.render(from, end);
        if (!host.flush(end))
            return fail(output.writeFailure(wav.error()));
        progress.update(end);
    }
    const bool written = host.finish(frames);
    progress.finish();
    if (!wav.close() || !written)
        return fail(output.writeFailure(wav.error()));
    if (refuseUnread() || refuseMissing())
        return 1;
    if (!output.commit(error))
        return fail(error);
    char report[128];
    std::snprintf(report, sizeof report, ": %lld frames, %.2f s at %g Hz, instrument \"",
                  static_cast<long long>(frames), static_cast<double>(frames) / o.rate, o.rate);
    reportWritten("wrote " + escapeControls(o.out) + report + escapeControls(chosen) + "\"");
    return 0;
}

const CommandRegistrar registrar({"render",
                                  "render --content FILE --midi FILE.mid --out FILE.wav [options]  play MIDI "
                                  "through an instrument offline into a stereo WAV",
                                  runRender});
} // namespace
