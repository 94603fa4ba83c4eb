// tromlek-render: plays a standard MIDI file through the Tromlek processor itself, as a host
// does, and writes a stereo WAV. The processor is created by createPluginFilter and finds its
// content through the per-user settings file, which this program points at a temporary folder;
// it is prepared, given a transport and fed host blocks of varying and odd sizes. `vombrix render
// --plugin` runs this program.
#include "ContentWatch.h"
#include "DescriptorOutputStream.h"
#include "InputFile.h"
#include "NumberArgument.h"
#include "OutputFile.h"
#include "PluginProcessorVE.h"
#include "SongWriter.h"
#include "StandardOutput.h"
#include "StopSignals.h"
#include "TemporaryPluginHome.h"
#include "state/Log.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
void quiet(const char*) {}

const char* const usageText =
    "usage: tromlek-render --content FILE --midi FILE.mid --out FILE.wav [--rate 48000] "
    "[--block 512] [--tempo 120] [--tail SECONDS] [--set KEY=VALUE ...]";

// Messages name files, instruments and samples, which may hold any byte.
int fail(const juce::String& message)
{
    std::fprintf(stderr, "tromlek-render: %s\n", escapeControls(message.toStdString()).c_str());
    return 1;
}

int fail(const std::string& message)
{
    return fail(juce::String::fromUTF8(message.c_str()));
}

struct Options
{
    juce::String content, midi, out;
    double rate = 48000.0;
    int block = 512;
    double tempo = 0.0;
    double tail = 2.0;
    juce::StringPairArray sets;
};

// The render command's reader and rules, so that `vombrix render --plugin` takes what `vombrix
// render` takes.
bool number(const NumberOption& option, const juce::String& text, double& out)
{
    return option.read(text.toStdString(), out);
}

bool parse(int argc, char** argv, Options& o, juce::String& error)
{
    for (int i = 1; i < argc; i += 2)
    {
        const juce::String a = argv[i];
        if (i + 1 >= argc)
            return error = a.startsWith("--") ? a + " needs a value" : "unexpected argument " + a, false;
        const juce::String v = argv[i + 1];
        double x = 0;
        if (a == "--content")
            o.content = v;
        else if (a == "--midi")
            o.midi = v;
        else if (a == "--out")
            o.out = v;
        else if (a == numberOptions::rate.name)
        {
            if (!number(numberOptions::rate, v, o.rate))
                return error = numberOptions::rate.refusal(), false;
        }
        else if (a == numberOptions::block.name)
        {
            if (!number(numberOptions::block, v, x))
                return error = numberOptions::block.refusal(), false;
            o.block = static_cast<int>(x);
        }
        else if (a == numberOptions::tempo.name)
        {
            if (!number(numberOptions::tempo, v, o.tempo))
                return error = numberOptions::tempo.refusal(), false;
        }
        else if (a == numberOptions::tail.name)
        {
            if (!number(numberOptions::tail, v, o.tail))
                return error = numberOptions::tail.refusal(), false;
        }
        else if (a == "--instrument")
            return error = "--instrument: the plug-in plays the content's first instrument, as in a host",
                   false;
        else if (a == "--set")
        {
            if (!v.containsChar('=') || v.startsWithChar('='))
                return error = "--set takes KEY=VALUE, not " + v, false;
            o.sets.set(v.upToFirstOccurrenceOf("=", false, false),
                       v.fromFirstOccurrenceOf("=", false, false));
        }
        else
            return error = "unknown option " + a, false;
    }
    if (o.content.isEmpty() || o.midi.isEmpty() || o.out.isEmpty())
        return error = usageText, false;
    return true;
}

// A host's play head: playing from the start at one tempo in 4/4.
class RenderPlayHead final : public juce::AudioPlayHead
{
public:
    double tempo = 120.0;
    double rate = 48000.0;
    int64_t frame = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double beats = static_cast<double>(frame) * tempo / (60.0 * rate);
        info.setBpm(tempo);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setPpqPosition(beats);
        info.setPpqPositionOfLastBarStart(std::floor(beats / 4.0) * 4.0);
        info.setTimeInSamples(frame);
        info.setIsPlaying(true);
        return info;
    }
};

// Host block sizes: the given size, then odd and varying ones, in a fixed cycle.
int hostBlock(int block, int64_t n)
{
    const int cycle[] = {block, 1, 63, block + 65, 17, block / 2 + 1, 64, 2 * block - 1};
    return std::max(1, cycle[n % 8]);
}

struct Event
{
    int64_t frame;
    juce::MidiMessage message;
};

int run(int argc, char** argv)
{
    Options o;
    juce::String error;
    if (!parse(argc, argv, o, error))
        return fail(error);

    // Read as the render command reads them: regular files only, bounded, with the reason.
    std::string inputError;
    if (!InputFile::check(o.content.toStdString(), InputFile::Kind::content, inputError))
        return fail(inputError);
    const juce::File contentFile = juce::File::getCurrentWorkingDirectory().getChildFile(o.content);
    const ContentWatch contentWatch(o.content.toStdString());

    juce::MidiFile song;
    {
        std::string bytes;
        if (!InputFile::read(o.midi.toStdString(), InputFile::Kind::midi, bytes, inputError))
            return fail(inputError);
        juce::MemoryInputStream in(bytes.data(), bytes.size(), false);
        if (!song.readFrom(in) || song.getNumTracks() == 0 || song.getTimeFormat() <= 0)
            return fail("cannot read MIDI file " + o.midi);
    }
    const double ticksPerBeat = song.getTimeFormat();
    double fileTempo = 0.0, lastBeat = 0.0;
    juce::MidiMessageSequence merged;
    for (int t = 0; t < song.getNumTracks(); ++t)
        merged.addSequence(*song.getTrack(t), 0.0);
    merged.sort();
    for (const auto* e : merged)
    {
        lastBeat = std::max(lastBeat, e->message.getTimeStamp() / ticksPerBeat);
        if (fileTempo == 0.0 && e->message.isTempoMetaEvent())
            fileTempo = 60.0 / e->message.getTempoSecondsPerQuarterNote();
    }
    const double tempo = o.tempo > 0 ? o.tempo : (fileTempo > 0 ? fileTempo : 120.0);
    // The render command's own bound on a song.
    if (lastBeat * 60.0 / tempo > 24.0 * 60.0 * 60.0)
        return fail(o.midi + ": the song lasts longer than 24 hours");
    const double framesPerBeat = 60.0 * o.rate / tempo;
    std::vector<Event> events;
    for (const auto* e : merged)
        if (!e->message.isMetaEvent() && !e->message.isSysEx() && e->message.getRawDataSize() <= 3)
            events.push_back(
                {std::llround(e->message.getTimeStamp() / ticksPerBeat * framesPerBeat), e->message});

    // The output goes to a file of its own beside the target and replaces the target only once
    // the render is done, so a failure leaves no file; the render command's rules decide what
    // may be replaced.
    if (sameFile(o.out.toStdString(), o.content.toStdString()) ||
        sameFile(o.out.toStdString(), o.midi.toStdString()))
        return fail("--out " + o.out + " is one of the input files; it would be overwritten");
    TemporaryOutput output;
    std::string outputError;
    if (!output.create(o.out.toStdString(), outputError))
        return fail(outputError);
    // Declared before the writer, whose stream sets it until the writer is gone.
    int writeError = 0;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<DescriptorOutputStream>(output.descriptor(), writeError);
        juce::WavAudioFormat wav;
        writer.reset(wav.createWriterFor(stream.get(), o.rate, 2, 24, {}, 0));
        if (writer == nullptr)
            return fail("cannot write a WAV file at this rate: " + o.out);
        stream.release(); // the writer owns it now
    }

    // The content reaches the processor as in a host: through the per-user settings file. The
    // preset folders are empty ones, so that no installed initial patch changes the render.
    // While the folder exists, a stop signal waits: the handler could not be sure to remove what
    // the processor writes into it meanwhile. A second signal does not wait (the processor's start
    // may hang): the handler removes the folder as it stands.
    std::unique_ptr<juce::AudioProcessor> plugin;
    PluginProcessorVE* processor = nullptr;
    {
        const StopSignals::Deferred whileTheFolderExists;
        TemporaryPluginHome home("tromlek-render", contentFile);
        const int folderTicket = StopSignals::removeFolderOnStop(home.path().getFullPathName().toStdString());
        plugin = home.createProcessor();
        // The processor routes the engine's errors to standard error; the tool keeps to its own line.
        setLogSink(quiet);
        setErrorSink(quiet);
        processor = dynamic_cast<PluginProcessorVE*>(plugin.get());
        home.remove();
        StopSignals::withdraw(folderTicket);
    }
    if (processor == nullptr || !processor->hasInstrument())
        return fail(o.content + " is no valid content file or lists no instrument");
    // The engine's own list of what cannot play, as the render command reads it: a render with
    // sounds missing would pass for a good one. The preload has decoded what it covers; the
    // blocks the song plays are known after the render.
    const std::string instrumentName = processor->getEngine().getInstrumentNames().front();
    auto refuseMissing = [processor, &o, &instrumentName]
    {
        const std::vector<std::string> missing = processor->getEngine().getMissingSamples();
        if (missing.empty())
            return false;
        for (const std::string& line : missing)
            std::fprintf(stderr, "  sample %s\n", escapeControls(line).c_str());
        fail(o.content + ": " + juce::String(std::to_string(missing.size())) +
             (missing.size() == 1 ? " sample" : " samples") + " of instrument \"" +
             juce::String::fromUTF8(instrumentName.c_str()) + "\" cannot play; nothing rendered");
        return true;
    };
    // Sample data are read from the content all through the render: a read that came short (the
    // file cut or written over meanwhile) leaves silence where sound was.
    auto refuseUnread = [processor, &contentWatch, &contentFile, &o]
    {
        // The processor opened the content by its full path; the line names it as it was given.
        std::vector<std::string> unread = processor->getEngine().getUnreadableFiles();
        for (std::string& file : unread)
            if (file == contentFile.getFullPathName().toStdString())
                file = o.content.toStdString();
        const std::string problem = contentWatch.problem(unread);
        if (problem.empty())
            return false;
        fail(problem);
        return true;
    };
    if (refuseUnread() || refuseMissing())
        return 1;
    for (const auto& key : o.sets.getAllKeys())
    {
        const int index = processor->getParameterIndex(key);
        if (index < 0)
            return fail("no parameter " + key);
        auto* parameter = processor->getDSPParameter(index);
        parameter->setValue(parameter->getValueForText(o.sets[key]));
    }

    RenderPlayHead head;
    head.tempo = tempo;
    head.rate = o.rate;
    processor->setPlayHead(&head);
    processor->setNonRealtime(true);
    processor->prepareToPlay(o.rate, std::max(o.block, 2 * o.block - 1) + 65);

    // The host lines the output up with the input by the reported latency.
    const int latency = processor->getLatencySamples();
    const int64_t frames =
        std::max<int64_t>(1, static_cast<int64_t>(std::ceil((lastBeat * 60.0 / tempo + o.tail) * o.rate)));
    SongWriter songOut(frames, latency,
                       [&writer](const float* const* channels, int n)
                       { return writer->writeFromFloatArrays(channels, 2, n); });
    juce::AudioBuffer<float> buffer(2, std::max(o.block, 2 * o.block - 1) + 65);
    size_t next = 0;
    int64_t n = 0;
    for (int64_t start = 0; start < frames + latency;)
    {
        const int size =
            static_cast<int>(std::min<int64_t>(hostBlock(o.block, n++), frames + latency - start));
        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, size);
        juce::MidiBuffer midi;
        while (next < events.size() && events[next].frame < start + size)
        {
            midi.addEvent(events[next].message,
                          static_cast<int>(std::max<int64_t>(0, events[next].frame - start)));
            ++next;
        }
        head.frame = start;
        processor->processBlock(block, midi);
        if (!songOut.add(start, block.getArrayOfReadPointers(), size))
            return fail(output.writeFailure(writeError));
        start += size;
    }
    processor->releaseResources();
    processor->setPlayHead(nullptr);
    if (refuseUnread() || refuseMissing())
        return 1;

    // Completes the header (and flushes) as the writer goes.
    const bool whole = songOut.written() == frames;
    writer.reset();
    if (!whole || writeError != 0)
        return fail(output.writeFailure(writeError));
    if (!output.commit(outputError))
        return fail(outputError);
    // The file is in place: a report that cannot be written is said but does not undo it.
    std::string reportError;
    if (!StandardOutput::report(
            "wrote " + escapeControls(o.out.toStdString()) + ": " + std::to_string(frames) +
                " frames through the plug-in processor, latency " + std::to_string(latency),
            reportError))
        fail(reportError);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // Before anything is written: a stopped render leaves nothing behind.
    StopSignals::install();
    StandardOutput::install();
    // Failures are reported in one line each; the engine's progress lines would bury them.
    setLogSink(quiet);
    juce::ScopedJuceInitialiser_GUI juce;
    return run(argc, argv);
}
