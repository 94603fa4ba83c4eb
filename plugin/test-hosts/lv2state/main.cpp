// tromlek-lv2-state: writes an LV2 state directory (as `jalv -l DIR` loads it) holding a session
// state of the Tromlek processor itself, for the real-host test: the processor is created over
// the content, given the settings and learned controllers, and asked for its state, which goes
// where JUCE's LV2 wrapper keeps it (the plug-in's "StateString" property, in JUCE's base64).
//
//   tromlek-lv2-state --content FILE.blob --out DIR [--set KEY=VALUE]... [--learn KEY=CC]...
//
// VALUE is normalised 0..1; CC is a learnable controller number.
#include "OutputFile.h"
#include "TemporaryPluginHome.h"
#include "TromlekAudioProcessor.h"
#include "state/Log.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>

namespace
{
constexpr const char* pluginUri = "https://zavu.example/plugins/tromlek";

int fail(const juce::String& message)
{
    std::fprintf(stderr, "tromlek-lv2-state: %s\n", message.toRawUTF8());
    return 1;
}

int run(int argc, char** argv)
{
    juce::String content, out;
    juce::StringPairArray sets, learns;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option = argv[i], value = argv[i + 1];
        if (option == "--content")
            content = value;
        else if (option == "--out")
            out = value;
        else if ((option == "--set" || option == "--learn") && value.containsChar('='))
            (option == "--set" ? sets : learns)
                .set(value.upToFirstOccurrenceOf("=", false, false),
                     value.fromFirstOccurrenceOf("=", false, false));
        else
            return fail("unknown option " + option + " " + value);
    }
    if (content.isEmpty() || out.isEmpty() || argc % 2 == 0)
        return fail("usage: tromlek-lv2-state --content FILE.blob --out DIR [--set KEY=VALUE]... [--learn "
                    "KEY=CC]...");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::unique_ptr<juce::AudioProcessor> plugin =
        TemporaryPluginHome("tromlek-lv2-state", cwd.getChildFile(content)).createProcessor();
    auto* processor = dynamic_cast<TromlekAudioProcessor*>(plugin.get());
    if (processor == nullptr || !processor->hasInstrument())
        return fail(content + " is no valid content file or lists no instrument");

    for (const auto& key : sets.getAllKeys())
    {
        auto* parameter = processor->getDSPParameter(processor->getParameterIndex(key));
        const double value = sets[key].getDoubleValue();
        if (parameter == nullptr || !(value >= 0.0 && value <= 1.0))
            return fail("cannot set " + key + " to " + sets[key]);
        parameter->setValue(static_cast<float>(value));
    }
    for (const auto& key : learns.getAllKeys())
    {
        const int index = processor->getParameterIndex(key);
        const int controller = learns[key].getIntValue();
        if (index < 0 || !MidiLearnManager::isLearnable(controller))
            return fail("cannot learn controller " + learns[key] + " for " + key);
        processor->getMidiLearnManager().assign(index, controller);
    }

    juce::MemoryBlock state;
    processor->getStateInformation(state);
    const auto folder = cwd.getChildFile(out);
    if (!folder.createDirectory())
        return fail("cannot create " + out);
    const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    const juce::String manifest = prefixes + "<state.ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <" + pluginUri +
                                  "> ;\n\trdfs:seeAlso <state.ttl> .\n";
    // JUCE's base64 uses letters, digits, '.' and '+' only: nothing to escape in a Turtle string.
    const juce::String body = prefixes + "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <" + pluginUri +
                              "> ;\n\tstate:state [\n\t\t<" + pluginUri + ":StateString> \"" +
                              state.toBase64Encoding() + "\"\n\t] .\n";
    // Not File::replaceWithText, which reports a file whose write failed (a full disc) as written.
    std::string error;
    if (!writeFileReplacing(folder.getChildFile("manifest.ttl").getFullPathName().toStdString(),
                            manifest.toStdString(), error) ||
        !writeFileReplacing(folder.getChildFile("state.ttl").getFullPathName().toStdString(),
                            body.toStdString(), error))
        return fail(error);
    std::printf("wrote the state of %d settings and %d learned controllers to %s\n", sets.size(),
                learns.size(), folder.getFullPathName().toRawUTF8());
    return 0;
}
} // namespace

static void quiet(const char*) {}

int main(int argc, char** argv)
{
    setLogSink(quiet);
    juce::ScopedJuceInitialiser_GUI juce;
    return run(argc, argv);
}
