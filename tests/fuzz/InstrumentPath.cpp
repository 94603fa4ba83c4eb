// Feeds arbitrary paths and values to the instrument's path access. Input: one operation byte
// ('g' get, 'i' integer set, 'd' real set, 't' text or instrument-text set, 'f' find and write
// the path back), the path up to the first line feed, then the value. Whatever happens, the tree
// must stay whole: it writes, reads back and writes again to the same text.
#include "audio/AudioRenderLock.h"
#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Instrument.h"
#include "state/InstrumentText.h"
#include "state/Log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// Runs one operation on a small fixed instrument, built anew for each input so that no change
// carries over to the next. The entry point splits the input, loads the instrument, attaches a
// lock and a context, and only then uses the path. Damage done by an operation may stay hidden
// until later, so every known operation is followed by two rendered blocks and a text round trip.
const char* const instrumentText = R"({
  "Module": "Instrument",
  "Groups": [
    { "Module": "Group", "Name": "A", "Conditions": [ { "Module": "ConditionKeyswitch" }, { "Module": "ConditionRandom" } ],
      "Zones": [ { "Module": "Zone", "Low Key": 10, "High Key": 20, "Slices": [ 1, 0, 10 ] }, { "Module": "Zone" } ] },
    { "Module": "Group", "Name": "B", "Output": -1 }
  ],
  "Mappings": [ { "Module": "Mapping", "Zones": [ { "Module": "Zone" } ] } ],
  "Voice Groups": [ { "Module": "VoiceGroup" }, { "Module": "VoiceGroup" } ],
  "Data Files": [ { "Module": "DataFile", "Data": [ 1, 2, 3 ] } ],
  "FX Busses": [ { "Module": "EffectBus", "Effects": [ { "Module": "EffectSend", "Output": -2, "EffectMods": [
    { "Module": "EffectMod", "LFO": "On", "Length": 3 }, { "Module": "EffectMod", "Source": "Prev Mod" } ] } ] },
    { "Module": "EffectBus" } ]
})";

struct PlainLock : AudioRenderLock
{
    bool audioRenderLock_lock() override { return true; }
    void audioRenderLock_unlock() override {}
};

std::string write(const Module& module)
{
    int length = 0;
    // serialize hands over a new array, which unique_ptr frees; the string is built from the
    // reported length, not by looking for a terminator.
    std::unique_ptr<char[]> text(serialize(&module, length, true));
    return std::string(text.get(), size_t(length));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A static initialiser runs once per process, so the first input silences the log for all
    // later ones.
    static bool quiet = []
    {
        setLogSink([](const char*) {});
        return true;
    }();
    (void)quiet;
    if (size < 1)
        return 0;
    const char op = char(data[0]);
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // Without a line feed the whole rest is the path and the value is empty; a lone operation byte
    // leaves both empty.
    const size_t split = rest.find('\n');
    const std::string path = rest.substr(0, split);
    const std::string value = split == std::string::npos ? std::string() : rest.substr(split + 1);

    std::unique_ptr<Instrument> instrument(static_cast<Instrument*>(deserialize(instrumentText, nullptr)));
    if (!instrument)
        std::abort();
    Context context;
    PlainLock lock;
    instrument->setAudioRenderLock(&lock);
    instrument->initAudio(&context);

    // A value that starts with '-' gives 0 to -4 by its length, any other gives 0: "-12" has three
    // bytes and gives -3, "-1234" has five and gives 0. The size thus never exceeds the four
    // entries of the arrays below.
    const int32_t count = value.size() > 0 && value[0] == '-' ? -int32_t(value.size() % 5) : 0;
    int type = 0, index = 0, row = 0;
    switch (op)
    {
    case 'g':
        instrument->get(path.c_str(), type, index);
        break;
    case 'i':
    {
        int32_t numbers[4] = {std::atoi(value.c_str()), 1, 2, 3};
        instrument->set(path.c_str(), 2, ParamValue{numbers, count}, false);
        break;
    }
    case 'd':
    {
        double numbers[4] = {std::atof(value.c_str()), 0.5, 0.25, 1.0};
        instrument->set(path.c_str(), 0, ParamValue{numbers, count}, false);
        instrument->set(path.c_str(), 1, ParamValue{numbers, count}, false);
        break;
    }
    case 't':
    {
        // An empty value is passed as a null pointer, and the fixed entries add another null, a
        // module's text and an empty string.
        const char* texts[4] = {value.empty() ? nullptr : value.c_str(), nullptr, "{ \"Module\": \"Zone\" }",
                                ""};
        instrument->set(path.c_str(), 3, ParamValue{texts, count}, false);
        instrument->set(path.c_str(), 4, ParamValue{texts, count}, false);
        break;
    }
    case 'f':
    {
        if (Module* found = instrument->find(path.c_str(), row))
        {
            char out[128];
            // The path written is not looked at; the call is made to see that it keeps within the
            // size it is given.
            instrument->find(out, int(sizeof(out)), found, row, -1);
        }
        break;
    }
    default:
        return 0;
    }

    // The effects run on whatever the path set: a sounding block and a silent one.
    float gain = 1.0f;
    // Channels 0 and 1 are both written, so a bus with fewer is left alone; 64 samples match the
    // block rendered below.
    if (Bus* bus = instrument->getBus(-1, gain); bus != nullptr && bus->numChannels >= 2)
    {
        for (int k = 0; k < 64; ++k)
            bus->channels[0][k] = bus->channels[1][k] = 0.25f;
        bus->activeMask |= 3u;
    }
    instrument->renderEffects(64);
    instrument->renderEffects(64);

    const std::string first = write(*instrument);
    std::unique_ptr<Module> again(deserialize(first.c_str(), nullptr));
    if (!again || write(*again) != first)
        std::abort();
    return 0;
}
