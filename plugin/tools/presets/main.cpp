// tromlek-presets: makes the factory presets from the content, through the Tromlek processor
// itself, so that every preset holds exactly the parameters and values a user's own save of that
// sound would hold.
//
//   tromlek-presets --content FILE.blob --recipes RECIPES.json --out DIR
//
// RECIPES.json is an array of {"name", "category", "author", "settings": {KEY: VALUE}}, each
// VALUE normalised 0..1 (a choice of n steps has its step i at i / (n - 1)). Every preset starts
// from the instrument's own values, so a recipe without settings holds those. The preset files
// DIR/NAME.patch are written anew on every run.
#include "OutputFile.h"
#include "TemporaryPluginHome.h"
#include "TromlekAudioProcessor.h"
#include "state/Log.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>

namespace
{
int fail(const juce::String& message)
{
    std::fprintf(stderr, "tromlek-presets: %s\n", message.toRawUTF8());
    return 1;
}

// The value of a recipe's setting: normalised 0..1, as the preset file holds it (so that a
// recipe outlives changes of a control's range or unit).
bool settingValue(const DSPParameter& parameter, const juce::var& wanted, float& value, juce::String& error)
{
    const bool number = wanted.isInt() || wanted.isInt64() || wanted.isDouble();
    if (!number || !(static_cast<double>(wanted) >= 0.0 && static_cast<double>(wanted) <= 1.0))
        return error = parameter.getKey() + " needs a value from 0 to 1", false;
    value = static_cast<float>(static_cast<double>(wanted));
    return true;
}

int run(int argc, char** argv)
{
    juce::String content, recipesPath, out;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option = argv[i];
        if (option == "--content")
            content = argv[i + 1];
        else if (option == "--recipes")
            recipesPath = argv[i + 1];
        else if (option == "--out")
            out = argv[i + 1];
        else
            return fail("unknown option " + option);
    }
    if (content.isEmpty() || recipesPath.isEmpty() || out.isEmpty() || argc % 2 == 0)
        return fail("usage: tromlek-presets --content FILE.blob --recipes RECIPES.json --out DIR");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto recipes = juce::JSON::parse(cwd.getChildFile(recipesPath));
    if (!recipes.isArray())
        return fail("cannot read the recipes in " + recipesPath);

    // The content reaches the processor through a per-user settings file of a temporary folder,
    // whose empty preset folders keep any installed initial patch out of the presets.
    std::unique_ptr<juce::AudioProcessor> plugin =
        TemporaryPluginHome("tromlek-presets", cwd.getChildFile(content)).createProcessor();
    auto* processor = dynamic_cast<TromlekAudioProcessor*>(plugin.get());
    if (processor == nullptr || !processor->hasInstrument())
        return fail(content + " is no valid content file or lists no instrument");

    // Each preset starts from the instrument's own values.
    std::map<DSPParameter*, float> initial;
    for (const auto& [key, parameter] : processor->getDSPParameters())
        initial[parameter] = parameter->getValue();

    const auto folder = cwd.getChildFile(out);
    if (!folder.createDirectory())
        return fail("cannot create " + out);
    for (const auto& recipe : *recipes.getArray())
    {
        const auto name = recipe.getProperty("name", {}).toString();
        if (name.isEmpty() || juce::File::createLegalFileName(name) != name)
            return fail("a recipe needs a name that is a legal file name");
        for (const auto& [parameter, value] : initial)
            parameter->setValue(value);
        if (auto* settings = recipe.getProperty("settings", {}).getDynamicObject())
            for (const auto& setting : settings->getProperties())
            {
                const int key = processor->getParameterIndex(setting.name.toString());
                auto* parameter = processor->getDSPParameter(key);
                if (parameter == nullptr)
                    return fail(name + ": no parameter " + setting.name.toString());
                float value = 0.0f;
                juce::String error;
                if (!settingValue(*parameter, setting.value, value, error))
                    return fail(name + ": " + error);
                parameter->setValue(value);
            }

        const auto document = processor->collectStateInformation(false, true);
        auto* information = document->getProperty("general_program_information").getDynamicObject();
        information->setProperty("category", recipe.getProperty("category", {}).toString());
        information->setProperty("author", recipe.getProperty("author", {}).toString());
        const auto text = juce::JSON::toString(juce::var(document.get()), false);
        const auto file = folder.getChildFile(name + ProgramLibrary::programFileExtension);
        // Not File::replaceWithData, which takes a temporary file whose write failed (a full disc)
        // for the preset and reports it saved: the build would install a cut preset.
        std::string error;
        if (!writeFileReplacing(file.getFullPathName().toStdString(),
                                std::string(text.toRawUTF8(), text.getNumBytesAsUTF8()), error))
            return fail(error);
    }
    std::printf("wrote %d factory presets to %s\n", recipes.getArray()->size(),
                folder.getFullPathName().toRawUTF8());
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
