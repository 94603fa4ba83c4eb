// vombrix script FILE [--run-init]: compiles a script; optionally runs its init callback.
// vombrix script --instrument TEXTFILE --midi FILE.mid [--rate HZ] [--block FRAMES] [--tempo BPM]:
// plays a MIDI file through an instrument's scripts offline and prints each message line with
// the sample it was written at.
#include "Command.h"
#include "MidiFileReader.h"
#include "ModuleTextReader.h"
#include "NumberArgument.h"
#include "StandardOutput.h"

#include "audio/Context.h"
#include "audio/Instrument.h"
#include "scripting/ScriptInterface.h"

#include "scripting/ScriptEnvironment.h"
#include "scripting/ScriptProgram.h"
#include "scripting/ScriptTables.h"
#include "scripting/VM.h"
#include "state/EngineConfig.h"
#include "state/Log.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace
{
// Prints what the script writes with message, one line each, on standard output. A message may
// quote names from the content: its control characters are escaped, so that each stays one line.
class ToolEnvironment : public ScriptEnvironment
{
public:
    void scriptMessage(const char* text, int) override { std::printf("%s\n", escapeControls(text).c_str()); }
};

void printLine(void*, const char* text, int64_t sample)
{
    std::printf("%lld\t%s\n", static_cast<long long>(sample), escapeControls(text).c_str());
}

int runInstrument(const std::vector<std::string>& args)
{
    std::string instrumentPath, midiPath;
    double rate = 48000.0, block = 512.0, tempo = 120.0;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if (i + 1 >= args.size())
            return fail("script: " + a + " needs a value");
        const std::string& v = args[++i];
        if (a == "--instrument")
            instrumentPath = v;
        else if (a == "--midi")
            midiPath = v;
        else if (a == numberOptions::rate.name)
        {
            if (!numberOptions::rate.read(v, rate))
                return fail("script: " + numberOptions::rate.refusal());
        }
        else if (a == numberOptions::block.name)
        {
            if (!numberOptions::block.read(v, block))
                return fail("script: " + numberOptions::block.refusal());
        }
        else if (a == numberOptions::tempo.name)
        {
            if (!numberOptions::tempo.read(v, tempo))
                return fail("script: " + numberOptions::tempo.refusal());
        }
        else
            return fail("script: unexpected argument " + a);
    }
    if (instrumentPath.empty() || midiPath.empty())
        return fail("script: --instrument and --midi are both needed");
    std::string text, midiBytes;
    if (!readWholeFile(instrumentPath, InputFile::Kind::instrumentText, text) ||
        !readWholeFile(midiPath, InputFile::Kind::midi, midiBytes))
        return 1;
    midifile::Song song;
    std::string error;
    if (!midifile::read(reinterpret_cast<const uint8_t*>(midiBytes.data()), midiBytes.size(), song, error))
        return fail(midiPath + ": " + error);

    ScriptInterface::installFactory();
    // Init callbacks run while the instrument loads, before any sample is rendered.
    ScriptInterface::setDefaultMessageListener(printLine, nullptr);
    std::string failure;
    const std::unique_ptr<Module> module = readModuleText(text, failure);
    ScriptInterface::setDefaultMessageListener(nullptr, nullptr);
    if (!module)
        return fail("script: " + instrumentPath + ": not a valid instrument text: " + failure);
    auto* instrument = dynamic_cast<Instrument*>(module.get());
    if (instrument == nullptr)
        return fail("script: " + instrumentPath + " is no instrument text");

    Context context;
    context.setSampleRate(static_cast<float>(rate));
    context.setTempo(tempo);
    instrument->initAudio(&context);

    const double startMicros = 60000000.0 / tempo;
    const int blockFrames = static_cast<int>(block);
    size_t nextMessage = 0, nextTempo = 0;
    auto sampleOf = [&](int64_t tick)
    { return static_cast<int64_t>(midifile::secondsAt(song, tick, startMicros) * rate + 0.5); };
    const int64_t lastSample = song.messages.empty() ? 0 : sampleOf(song.messages.back().tick);
    // Callbacks that keep waiting end the run at most a minute after the last message.
    const int64_t limit = lastSample + static_cast<int64_t>(rate) * 60;
    int64_t clock = 0;
    for (;;)
    {
        // MIDI reaches the instrument at the start of the block it falls in, as from a host.
        while (nextTempo < song.tempos.size() && sampleOf(song.tempos[nextTempo].tick) < clock + blockFrames)
            context.setTempo(60000000.0 / song.tempos[nextTempo++].microsPerQuarter);
        while (nextMessage < song.messages.size() &&
               sampleOf(song.messages[nextMessage].tick) < clock + blockFrames)
        {
            const midifile::Message& m = song.messages[nextMessage++];
            instrument->midi(MIDI{m.status, m.data1, m.data2}, 0.0f);
        }
        for (int done = 0; done < blockFrames;)
        {
            const int n = std::min(blockFrames - done, config::renderBlockSize);
            instrument->renderVoices(0, n);
            instrument->renderEffects(n);
            context.sampleClock += n;
            done += n;
        }
        clock += blockFrames;
        auto* runtime = dynamic_cast<ScriptInterface*>(instrument->getScriptInterface());
        const bool waiting = runtime != nullptr && runtime->waitQueueHead() != nullptr;
        if ((nextMessage >= song.messages.size() && !waiting) || clock > limit)
            break;
    }
    StandardOutput::flush();
    return 0;
}

int runScript(const std::vector<std::string>& args)
{
    if (!args.empty() && args[0].rfind("--", 0) == 0 && args[0] != "--run-init")
        return runInstrument(args);
    std::string path;
    bool runInit = false;
    for (const auto& a : args)
    {
        if (a == "--run-init")
            runInit = true;
        else if (path.empty())
            path = a;
        else
            return fail("script: unexpected argument " + a);
    }
    if (path.empty())
        return fail("script: missing FILE");
    std::string source;
    if (!readWholeFile(path, InputFile::Kind::script, source))
        return 1;

    ToolEnvironment environment;
    ScriptProgram program(&environment);
    if (!program.compile(source))
        return fail(path + ": " + program.statusText);
    std::printf("OK\n");
    if (!runInit || program.entryPoints[ScriptProgram::Init] == 0)
        return 0;

    environment.externVariable(externCallbackType).ints()[0] = ScriptProgram::Init;
    environment.externVariable(externPolyId).ints()[0] = config::scriptInitPolyId;
    VM vm(&program);
    int wait = 0;
    // A wait ends the init callback where it stands.
    if (vm.run(program.entryPoints[ScriptProgram::Init], wait) < 0)
    {
        StandardOutput::flush();
        return fail(path + ": " + program.statusText);
    }
    return 0;
}

const CommandRegistrar
    registrar({"script",
               "script FILE [--run-init] | --instrument TEXT --midi FILE.mid [--rate HZ] [--block FRAMES] "
               "[--tempo BPM]   compile a script, or play a MIDI file through an instrument's scripts",
               runScript});
} // namespace
