// tromlek-state-host: a session reload as a host does it, through JUCE's own hosting of the built
// LV2 or VST3 plug-in. The host moves every parameter (menus and switches to values between their
// steps), plays a block, keeps the state and its view of the values, moves everything again,
// restores the state and plays one block more: its view of every parameter must then be what it
// kept. An LV2 host learns the plug-in's values only from the parameter messages the plug-in
// sends while it plays, so this is what its controls and automation lanes would show.
//
//   tromlek-state-host --lv2 BUNDLE | --vst3 BUNDLE [--seed N] [--load-values]
//
// Prints one line per parameter the host sees wrong; the exit status is 0 when none is. With
// --load-values it only loads the plug-in, plays a few blocks and prints every value the host then
// sees, one "name<TAB>value" line per parameter (normalised, 6 decimals): what a host shows
// before anything is set.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
int fail(const juce::String& message)
{
    std::fprintf(stderr, "tromlek-state-host: %s\n", message.toRawUTF8());
    return 1;
}

void play(juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> buffer(std::max(2, plugin.getTotalNumOutputChannels()), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock(buffer, midi);
}

// The value a host sets: between two steps for a stepped parameter, anywhere for another.
float between(juce::Random& random, const juce::AudioProcessorParameter& parameter)
{
    const int steps = parameter.getNumSteps();
    if (!parameter.isDiscrete() || steps < 2)
        return random.nextFloat();
    const int step = random.nextInt(steps - 1);
    return (static_cast<float>(step) + 0.2f + 0.6f * random.nextFloat()) / static_cast<float>(steps - 1);
}

int run(juce::AudioPluginFormat& format, const juce::String& bundle, int seed, bool loadValues)
{
    juce::OwnedArray<juce::PluginDescription> types;
    if (format.getName() == "LV2")
    {
        // An LV2 host scans the folder its bundles lie in and knows plug-ins by their URIs.
        for (const auto& uri : format.searchPathsForPlugins(
                 juce::FileSearchPath(juce::File(bundle).getParentDirectory().getFullPathName()), false,
                 true))
            if (uri == TROMLEK_LV2_URI)
                format.findAllTypesForFile(types, uri);
    }
    else
        format.findAllTypesForFile(types, bundle);
    if (types.isEmpty())
        return fail("no plug-in in " + bundle);
    juce::String error;
    auto plugin = format.createInstanceFromDescription(*types[0], 48000.0, 512, error);
    if (plugin == nullptr)
        return fail("the plug-in does not load: " + error);
    plugin->enableAllBuses();
    plugin->prepareToPlay(48000.0, 512);
    play(*plugin);

    juce::Random random(seed);
    const auto& parameters = plugin->getParameters();
    if (parameters.isEmpty())
        return fail("the host sees no parameters of the plug-in");
    // The format's own bypass switch is the host's, not the plug-in's state.
    const auto* bypass = plugin->getBypassParameter();
    const auto isOurs = [&](const juce::AudioProcessorParameter* parameter)
    { return parameter->isAutomatable() && parameter != bypass && parameter->getName(100) != "Bypass"; };
    // Plays a few blocks, and lets the message thread pass on what the plug-in reports there.
    const auto settle = [&]
    {
        for (int i = 0; i < 5; ++i)
        {
            play(*plugin);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        }
        play(*plugin);
    };
    const auto moveAll = [&]
    {
        for (auto* parameter : parameters)
            if (isOurs(parameter))
                parameter->setValue(between(random, *parameter));
        settle();
    };

    if (loadValues)
    {
        settle();
        for (auto* parameter : parameters)
            if (isOurs(parameter))
                std::printf("%s\t%.6f\n", parameter->getName(100).toRawUTF8(),
                            static_cast<double>(parameter->getValue()));
        plugin->releaseResources();
        return 0;
    }

    moveAll();
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    std::vector<float> kept;
    for (auto* parameter : parameters)
        kept.push_back(parameter->getValue());

    moveAll();
    plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    settle();

    int wrong = 0, checked = 0;
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters[i];
        if (!isOurs(parameter))
            continue;
        ++checked;
        if (std::abs(parameter->getValue() - kept[static_cast<size_t>(i)]) > 1.0e-4f)
        {
            ++wrong;
            std::printf("%s not restored: kept %.4f, the host sees %.4f\n",
                        parameter->getName(100).toRawUTF8(),
                        static_cast<double>(kept[static_cast<size_t>(i)]),
                        static_cast<double>(parameter->getValue()));
        }
    }
    plugin->releaseResources();
    std::printf("%s: %d of %d parameters restored as the host sees them\n", format.getName().toRawUTF8(),
                checked - wrong, checked);
    return checked > 0 && wrong == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    juce::String kind, bundle;
    int seed = 1;
    bool loadValues = false;
    bool usable = true;
    for (int i = 1; i < argc && usable; ++i)
    {
        const juce::String option = argv[i];
        if (option == "--load-values")
            loadValues = true;
        else if ((option == "--lv2" || option == "--vst3" || option == "--seed") && i + 1 < argc)
        {
            const juce::String value = argv[++i];
            if (option == "--seed")
                seed = value.getIntValue();
            else
            {
                kind = option;
                bundle = value;
            }
        }
        else
            usable = false;
    }
    if (!usable || bundle.isEmpty())
    {
        std::fprintf(stderr,
                     "usage: tromlek-state-host --lv2 BUNDLE | --vst3 BUNDLE [--seed N] [--load-values]\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI gui;
    if (kind == "--lv2")
    {
        juce::LV2PluginFormat format;
        return run(format, juce::File::getCurrentWorkingDirectory().getChildFile(bundle).getFullPathName(),
                   seed, loadValues);
    }
    juce::VST3PluginFormat format;
    return run(format, juce::File::getCurrentWorkingDirectory().getChildFile(bundle).getFullPathName(), seed,
               loadValues);
}
