// The product processor over the real engine and the generated demo content: a DAW session saved
// and reloaded in any order of operations, also while audio runs, and the factory presets the
// build makes.
#include "ContentLocation.h"
#include "PluginTestSupport.h"
#include "TromlekAudioProcessor.h"
#include "VEPubEngineBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// JUCE's plugin wrappers call this entry point to make the processor. The caller owns the returned
// raw pointer, so create() puts it in a unique_ptr at once.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

#if defined(TROMLEK_DEMO_DIR) && defined(TROMLEK_PRESETS_DATA_DIR)

using namespace plugintest;

namespace
{
// savedSession() makes the state in one processor, the tests load it into others, and
// expectSession() checks what arrived. Nothing passes between the processors but the memory block,
// the settings folder and the content path.
class ProductStateTest : public testing::Test
{
protected:
    // Declared before config, so it is destroyed after it: the folder outlives the environment
    // setting that points into it.
    TemporaryFolder folder;
    std::unique_ptr<ScopedEnvironment> config;

    void SetUp() override
    {
        // Set before the content path and the first processor, so that a lookup through
        // XDG_CONFIG_HOME lands in the temporary folder and not in the user's own settings.
        config =
            std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME", folder.root.getFullPathName().toRawUTF8());
        // Must come before create(), which expects each new processor to have its instrument.
        ContentLocation::updateContentPath(true, juce::String(TROMLEK_DEMO_DIR) + "/demo.blob");
    }

    static std::unique_ptr<TromlekAudioProcessor> create()
    {
        std::unique_ptr<TromlekAudioProcessor> processor(
            dynamic_cast<TromlekAudioProcessor*>(createPluginFilter()));
        // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
        // returns a value. The && keeps hasInstrument() from being called on a null pointer.
        EXPECT_TRUE(processor != nullptr && processor->hasInstrument());
        return processor;
    }

    static DSPParameter& parameter(PluginProcessorBase& processor, const char* key)
    {
        auto* p = processor.getDSPParameter(processor.getParameterIndex(key));
        EXPECT_NE(p, nullptr) << key;
        return *p;
    }

    // The session a user saves: volume1 0.2, speed 1, mute3 On, controller 20 learned for
    // volume2, the last one-shot key 41.
    static juce::MemoryBlock savedSession()
    {
        // This processor is gone when the function returns, so a test can get these values only
        // from the returned bytes.
        auto processor = create();
        parameter(*processor, "volume1").setValueNotifyingHost(0.2f);
        parameter(*processor, "speed").setValueNotifyingHost(1.0f);
        parameter(*processor, "mute3").setValueNotifyingHost(1.0f);
        processor->getMidiLearnManager().assign(processor->getParameterIndex("volume2"), 20);
        processor->setLastOneShotKeyPressed(41);
        juce::MemoryBlock state;
        processor->getStateInformation(state);
        return state;
    }

    static void expectSession(TromlekAudioProcessor& processor)
    {
        // The comparison is exact: 0.2 has no exact binary form, so a state that stored it with
        // too few digits would fail here.
        EXPECT_EQ(parameter(processor, "volume1").getValue(), 0.2f);
        EXPECT_EQ(parameter(processor, "speed").getValue(), 1.0f);
        EXPECT_EQ(parameter(processor, "mute3").getValue(), 1.0f);
        EXPECT_EQ(parameter(processor, "mute3").getText(), "On");
        // This checks the assignment and not volume2's value, which incoming controller 20 events
        // may move.
        EXPECT_EQ(processor.getMidiLearnManager().getAssignedCC(processor.getParameterIndex("volume2")), 20);
        EXPECT_EQ(processor.getLastOneShotKeyPressed(), 41);
    }

    static void play(TromlekAudioProcessor& processor, int blocks, const juce::MidiBuffer& midi = {})
    {
        juce::AudioBuffer<float> buffer(2, 512);
        for (int i = 0; i < blocks; ++i)
        {
            // processBlock takes the MIDI buffer by non-const reference and may change it, so each
            // block gets its own copy. The same events therefore play again in every block.
            juce::MidiBuffer events(midi);
            processor.processBlock(buffer, events);
        }
    }
};
} // namespace

TEST_F(ProductStateTest, ADawSessionReloadsInAnyOrderOfOperations)
{
    const auto session = savedSession();
    enum class Order
    {
        beforePrepare,
        afterPrepare,
        afterAudio,
        twice
    };
    // Three of the orders prepare before loading; beforePrepare loads first and prepares after.
    // Only afterAudio has rendered blocks before the state arrives, and twice loads it over
    // itself.
    for (const auto order : {Order::beforePrepare, Order::afterPrepare, Order::afterAudio, Order::twice})
    {
        SCOPED_TRACE(static_cast<int>(order));
        auto processor = create();
        if (order != Order::beforePrepare)
            processor->prepareToPlay(48000.0, 512);
        if (order == Order::afterAudio)
            play(*processor, 4);
        processor->setStateInformation(session.getData(), static_cast<int>(session.getSize()));
        if (order == Order::twice)
            processor->setStateInformation(session.getData(), static_cast<int>(session.getSize()));
        if (order == Order::beforePrepare)
            processor->prepareToPlay(48000.0, 512);
        // Two blocks render before the check, so a restored value that rendering overwrites is
        // caught too.
        play(*processor, 2);
        expectSession(*processor);

        // The state written back is the state that was read.
        juce::MemoryBlock again;
        processor->getStateInformation(again);
        // MemoryBlock compares size and bytes, so the entries must also come back in the same
        // order and format.
        EXPECT_EQ(again, session);
    }
}

TEST_F(ProductStateTest, ALearnedControllerOfTheSessionDrivesItsParameter)
{
    const auto session = savedSession();
    auto processor = create();
    // The controller assignment comes from this state alone; the test itself assigns nothing.
    processor->setStateInformation(session.getData(), static_cast<int>(session.getSize()));
    processor->prepareToPlay(48000.0, 512);
    juce::MidiBuffer midi;
    // 127 is the top of the 0 to 127 controller range, so the parameter must reach exactly 1.0.
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 20, 127), 10);
    play(*processor, 1, midi);
    EXPECT_EQ(parameter(*processor, "volume2").getValue(), 1.0f);
}

TEST_F(ProductStateTest, ReloadingWhileAudioRunsIsSafe)
{
    const auto session = savedSession();
    auto processor = create();
    juce::MemoryBlock fresh;
    // Taken before any change, so that the loop below has a second state whose values differ from
    // the session's.
    processor->getStateInformation(fresh);
    processor->prepareToPlay(48000.0, 512);

    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            int n = 0;
            while (!stop.load())
            {
                juce::MidiBuffer midi;
                // The key walks through 36 to 51 and the controller through 0 to 127: block 17
                // plays key 37 and sends value 17. Controller 20 is the one the session assigns,
                // so its events meet the reloads.
                midi.addEvent(juce::MidiMessage::noteOn(1, 36 + n % 16, static_cast<juce::uint8>(100)), 0);
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 20, n % 128), 100);
                processor->processBlock(buffer, midi);
                ++n;
            }
        });
    for (int i = 0; i < 20; ++i)
    {
        // Even rounds load the session and odd ones the fresh state. The last round is 19, so the
        // loop ends on the fresh state.
        const auto& state = i % 2 == 0 ? session : fresh;
        processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        (void)processor->getChangeSet();
    }
    stop.store(true);
    // The thread uses the processor and stop by reference, so it must end before either goes away.
    // Destroying a thread that is still joinable would also terminate the program.
    audio.join();
    // Since the loop ended on the fresh state, this load has to bring the session's values back
    // before they are checked.
    processor->setStateInformation(session.getData(), static_cast<int>(session.getSize()));
    expectSession(*processor);
}

TEST_F(ProductStateTest, TheFactoryPresetsLoadAndTheInitialPatchIsDODODiDA)
{
    ProgramLibrary::Locations locations;
    locations.settingsDir = folder / "settings";
    locations.userPresetDir = folder / "presets";
    locations.factoryPresetDir = juce::File(TROMLEK_PRESETS_DATA_DIR).getChildFile("ZAVU/PV-TOLLIS/Presets");
    // Declared before the processor that is given a reference to it, so it is destroyed after it.
    ProgramLibrary library(locations);
    // A second processor, from the plugin's entry point, whose values are the reference for the
    // initial patch.
    auto engineDefaults = create();
    TromlekAudioProcessor processor(std::make_unique<VEPubEngineBridge>(), IUserDialogs::system(), library);
    processor.initializeAllParameters();
    auto& manager = processor.getProductProgramManager();
    // ASSERT stops the test here, since the next lines dereference the pointer.
    ASSERT_NE(manager.getCurrentProgram(), nullptr);
    EXPECT_EQ(manager.getCurrentProgram()->name, "DODODiDA");
    EXPECT_EQ(manager.getCurrentProgram()->category, "Presets");
    EXPECT_EQ(manager.getCurrentProgram()->bank, "Factory");
    EXPECT_FALSE(manager.isProgramEdited());
    for (const auto& [key, p] : processor.getDSPParameters())
        EXPECT_EQ(p->getValue(), engineDefaults->getDSPParameter(key)->getValue()) << p->getKey();

    // Every factory preset loads, and every setting it holds names a parameter.
    int presets = 0;
    for (const auto& [categoryName, category] : library.getPrograms().at("Factory"))
        for (const auto& [name, program] : category)
        {
            SCOPED_TRACE(name);
            ++presets;
            // The library hands out its programs as const, while loadProgram() takes a non-const
            // pointer.
            manager.loadProgram(const_cast<Program*>(&program));
            // The file is read again, apart from the load, so the parameters are compared with
            // what is on disc.
            const auto document = ProgramLibrary::readFileFromDisc(program.file);
            for (const auto& setting : *document["dsp_settings"].getArray())
            {
                const auto key = setting["key"].toString();
                // A key that names no parameter gives a negative index, so this must hold before
                // the value is looked up.
                ASSERT_GE(processor.getParameterIndex(key), 0) << key;
                // JSON numbers are doubles and the parameter holds a float: 0.2 as a double
                // differs from 0.2f, hence the cast.
                EXPECT_EQ(parameter(processor, key.toRawUTF8()).getValue(),
                          static_cast<float>(setting["value"]))
                    << key;
            }
        }
    // Without this, an empty bank would pass, as the loops above would check nothing.
    EXPECT_GE(presets, 5);
}

// The factory presets make one list, the menu's one "Factory" sub-menu, and the program-change and
// favourites files, which name presets by bank and name, find them in it.
TEST_F(ProductStateTest, TheFactoryPresetsAreOneListThatProgramChangesAndFavouritesFind)
{
    ProgramLibrary::Locations locations;
    locations.settingsDir = folder / "settings";
    locations.userPresetDir = folder / "presets";
    locations.factoryPresetDir = juce::File(TROMLEK_PRESETS_DATA_DIR).getChildFile("ZAVU/PV-TOLLIS/Presets");
    ASSERT_TRUE(locations.settingsDir.createDirectory());
    // Written before the library is built, since building reads them. The numbers are out of order
    // and include 0, which must count as a real program number.
    ASSERT_TRUE(locations.settingsDir.getChildFile(ProgramLibrary::programChangeListFileName)
                    .replaceWithText(R"([{"bank": "Factory", "name": "Half Time", "midi_note": 3},
                                         {"bank": "Factory", "name": "Sparse Kit", "midi_note": 7},
                                         {"bank": "Factory", "name": "DODODiDA", "midi_note": 0}])"));
    ASSERT_TRUE(locations.settingsDir.getChildFile(ProgramLibrary::favouritesFileName)
                    .replaceWithText(R"({"Factory": ["Dusty Tape", "Low Tuned"]})"));
    ProgramLibrary library(locations);
    library.buildOnce();

    const auto& factory = library.getPrograms().at("Factory");
    // ASSERT, because the lines below read the first category through begin().
    ASSERT_EQ(factory.size(), 1u) << "one category, so one sub-menu titled Factory";
    EXPECT_EQ(factory.begin()->first, "Presets");
    EXPECT_GE(factory.begin()->second.size(), 5u);

    const std::pair<int, const char*> changes[] = {{3, "Half Time"}, {7, "Sparse Kit"}, {0, "DODODiDA"}};
    for (const auto& [number, name] : changes)
    {
        const auto* program = library.getProgramForProgramChange(number);
        ASSERT_NE(program, nullptr) << number;
        EXPECT_EQ(program->name, name);
        EXPECT_EQ(program->bank, "Factory");
    }
    // No entry lists 5, so the lookup must give null and not a neighbouring preset.
    EXPECT_EQ(library.getProgramForProgramChange(5), nullptr);
    // Checks both directions: the two listed names are marked, and every other preset is not.
    for (const auto& [name, program] : factory.begin()->second)
        EXPECT_EQ(program.favourite, name == "Dusty Tape" || name == "Low Tuned") << name;
}

#endif
