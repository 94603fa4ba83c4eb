// Fuzzes the script runtime: a script source (up to the first zero byte) runs in an instrument
// that then receives the remaining bytes as MIDI messages (three bytes each, a render of one
// block after every fourth message, and a last second of rendering).

#include "FuzzSeeds.h"
#include "audio/Context.h"
#include "audio/Instrument.h"
#include "scripting/Script.h"
#include "scripting/ScriptInterface.h"
#include "state/Log.h"
#include "state/ModuleFactory.h"

#include <cstring>
#include <memory>
#include <string>

// Seeds the corpus with scripts joined to a short MIDI phrase, then splits each input at its first
// zero byte and plays the second part through an instrument holding the first as its script.
// Nothing is asserted about the output, so a run only fails by crashing, hanging or tripping a
// sanitizer.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setLogSink([](const char*) {});
    // The length is given because the phrase holds zero bytes; without it the string would end
    // after five.
    const std::string notes("\x90\x3c\x64\x80\x3c\x00\xb0\x40\x7f\x90\x3e\x50\xb0\x40\x00\xe0\x00\x40", 18);
    const std::vector<std::string> sources = {
        "on note\nwait(1000)\nplay_note($EVENT_NOTE + 12, 100, 0, 20000)\nmessage($EVENT_ID)\nend on\n"
        "on release\nnote_off(0)\nend on",
        "on init\ndeclare ui_label $l(1, 1)\ndeclare %a[12]\nend on\non note\n%a[$EVENT_NOTE mod 12] := 1\n"
        "set_text($l, identify_chord($l, %a))\nset_event_par(0, $EVENT_PAR_VOLUME, -6000)\nfade_out(0, 0, "
        "1)\n"
        "stop_wait($EVENT_ID, 1)\nend on",
        "on controller\nset_controller($CC_NUM + 1, %CC[$CC_NUM])\nset_rpn(1, 2)\npgs_set_key_val(K, 1, "
        "2)\nend on\n"
        "on pgs_changed\nmessage(pgs_get_key_val(K, 1))\nend on",
        "on note\nload_midi_file(0)\nmf_get_first(-1)\nmessage(mf_get_next_at(0, 960))\nset_key_display(0, "
        "127, 99)\n"
        "wait_ticks(480)\nignore_event($EVENT_ID)\nend on",
    };
    // The zero byte between script and phrase is the separator the run splits at, so the two must
    // change together.
    std::vector<std::string> seeds;
    for (const std::string& s : sources)
        seeds.push_back(s + std::string(1, '\0') + notes);
    fuzzseeds::seedEmptyCorpusFolders(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(data);
    const size_t sourceLength = strnlen(text, size);
    if (sourceLength > 4000)
        return 0;
    const std::string source(text, sourceLength);
    // Without a zero byte the script takes the whole input, and the minimum keeps this pointer at
    // the end, leaving no MIDI, rather than one past it.
    const uint8_t* midi = data + std::min(size, sourceLength + 1);
    const size_t midiLength = static_cast<size_t>(data + size - midi);

    ScriptInterface::installFactory();
    auto instrument = std::make_unique<Instrument>(nullptr);
    auto* script =
        dynamic_cast<Script*>(ModuleFactory::create("Script", instrument.get(), Instrument::RowScripts));
    if (script == nullptr)
        return 0;
    script->getVM().jumpLimit = 20000;
    script->setText(Script::RowSource, source.c_str());
    Context context;
    context.setSampleRate(48000.0f);
    instrument->initAudio(&context);
    // One or two leftover bytes are ignored, and at most 400 messages are sent.
    for (size_t i = 0; i + 3 <= midiLength && i < 3 * 400; i += 3)
    {
        instrument->midi(MIDI{midi[i], midi[i + 1], midi[i + 2]}, 0.0f);
        // True at offsets 9, 21, 33 and so on, the fourth message of each group; the messages
        // before it arrive with no audio rendered between them.
        if (i % 12 == 9)
        {
            instrument->renderVoices(0, 64);
            context.sampleClock += 64;
        }
    }
    // 750 blocks of 64 frames are 48000, one second at the rate set above. The clock is advanced
    // by hand after each block.
    for (int b = 0; b < 750; ++b)
    {
        instrument->renderVoices(0, 64);
        context.sampleClock += 64;
    }
    return 0;
}
