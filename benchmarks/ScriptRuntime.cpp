// The script runtime's event path: MIDI notes through a script's note and release callbacks,
// and a render block that resumes waiting callbacks.
#include "audio/Context.h"
#include "audio/Instrument.h"
#include "scripting/Script.h"
#include "scripting/ScriptInterface.h"
#include "state/InstrumentText.h"
#include "state/Log.h"
#include "state/ModuleFactory.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// Creates the instrument first, then a script module with it as parent in the scripts row. The
// source is set before returning, so callers run initAudio on an instrument that already has its
// script text.
std::unique_ptr<Instrument> scriptedInstrument(const char* source)
{
    ScriptInterface::installFactory();
    Module* m = ModuleFactory::create("Instrument", nullptr);
    std::unique_ptr<Instrument> instrument(dynamic_cast<Instrument*>(m));
    if (auto* s =
            dynamic_cast<Script*>(ModuleFactory::create("Script", instrument.get(), Instrument::RowScripts)))
        s->setText(Script::RowSource, source);
    return instrument;
}

// Each pass sends a note-on and its note-off, hence two items per iteration. The note-off carries
// velocity 0, below the script's threshold of 64.
void noteThroughCallbacks(benchmark::State& state)
{
    setLogSink([](const char*) {});
    auto instrument =
        scriptedInstrument("on note\nchange_tune($EVENT_ID, 1000, 1)\nset_event_par($EVENT_ID, "
                           "$EVENT_PAR_0, $EVENT_VELOCITY)\nend on\n"
                           "on release\nif ($EVENT_RELEASE_VEL > 64)\nignore_event($EVENT_ID)\nend if\n"
                           "end on");
    Context context;
    instrument->initAudio(&context);
    for (auto _ : state)
    {
        instrument->midi(MIDI{0x90, 60, 100}, 0.0f);
        instrument->midi(MIDI{0x80, 60, 0}, 0.0f);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    setLogSink(nullptr);
}
BENCHMARK(noteThroughCallbacks);

void resumeWaitingCallbacks(benchmark::State& state)
{
    setLogSink([](const char*) {});
    auto instrument = scriptedInstrument("on note\nwhile (1 = 1)\nwait(1000)\nend while\nend on");
    Context context;
    context.setSampleRate(48000.0f);
    instrument->initAudio(&context);
    // One endless callback per key: 128, the largest argument, uses keys 0 to 127, the whole MIDI
    // range.
    for (int k = 0; k < state.range(0); ++k)
        instrument->midi(MIDI{0x90, k, 100}, 0.0f);
    for (auto _ : state)
    {
        instrument->renderVoices(0, 64);
        // Advanced by the 64 frames just rendered, so that the waits come due.
        context.sampleClock += 64;
    }
    // wait(1000) is 1 ms, or 48 frames at 48 kHz, so a 64-frame block resumes each callback 64/48
    // times on average. Multiplying first keeps the fraction: 3 blocks with 16 callbacks give 64
    // items.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 64 / 48);
    setLogSink(nullptr);
}
BENCHMARK(resumeWaitingCallbacks)->Arg(16)->Arg(128);
} // namespace
