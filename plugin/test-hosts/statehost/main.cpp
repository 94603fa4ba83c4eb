// tromlek-state-host: a session reload as a host does it, through JUCE's own hosting of the built
// LV2 or VST3 plug-in. The host moves every parameter (menus and switches to values between their
// steps), plays a block, keeps the state and its view of the values, moves everything again,
// restores the state and plays one block more: its view of every parameter must then be what it
// kept. An LV2 host learns the plug-in's values only from the parameter messages the plug-in
// sends while it plays, so this is what its controls and automation lanes would show. A stepped
// parameter the host holds between two steps shows the step that plays, so for those the host's
// step is what counts.
//
// Then the host plays automation of every parameter in every block: ramps across the whole range,
// then values between steps held for a second. It counts the heap allocations and mutex locks
// inside its process calls (those of its own hosting code and of the format wrapper included;
// none may allocate), and how often the plug-in tells it a value: never, since the host made
// every change itself (a host writing automation would record an answer as the user's edit over
// its lane), also for a stepped parameter it ramps or holds between steps. Typed texts
// must land where the plug-in reads them (JUCE's VST3 hosting asks it).
//
//   tromlek-state-host --lv2 BUNDLE | --vst3 BUNDLE [--seed N] [--load-values | --long-blocks |
//                      --non-releasing ROUNDS | --program-change NUMBER:PRESET]
//
// Prints one line per parameter the host sees wrong; the exit status is 0 when none is. With
// --load-values it only loads the plug-in, plays a few blocks and prints every value the host then
// sees, one "name<TAB>value" line per parameter (normalised, 6 decimals): what a host shows
// before anything is set.
//
// With --long-blocks the host breaks its word: prepared for 512 frames, it hands the plug-in
// blocks of 600, 1,000, 2,048 and 4,096 frames, a kick at the start of every 512 frames of each;
// every part must sound, and nothing may be corrupted (run it under AddressSanitizer).
// With --non-releasing the host prepares again and again without releasing, at 44.1, 48 and
// 96 kHz and blocks of 64 to 1,024 frames, playing random notes and automation between the
// prepares, ROUNDS times over (every other round from a thread of its own).
// With --program-change the host sends a MIDI program change (which the plug-in's
// ProgramChange.json must map to the preset file PRESET), plays 20 blocks more with a second of
// messages between them, and must then see every value of the preset.
#include "support/AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace
{
int fail(const juce::String& message)
{
    std::fprintf(stderr, "tromlek-state-host: %s\n", message.toRawUTF8());
    return 1;
}

// What the host counted inside its process calls.
struct ProcessCounts
{
    int calls = 0, allocations = 0, locks = 0;
};

void play(juce::AudioPluginInstance& plugin, ProcessCounts* counts = nullptr)
{
    juce::AudioBuffer<float> buffer(std::max(2, plugin.getTotalNumOutputChannels()), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.ensureSize(256);
    if (counts == nullptr)
    {
        plugin.processBlock(buffer, midi);
        return;
    }
    {
        AllocationScope scope;
        plugin.processBlock(buffer, midi);
        counts->allocations += scope.count();
        counts->locks += scope.locks();
    }
    ++counts->calls;
}

// How often the plug-in told the host each parameter's value. JUCE's LV2 hosting tells it inside
// the process call, where this counts without allocating or locking.
struct Reports final : juce::AudioProcessorListener
{
    explicit Reports(int parameters) : told(static_cast<size_t>(parameters)) {}
    std::vector<std::atomic<int>> told;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        if (index >= 0 && static_cast<size_t>(index) < told.size())
            told[static_cast<size_t>(index)].fetch_add(1);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    std::map<int, int> take()
    {
        std::map<int, int> taken;
        for (size_t i = 0; i < told.size(); ++i)
            taken[static_cast<int>(i)] = told[i].exchange(0);
        return taken;
    }
};

int stepOf(const juce::AudioProcessorParameter& parameter, float value)
{
    return static_cast<int>(std::floor(static_cast<double>(value) * (parameter.getNumSteps() - 1) + 0.5));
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

// The host's blocks after a prepare for 512 frames: every frame must sound, in each format.
int playLongBlocks(juce::AudioPluginInstance& plugin)
{
    constexpr int prepared = 512;
    constexpr int kick = 36;
    int faults = 0;
    for (const int frames : {600, 1000, 2048, 4096})
    {
        plugin.prepareToPlay(48000.0, prepared);
        juce::AudioBuffer<float> buffer(std::max(2, plugin.getTotalNumOutputChannels()), frames);
        juce::MidiBuffer midi;
        midi.ensureSize(256);
        for (int block = 0; block < 3; ++block)
        {
            buffer.clear();
            midi.clear();
            for (int at = 0; at < frames; at += prepared)
            {
                midi.addEvent(juce::MidiMessage::noteOn(1, kick, static_cast<juce::uint8>(110)), at);
                midi.addEvent(juce::MidiMessage::noteOff(1, kick), std::min(frames - 1, at + 200));
            }
            plugin.processBlock(buffer, midi);
            // The first block after a prepare may start one engine block late.
            if (block == 0)
                continue;
            for (int at = 0; at < frames; at += prepared)
            {
                const int length = std::min(prepared, frames - at);
                float peak = 0.0f;
                bool finite = true;
                for (int c = 0; c < 2; ++c)
                    for (int i = at; i < at + length; ++i)
                    {
                        const float s = buffer.getSample(c, i);
                        finite = finite && std::isfinite(s);
                        peak = std::max(peak, std::abs(s));
                    }
                if (!finite || peak < 1.0e-3f)
                {
                    ++faults;
                    std::printf("blocks of %d frames after a prepare for %d: frames %d to %d %s\n", frames,
                                prepared, at, at + length - 1, finite ? "are silent" : "are not numbers");
                }
            }
        }
    }
    plugin.releaseResources();
    return faults;
}

// Prepares again and again without a release between, playing a little after each prepare:
// every other round on the host's message thread, the message loop running now and then between
// blocks, and the others on a thread of their own while the message thread runs, as a
// validator runs its tests.
int prepareWithoutReleasing(juce::AudioPluginInstance& plugin, juce::Random& random, int rounds)
{
    const auto& parameters = plugin.getParameters();
    int prepares = 0;
    const auto round = [&](bool onMessageThread)
    {
        for (const double rate : {44100.0, 48000.0, 96000.0})
            for (const int block : {64, 128, 256, 512, 1024})
            {
                plugin.prepareToPlay(rate, block);
                ++prepares;
                juce::AudioBuffer<float> buffer(std::max(2, plugin.getTotalNumOutputChannels()), block);
                juce::MidiBuffer midi;
                for (int i = 0; i < 8; ++i)
                {
                    buffer.clear();
                    midi.clear();
                    midi.addEvent(
                        juce::MidiMessage::noteOn(1, 36 + random.nextInt(48),
                                                  static_cast<juce::uint8>(1 + random.nextInt(127))),
                        random.nextInt(block));
                    for (auto* parameter : parameters)
                        if (random.nextInt(4) == 0)
                            parameter->setValue(random.nextFloat());
                    plugin.processBlock(buffer, midi);
                    if (onMessageThread && random.nextInt(3) == 0)
                        juce::MessageManager::getInstance()->runDispatchLoopUntil(1 + random.nextInt(20));
                }
            }
    };
    for (int r = 0; r < rounds; ++r)
    {
        if (r % 2 == 0)
        {
            round(true);
            continue;
        }
        std::atomic<bool> done{false};
        std::thread worker(
            [&]
            {
                round(false);
                done = true;
            });
        while (!done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        worker.join();
    }
    plugin.releaseResources();
    std::printf("%d prepares without a release between, each followed by 8 blocks\n", prepares);
    return 0;
}

// Sends MIDI program change `number` in a block, plays 20 blocks more with a second of messages
// between them, and compares the host's view of every parameter the preset file names with the
// preset's value (a stepped one by its step). One line per parameter the host sees otherwise.
int checkProgramChange(juce::AudioPluginInstance& plugin, int number, const juce::File& preset,
                       const std::function<bool(const juce::AudioProcessorParameter*)>& isOurs)
{
    const auto document = juce::JSON::parse(preset.loadFileAsString());
    const auto* settings = document.getProperty("dsp_settings", {}).getArray();
    if (settings == nullptr || settings->isEmpty())
        return fail("no preset values in " + preset.getFullPathName());
    juce::AudioBuffer<float> buffer(std::max(2, plugin.getTotalNumOutputChannels()), 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::programChange(1, number), 100);
    buffer.clear();
    plugin.processBlock(buffer, midi);
    for (int i = 0; i < 20; ++i)
    {
        buffer.clear();
        juce::MidiBuffer none;
        plugin.processBlock(buffer, none);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
    int wrong = 0, compared = 0;
    for (const auto& setting : *settings)
    {
        const auto key = setting.getProperty("key", {}).toString();
        const auto value = static_cast<float>(static_cast<double>(setting.getProperty("value", 0.0)));
        for (auto* parameter : plugin.getParameters())
        {
            if (!isOurs(parameter) || parameter->getName(100).toLowerCase().removeCharacters(" -") != key)
                continue;
            ++compared;
            const float seen = parameter->getValue();
            const bool same = parameter->getNumSteps() > 1 && parameter->getNumSteps() < 1000
                                  ? stepOf(*parameter, seen) == stepOf(*parameter, value)
                                  : std::abs(seen - value) < 1.0e-4f;
            if (!same)
            {
                std::printf("%s: the host sees %.6f (%s) after program change %d, the preset holds %.6f\n",
                            parameter->getName(100).toRawUTF8(), static_cast<double>(seen),
                            parameter->getText(seen, 100).toRawUTF8(), number, static_cast<double>(value));
                ++wrong;
            }
        }
    }
    if (compared == 0)
        return fail("the host sees none of the preset's parameters");
    std::printf("%s: %d of the preset's values seen as the preset holds them after program change %d\n",
                plugin.getPluginDescription().pluginFormatName.toRawUTF8(), compared - wrong, number);
    return wrong == 0 ? 0 : 1;
}

int run(juce::AudioPluginFormat& format, const juce::String& bundle, int seed, bool loadValues,
        bool longBlocks, int nonReleasingRounds, const juce::String& programChange)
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
    if (longBlocks)
    {
        const int faults = playLongBlocks(*plugin);
        std::printf("%s: %s\n", format.getName().toRawUTF8(),
                    faults == 0 ? "every part of every longer block sounds" : "longer blocks lose frames");
        return faults == 0 ? 0 : 1;
    }
    if (nonReleasingRounds > 0)
        return prepareWithoutReleasing(*plugin, random, nonReleasingRounds);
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

    if (programChange.isNotEmpty())
    {
        settle();
        const int result =
            checkProgramChange(*plugin, programChange.upToFirstOccurrenceOf(":", false, false).getIntValue(),
                               juce::File(programChange.fromFirstOccurrenceOf(":", false, false)), isOurs);
        plugin->releaseResources();
        return result;
    }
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
        const float keptValue = kept[static_cast<size_t>(i)];
        const bool same = parameter->isDiscrete() && parameter->getNumSteps() >= 2
                              ? stepOf(*parameter, parameter->getValue()) == stepOf(*parameter, keptValue)
                              : std::abs(parameter->getValue() - keptValue) <= 1.0e-4f;
        if (!same)
        {
            ++wrong;
            std::printf("%s not restored: kept %.4f, the host sees %.4f\n",
                        parameter->getName(100).toRawUTF8(),
                        static_cast<double>(kept[static_cast<size_t>(i)]),
                        static_cast<double>(parameter->getValue()));
        }
    }
    std::printf("%s: %d of %d parameters restored as the host sees them\n", format.getName().toRawUTF8(),
                checked - wrong, checked);

    // Typed texts as the host passes them on: step names in any case, and text that is no value,
    // which keeps the value the parameter has (0.2 here). JUCE's VST3 hosting asks the plug-in;
    // its LV2 hosting reads the text itself (LV2 has no way to ask), so those lines only inform.
    struct Typed
    {
        const char* name;
        const char* text;
        const char* shows;
    };
    const Typed typed[] = {{"Kit", "lo-fi", "Lo-Fi"},
                           {"Character", "tape", "Tape"},
                           {"Latch", "on", "On"},
                           {"Volume", "abc", nullptr},
                           {"Tune 1", "-3,5", nullptr}};
    const bool asksThePlugin = format.getName() != "LV2";
    int typedWrong = 0;
    for (const auto& t : typed)
        for (auto* parameter : parameters)
            if (parameter->getName(100) == t.name)
            {
                parameter->setValue(0.2f);
                const juce::String before = parameter->getText(parameter->getValue(), 100);
                const juce::String shows = parameter->getText(parameter->getValueForText(t.text), 100);
                const juce::String expected = t.shows != nullptr ? juce::String(t.shows) : before;
                if (shows != expected)
                {
                    std::printf("%s: \"%s\" typed into %s shows %s, not %s\n", format.getName().toRawUTF8(),
                                t.text, t.name, shows.toRawUTF8(), expected.toRawUTF8());
                    typedWrong += asksThePlugin ? 1 : 0;
                }
            }
    settle();

    // Automation: every parameter moves in every block, the message thread running between
    // blocks as a host's does.
    Reports reports(parameters.size());
    plugin->addListener(&reports);
    constexpr int blocks = 200;
    const auto automate = [&](auto valueAt, ProcessCounts& counts)
    {
        for (int block = 0; block < blocks; ++block)
        {
            for (auto* parameter : parameters)
                if (isOurs(parameter))
                    parameter->setValue(valueAt(*parameter, block));
            play(*plugin, &counts);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
        play(*plugin);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        return reports.take();
    };
    int tooMany = 0;
    const auto checkReports = [&](const std::map<int, int>& told, auto allowed, const char* what)
    {
        for (auto* parameter : parameters)
        {
            if (!isOurs(parameter))
                continue;
            const auto found = told.find(parameter->getParameterIndex());
            const int count = found != told.end() ? found->second : 0;
            if (count > allowed(*parameter))
            {
                ++tooMany;
                std::printf("%s told the host %d times %s (at most %d)\n",
                            parameter->getName(100).toRawUTF8(), count, what, allowed(*parameter));
            }
        }
    };

    (void)reports.take();
    ProcessCounts ramps;
    const auto ramp = [](const juce::AudioProcessorParameter&, int block)
    { return static_cast<float>(block) / static_cast<float>(blocks - 1); };
    const auto never = [](const juce::AudioProcessorParameter&) { return 0; };
    checkReports(automate(ramp, ramps), never, "during a ramp");
    std::map<const juce::AudioProcessorParameter*, float> heldAt;
    for (auto* parameter : parameters)
        heldAt[parameter] = between(random, *parameter);
    ProcessCounts held;
    // Held for 200 blocks of 512 frames and 5 ms of message thread each: about two seconds.
    checkReports(automate([&](const juce::AudioProcessorParameter& p, int) { return heldAt[&p]; }, held),
                 never, "while held between steps");
    plugin->removeListener(&reports);
    // Nothing moves: what is left is the format's own work around a block.
    ProcessCounts still;
    for (int block = 0; block < blocks; ++block)
        play(*plugin, &still);
    std::printf("%s: %d allocations and %d mutex locks in %d process calls with no parameter moving\n",
                format.getName().toRawUTF8(), still.allocations, still.locks, still.calls);
    std::printf(
        "%s: %d allocations and %d mutex locks in %d process calls with ramps on every parameter, %d and "
        "%d in %d with values held\n",
        format.getName().toRawUTF8(), ramps.allocations, ramps.locks, ramps.calls, held.allocations,
        held.locks, held.calls);

    // Locks are left to JUCE (its wrappers' callback lock, its listeners' and its hosting's own);
    // nothing may allocate.
    const int allocations = ramps.allocations + held.allocations + still.allocations;
    if (allocations != 0)
        std::printf("%s: the process calls allocated %d times\n", format.getName().toRawUTF8(), allocations);

    plugin->releaseResources();
    return checked > 0 && wrong == 0 && tooMany == 0 && typedWrong == 0 && allocations == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    juce::String kind, bundle;
    int seed = 1;
    bool loadValues = false;
    bool longBlocks = false;
    int nonReleasingRounds = 0;
    juce::String programChange;
    bool usable = true;
    for (int i = 1; i < argc && usable; ++i)
    {
        const juce::String option = argv[i];
        if (option == "--load-values")
            loadValues = true;
        else if (option == "--long-blocks")
            longBlocks = true;
        else if ((option == "--lv2" || option == "--vst3" || option == "--seed" ||
                  option == "--non-releasing" || option == "--program-change") &&
                 i + 1 < argc)
        {
            const juce::String value = argv[++i];
            if (option == "--program-change")
                programChange = value;
            else if (option == "--seed")
                seed = value.getIntValue();
            else if (option == "--non-releasing")
                nonReleasingRounds = std::max(1, value.getIntValue());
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
        std::fprintf(stderr, "usage: tromlek-state-host --lv2 BUNDLE | --vst3 BUNDLE [--seed N] "
                             "[--load-values | --long-blocks "
                             "| --non-releasing ROUNDS | --program-change NUMBER:PRESET]\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI gui;
    if (kind == "--lv2")
    {
        juce::LV2PluginFormat format;
        return run(format, juce::File::getCurrentWorkingDirectory().getChildFile(bundle).getFullPathName(),
                   seed, loadValues, longBlocks, nonReleasingRounds, programChange);
    }
    juce::VST3PluginFormat format;
    return run(format, juce::File::getCurrentWorkingDirectory().getChildFile(bundle).getFullPathName(), seed,
               loadValues, longBlocks, nonReleasingRounds, programChange);
}
