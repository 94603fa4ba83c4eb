// The current preset: the initial patch, loading, the edited flag and its notifications, saving,
// program changes, names and walking the library.
#include "FullDisc.h"
#include "HostileFiles.h"
#include "ProductFixture.h"
#include "SessionState.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

using namespace plugintest;

namespace
{
std::string thrown(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "nothing thrown";
}

juce::String currentName(ProgramManagerBase& manager)
{
    const auto* p = manager.getCurrentProgram();
    return p == nullptr ? juce::String("-") : p->bank + "/" + p->category + "/" + p->name;
}
} // namespace

TEST(ProgramManager, ANewInstanceRestoresTheInitialPatchOnce)
{
    ProductFixture f;
    f.writePreset(f.factory("DODODiDA.patch"), "Presets", {{"volume", 0.25}, {"tune", 0.75}}, "ZAVU");
    auto first = f.makeProcessor();
    auto second = f.makeProcessor();
    for (auto* processor : {first.get(), second.get()})
    {
        auto& manager = processor->getProductProgramManager();
        EXPECT_EQ(currentName(manager), "Factory/Presets/DODODiDA");
        EXPECT_FALSE(manager.isProgramEdited());
        EXPECT_EQ(valueOf(*processor, "volume"), 0.25f);
        EXPECT_EQ(valueOf(*processor, "tune"), 0.75f);
        EXPECT_EQ(valueOf(*processor, "cutoff"), 0.5f) << "not in the file: kept";
    }
    // Once per instance: a second restore changes nothing.
    setValueOf(*first, "volume", 0.9f);
    first->getProductProgramManager().restoreInitPatch();
    EXPECT_EQ(valueOf(*first, "volume"), 0.9f);
}

TEST(ProgramManager, WithoutTheInitialPatchTheEngineValuesStay)
{
    for (const char* file : {"", "{broken", "{\"dsp_settings\": []}"})
    {
        SCOPED_TRACE(file);
        ProductFixture f;
        if (*file != '\0')
            f.write(f.factory("DODODiDA.patch"), file);
        auto processor = f.makeProcessor();
        EXPECT_EQ(processor->getProductProgramManager().getCurrentProgram(), nullptr);
        EXPECT_EQ(valueOf(*processor, "volume"), 0.5f);
        EXPECT_EQ(processor->getMidiLearnManager().getAssignedCC(processor->getParameterIndex("cutoff")), 21)
            << "default controllers are bound after the initial patch";
    }
}

TEST(ProgramManager, LoadingAppliesThePresetOrChangesNothing)
{
    ProductFixture f;
    f.writePreset(f.factory("Good.patch"), "Kits",
                  {{"volume", 0.1}, {"internal", 0.9}, {"sessiononly", 0.2}});
    f.writePreset(f.factory("Gone.patch"), "Kits", {{"volume", 0.3}});
    f.writePreset(f.factory("Spoilt.patch"), "Kits", {{"volume", 0.3}});
    f.writePreset(f.factory("Hollow.patch"), "Kits", {{"volume", 0.3}});
    auto processor = f.makeProcessor();
    auto& manager = processor->getProductProgramManager();
    ListenerLog log;
    manager.addProgramListener(&log);
    manager.setCurrentProgram("User", "Lost", "Old"); // a session named a preset the library lacks
    EXPECT_EQ(manager.getUnknownProgramName(), "Old");

    manager.loadProgram(manager.getLibrary().find("Factory", "Kits", "Good"));
    EXPECT_EQ(currentName(manager), "Factory/Kits/Good");
    EXPECT_EQ(manager.getUnknownProgramName(), "");
    EXPECT_EQ(valueOf(*processor, "volume"), 0.1f);
    EXPECT_EQ(valueOf(*processor, "internal"), 0.5f) << "kept nowhere: never set by a document";
    EXPECT_EQ(valueOf(*processor, "sessiononly"), 0.2f);
    EXPECT_FALSE(manager.isProgramEdited());
    drainMessages();
    // The preset's values marked the flag on the way; it ends cleared.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"restored", "not edited"}));

    // Files that changed on disc since the scan: an error, and the state stays as it was.
    f.factory("Gone.patch").deleteFile();
    f.write(f.factory("Spoilt.patch"), "{\"dsp_settings\": [");
    f.write(f.factory("Hollow.patch"), "[{\"key\": \"volume\", \"value\": 0.3}]");
    setValueOf(*processor, "tune", 0.7f);
    drainMessages();
    log.take();
    for (const char* name : {"Gone", "Spoilt", "Hollow"})
    {
        SCOPED_TRACE(name);
        auto* preset = manager.getLibrary().find("Factory", "Kits", name);
        const auto message = thrown([&] { manager.loadProgram(preset); });
        EXPECT_NE(message.find(preset->file.getFullPathName().toStdString()), std::string::npos) << message;
        EXPECT_EQ(currentName(manager), "Factory/Kits/Good");
        EXPECT_EQ(valueOf(*processor, "volume"), 0.1f);
        EXPECT_TRUE(manager.isProgramEdited());
    }
    manager.loadProgram(nullptr);
    EXPECT_EQ(currentName(manager), "Factory/Kits/Good");
    drainMessages();
    EXPECT_TRUE(log.take().empty());
    manager.removeProgramListener(&log);
}

TEST(ProgramManager, TheEditedFlagIsToldOncePerChangeToEveryLivingManager)
{
    ProductFixture f;
    f.writePreset(f.factory("A.patch"), "Kits", {{"volume", 0.1}});
    auto first = f.makeProcessor();
    auto second = f.makeProcessor();
    ListenerLog log1, log2;
    first->getProductProgramManager().addProgramListener(&log1);
    second->getProductProgramManager().addProgramListener(&log2);

    setValueOf(*second, "volume", 0.2f);
    drainMessages();
    setValueOf(*second, "volume", 0.3f);
    setValueOf(*second, "internal", 0.3f); // kept in no preset: no mark
    drainMessages();
    EXPECT_EQ(log2.take(), std::vector<std::string>{"edited"});
    EXPECT_TRUE(log1.take().empty());
    second->getProductProgramManager().loadProgram(
        second->getProductProgramManager().getLibrary().find("Factory", "Kits", "A"));
    drainMessages();
    EXPECT_EQ(log2.take(), (std::vector<std::string>{"restored", "not edited"}));

    // A notification posted by a manager that is gone does nothing; the other's still arrive.
    setValueOf(*first, "volume", 0.7f);
    first->getProductProgramManager().removeProgramListener(&log1);
    first.reset();
    setValueOf(*second, "volume", 0.7f);
    drainMessages();
    EXPECT_EQ(log2.take(), std::vector<std::string>{"edited"});
    second->getProductProgramManager().removeProgramListener(&log2);
}

TEST(ProgramManager, ALearnedControllerMarksTheFlagFromTheAudioThreadWithoutAllocating)
{
    ProductFixture f;
    auto processor = f.makeProcessor();
    auto& manager = processor->getProductProgramManager();
    ListenerLog log;
    manager.addProgramListener(&log);
    const int key = processor->getParameterIndex("volume");
    processor->getMidiLearnManager().assign(key, 7);
    auto& engine = static_cast<FakeEngine&>(processor->getEngine());
    engine.ownedParameters[0]->setCalls.reserve(100);
    // The key is in the change set already, so that recording it again allocates nothing.
    setValueOf(*processor, "volume", 0.2f);
    manager.setProgramEdited(false);
    drainMessages();
    log.take();

    int allocated = -1;
    bool consumed = false;
    std::thread audio(
        [&]
        {
            const juce::uint8 controller[] = {0xB0, 7, 127};
            AllocationScope scope;
            consumed = processor->handleMidiEvent(controller, 3);
            allocated = scope.count();
        });
    audio.join();
    EXPECT_TRUE(consumed);
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(valueOf(*processor, "volume"), 1.0f);
    EXPECT_TRUE(manager.isProgramEdited());
    EXPECT_TRUE(runMessagesUntil([&] { return !log.events.empty(); }));
    EXPECT_EQ(log.take(), std::vector<std::string>{"edited"});
    manager.removeProgramListener(&log);
}

TEST(ProgramManager, OverwritingAUserPresetClearsTheFlagOnlyOnceWritten)
{
    ProductFixture f;
    f.writePreset(f.factory("Fact.patch"), "Kits", {{"volume", 0.1}});
    f.writePreset(f.user("Mine.patch"), "User", {{"volume", 0.1}}, "Me");
    auto processor = f.makeProcessor();
    auto& manager = processor->getProductProgramManager();
    ListenerLog log;
    manager.addProgramListener(&log);

    // A factory preset is never overwritten.
    manager.loadProgram(manager.getLibrary().find("Factory", "Kits", "Fact"));
    setValueOf(*processor, "volume", 0.6f);
    const auto factoryBytes = f.factory("Fact.patch").loadFileAsString();
    EXPECT_FALSE(manager.currentProgramCanBeOverwritten());
    manager.saveCurrentProgram();
    EXPECT_EQ(f.factory("Fact.patch").loadFileAsString(), factoryBytes);
    EXPECT_TRUE(manager.isProgramEdited());

    manager.loadProgram(manager.getLibrary().find("User", "User", "Mine"));
    setValueOf(*processor, "volume", 0.6f);
    drainMessages();
    log.take();
    ASSERT_TRUE(manager.currentProgramCanBeOverwritten());
    manager.saveCurrentProgram();
    EXPECT_FALSE(manager.isProgramEdited());
    drainMessages();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"will save", "saved", "not edited"}));
    const auto saved = ProgramLibrary::getProgramInfoFromFile(f.user("Mine.patch"), "User");
    EXPECT_EQ(saved.category, "User");
    EXPECT_EQ(saved.author, "Me");
    setValueOf(*processor, "volume", 0.2f);
    manager.loadProgram(manager.getCurrentProgram());
    EXPECT_EQ(valueOf(*processor, "volume"), 0.6f);

    // A write that fails keeps the flag and the old file, and says why.
    setValueOf(*processor, "volume", 0.3f);
    drainMessages();
    log.take();
    const auto before = f.user("Mine.patch").loadFileAsString();
    f.user("Mine.patch").deleteFile();
    f.write(f.user("Mine.patch/in the way"), "a folder where the file belongs");
    EXPECT_EQ(thrown([&] { manager.saveCurrentProgram(); }),
              "Could not overwrite file " + f.user("Mine.patch").getFullPathName().toStdString() + ".");
    EXPECT_TRUE(f.user("Mine.patch/in the way").existsAsFile());
    EXPECT_TRUE(manager.isProgramEdited());
    drainMessages();
    EXPECT_EQ(log.take(), std::vector<std::string>{"will save"});
    f.user("Mine.patch").deleteRecursively();
    f.write(f.user("Mine.patch"), before);
    manager.removeProgramListener(&log);
}

TEST(ProgramManager, ANewUserPresetJoinsTheLibraryOnceItsFileExists)
{
    ProductFixture f;
    f.writePreset(f.user("Taken.patch"), "Grooves", {{"volume", 0.9}});
    auto processor = f.makeProcessor();
    auto& manager = processor->getProductProgramManager();
    auto& library = manager.getLibrary();
    setValueOf(*processor, "volume", 0.4f);

    manager.saveUserProgram("User", "Fresh", "Me");
    EXPECT_EQ(currentName(manager), "User/User/Fresh");
    EXPECT_FALSE(manager.isProgramEdited());
    const auto fresh = ProgramLibrary::getProgramInfoFromFile(f.user("Fresh.patch"), "User");
    EXPECT_EQ(fresh.category, "User");
    EXPECT_EQ(fresh.author, "Me");
    EXPECT_EQ(library.find("User", "User", "Fresh")->author, "Me");

    // The same name in another category would overwrite another preset's file: refused.
    setValueOf(*processor, "volume", 0.1f);
    const auto takenBytes = f.user("Taken.patch").loadFileAsString();
    EXPECT_EQ(thrown([&] { manager.saveUserProgram("User", "Taken", ""); }),
              "A user preset named Taken already exists in the category Grooves.");
    EXPECT_EQ(f.user("Taken.patch").loadFileAsString(), takenBytes);
    EXPECT_EQ(library.find("User", "User", "Taken"), nullptr);
    EXPECT_EQ(currentName(manager), "User/User/Fresh");
    EXPECT_TRUE(manager.isProgramEdited());
    // In its own category it is saved again.
    manager.saveUserProgram("Grooves", "Taken", "");
    EXPECT_EQ(currentName(manager), "User/Grooves/Taken");

    // Names that are no file names save nothing and say why: a name that leads out of the folder,
    // or one the file-name rules would cut short, was passed over without a word.
    const auto tooLong = juce::String::repeatedString("n", 300);
    const struct
    {
        juce::String name;
        const char* said;
    } illegal[] = {
        {"", "Please select a name"},
        {"   ", "Please select a name"},
        {"a/b", "The preset name contains illegal characters"},
        {"why?", "The preset name contains illegal characters"},
        {"x:y", "The preset name contains illegal characters"},
        {"../../../../config/ZAVU/PV-TOLLIS.settings", "The preset name contains illegal characters"},
        {tooLong, "The preset name is longer than 128 characters"},
        {tooLong + "/", "The preset name contains illegal characters"},
        // 128 letters of two bytes pass the file-name rules, and make a name the system refuses.
        {juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 128),
         "The preset name is longer than 249 bytes"},
        {juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 125),
         "The preset name is longer than 249 bytes"},
        {"two\nlines", "The preset name contains control characters"},
        {"tab\tbed", "The preset name contains control characters"},
        {"\x1b[31mred", "The preset name contains control characters"},
        {juce::String::fromUTF8("c1\xc2\x85"), "The preset name contains control characters"},
    };
    setValueOf(*processor, "volume", 0.2f);
    const auto filesBefore = f.folder.root.findChildFiles(juce::File::findFiles, true).size();
    for (const auto& c : illegal)
    {
        SCOPED_TRACE(c.name.substring(0, 50));
        EXPECT_FALSE(manager.userProgramNameLegal(c.name));
        LogCapture log;
        EXPECT_EQ(thrown([&] { manager.saveUserProgram("User", c.name, ""); }), c.said);
        EXPECT_EQ(currentName(manager), "User/Grooves/Taken");
        EXPECT_TRUE(manager.isProgramEdited());
        EXPECT_EQ(log.take().joinIntoString("\n"),
                  "Tromlek: " + juce::String(c.said) + " (the preset \"" + c.name + "\" was not saved)");
    }
    EXPECT_EQ(f.folder.root.findChildFiles(juce::File::findFiles, true).size(), filesBefore);
    // At the bound, a name is taken: 124 letters of two bytes and one of one (249 bytes); so are
    // letters of other scripts, which are no control characters.
    for (const auto& name : {juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 124) + "n",
                             juce::String::fromUTF8("\xd0\x91\xd0\xb8\xd1\x82 \xe2\x84\x96"
                                                    "2")})
    {
        EXPECT_TRUE(manager.userProgramNameLegal(name)) << name;
        manager.saveUserProgram("User", name, "");
        EXPECT_TRUE(ProgramLibrary::programFile(f.locations().userPresetDir, name).existsAsFile()) << name;
    }
    manager.saveUserProgram("Grooves", "Taken", "");

    // A user folder that cannot be written: nothing joins the library, nothing becomes current.
    f.locations().userPresetDir.deleteRecursively();
    f.write(f.locations().userPresetDir, "a file where the folder belongs");
    setValueOf(*processor, "volume", 0.8f);
    const auto message = thrown([&] { manager.saveUserProgram("User", "Nowhere", ""); });
    EXPECT_EQ(message.rfind("Could not create file ", 0), 0u) << message;
    EXPECT_EQ(library.find("User", "User", "Nowhere"), nullptr);
    EXPECT_EQ(currentName(manager), "User/Grooves/Taken");
    EXPECT_TRUE(manager.isProgramEdited());
}

TEST(ProgramManager, NamesAreComparedTrimmedAndInLowerCase)
{
    ProductFixture f;
    f.writePreset(f.user("Bright.patch"), "Kits");
    f.writePreset(f.factory("Factory One.patch"), "Kits");
    auto processor = f.makeProcessor();
    auto& manager = processor->getProductProgramManager();
    EXPECT_FALSE(manager.userProgramNameAvailable("  bright ", ""));
    EXPECT_FALSE(manager.userProgramNameAvailable("BRIGHT", "Other"));
    EXPECT_TRUE(manager.userProgramNameAvailable("Brighter", ""));
    EXPECT_TRUE(manager.userProgramNameAvailable("Factory One", "")) << "only the user bank counts";
    EXPECT_TRUE(manager.userProgramNameLegal("My Beat 2"));
}

namespace
{
// The product processor with presets One (volume 0.1) and Two (volume 0.2) mapped to programs 1
// and 2, and Other, mapped to none; prepared to play. Blocks run on an audio thread of their
// own, counting what they allocate and lock.
struct ProgramChangeFixture : ProductFixture
{
    std::unique_ptr<TromlekAudioProcessor> processor;
    ListenerLog log;

    ProgramChangeFixture()
    {
        writePreset(factory("One.patch"), "Kits", {{"volume", 0.1}});
        writePreset(factory("Two.patch"), "Kits", {{"volume", 0.2}, {"mode", 1.0}});
        writePreset(factory("Other.patch"), "Kits", {{"volume", 0.7}});
        writePreset(user("Mine.patch"), "User", {{"volume", 0.25}});
        write(settings("ProgramChange.json"), R"([{"bank": "Factory", "name": "One", "midi_note": 1},
            {"bank": "Factory", "name": "Two", "midi_note": 2},
            {"bank": "User", "name": "Mine", "midi_note": 3}])");
        processor = makeProcessor();
        manager().addProgramListener(&log);
        processor->prepareToPlay(48000.0, 512);
    }
    ~ProgramChangeFixture() { manager().removeProgramListener(&log); }
    ProgramManagerBase& manager() { return processor->getProductProgramManager(); }

    // One 64-frame block carrying program changes at the given frames.
    void block(const std::vector<std::pair<int, int>>& changes)
    {
        juce::MidiBuffer midi;
        for (const auto& [program, frame] : changes)
            midi.addEvent(juce::MidiMessage::programChange(1, program), frame);
        midi.ensureSize(256);
        juce::AudioBuffer<float> buffer(2, 64);
        // Room for what the fake engine records of the block.
        auto& engine = static_cast<FakeEngine&>(processor->getEngine());
        engine.calls.reserve(engine.calls.size() + 256);
        for (auto& parameter : engine.ownedParameters)
            parameter->setCalls.reserve(parameter->setCalls.size() + 16);
        int allocations = -1, locks = -1;
        std::thread audio(
            [&]
            {
                AllocationScope scope;
                processor->processBlock(buffer, midi);
                allocations = scope.count();
                locks = scope.locks();
            });
        audio.join();
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(locks, 0);
    }
    // What the message thread does next: the reports' timer (or the editor's) takes the change.
    std::vector<std::string> take()
    {
        processor->handleAsyncUpdate();
        drainMessages();
        return log.take();
    }
};
} // namespace

// A program change plays its preset's values from the block that carries it, with nothing from
// the message thread; the message thread then makes the preset current and tells the listeners.
// A repeated number applies again: after another preset was chosen (as a song's first bar sends
// its program each time it plays), and over values edited since.
TEST(ProgramManager, AProgramChangeAppliesItsPresetAtItsBlockEveryTime)
{
    ProgramChangeFixture f;
    auto& manager = f.manager();
    f.log.take();

    f.block({{1, 10}});
    EXPECT_EQ(valueOf(*f.processor, "volume"), 0.1f) << "before any message is handled";
    EXPECT_EQ(f.take(), (std::vector<std::string>{"change 1", "restored", "not edited"}));
    EXPECT_EQ(currentName(manager), "Factory/Kits/One");
    EXPECT_FALSE(manager.isProgramEdited());

    // The editor picks another preset; the same program change brings One back.
    manager.loadProgram(manager.getLibrary().find("Factory", "Kits", "Other"));
    EXPECT_EQ(valueOf(*f.processor, "volume"), 0.7f);
    drainMessages();
    f.log.take();
    f.block({{1, 0}});
    EXPECT_EQ(valueOf(*f.processor, "volume"), 0.1f);
    EXPECT_EQ(f.take(), (std::vector<std::string>{"change 1", "restored", "not edited"}));
    EXPECT_EQ(currentName(manager), "Factory/Kits/One");

    // Edited by hand, then the same program again: its values, not edited.
    setValueOf(*f.processor, "volume", 0.9f);
    runMessagesUntil([&] { return manager.isProgramEdited() && !f.log.events.empty(); });
    f.log.take();
    f.block({{1, 63}});
    EXPECT_EQ(valueOf(*f.processor, "volume"), 0.1f);
    EXPECT_FALSE(manager.isProgramEdited());
    EXPECT_EQ(f.take(), (std::vector<std::string>{"change 1", "restored", "not edited"}));

    // Two changes in one block: the later plays and is the one taken; an unmapped number does
    // nothing at all.
    f.block({{2, 5}, {9, 6}});
    EXPECT_EQ(valueOf(*f.processor, "volume"), 0.2f);
    EXPECT_EQ(valueOf(*f.processor, "mode"), 1.0f);
    EXPECT_EQ(f.take(), (std::vector<std::string>{"change 2", "restored", "not edited"}));
    f.block({{9, 0}});
    EXPECT_TRUE(f.take().empty());
    EXPECT_EQ(currentName(manager), "Factory/Kits/Two");
}

// A program change that comes while a state goes in (a session the host restores, a preset the
// editor loads) applies nothing: what plays after is the state whole, not a mix of its values and
// the program's preset; the listeners hear of no change and the state's preset is current. The
// next program change applies as ever.
TEST(ProgramManager, AProgramChangeDuringARestoreLeavesTheStateWhole)
{
    const struct
    {
        const char* what;
        bool session; // else the preset Other (volume 0.7 only)
        float volume, mode;
        const char* current;
    } cases[] = {
        {"a session restored", true, 0.6f, 0.5f, "Factory/Kits/One"},
        {"a preset loaded", false, 0.7f, 0.0f, "Factory/Kits/Other"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProgramChangeFixture f;
        auto& manager = f.manager();
        f.block({{1, 0}});
        f.take();
        setValueOf(*f.processor, "volume", 0.6f);
        setValueOf(*f.processor, "mode", 0.5f);
        juce::MemoryBlock session;
        f.processor->getStateInformation(session);
        setValueOf(*f.processor, "volume", 0.9f);
        setValueOf(*f.processor, "mode", 0.0f);
        drainMessages();
        f.log.take();

        // As the state sets the volume, the audio thread plays a block with program change 2
        // (volume 0.2, mode 1).
        auto& engine = static_cast<FakeEngine&>(f.processor->getEngine());
        engine.ownedParameters[0]->onNextSet = [&] { f.block({{2, 0}}); };
        if (c.session)
            f.processor->setStateInformation(session.getData(), static_cast<int>(session.getSize()));
        else
            manager.loadProgram(manager.getLibrary().find("Factory", "Kits", "Other"));
        ASSERT_EQ(engine.ownedParameters[0]->onNextSet, nullptr) << "the block did not come";
        EXPECT_EQ(valueOf(*f.processor, "volume"), c.volume);
        EXPECT_EQ(valueOf(*f.processor, "mode"), c.mode);
        EXPECT_EQ(manager.getProgramChangesDroppedByRestores(), 1);
        const auto heard = f.take();
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "change 2"), 0);
        EXPECT_EQ(currentName(manager), c.current);

        f.block({{2, 0}});
        EXPECT_EQ(valueOf(*f.processor, "volume"), 0.2f);
        EXPECT_EQ(f.take(), (std::vector<std::string>{"change 2", "restored", "not edited"}));
    }
}

// The presets are read ahead: a mapped preset saved over by this instance plays as saved at the
// next program change; one changed on disc by anyone else, once the reports' timer has looked
// (at most programRefreshTicks ticks later); one that can no longer be read applies nothing, but
// the listeners hear of the change.
TEST(ProgramManager, AProgramChangePlaysItsPresetAsItIsOnDisc)
{
    ProgramChangeFixture f;
    auto& manager = f.manager();
    // Saved over by this instance (a preset of the user's: a save never writes a factory one).
    f.block({{3, 0}});
    f.take();
    EXPECT_EQ(valueOf(*f.processor, "volume"), 0.25f);
    setValueOf(*f.processor, "volume", 0.4f);
    manager.saveCurrentProgramToDisc(f.user("Mine.patch"));
    f.block({{1, 0}});
    f.block({{3, 0}});
    EXPECT_EQ(valueOf(*f.processor, "volume"), 0.4f) << "the saved preset";
    f.take();

    // Rewritten from outside (another instance, an editor): read again by the refresh.
    f.writePreset(f.factory("Two.patch"), "Kits", {{"volume", 0.3}});
    manager.refreshProgramChanges();
    f.block({{2, 0}});
    EXPECT_EQ(valueOf(*f.processor, "volume"), 0.3f);
    f.take();

    // Gone: nothing applies, the listeners hear of the change, the current preset stays.
    f.factory("One.patch").deleteFile();
    manager.refreshProgramChanges();
    f.block({{1, 0}});
    EXPECT_EQ(valueOf(*f.processor, "volume"), 0.3f);
    EXPECT_EQ(f.take(), std::vector<std::string>{"change 1"});
    EXPECT_EQ(currentName(manager), "Factory/Kits/Two");
    // And the reports' timer finds such a change by itself.
    f.writePreset(f.factory("One.patch"), "Kits", {{"volume", 0.15}});
    EXPECT_TRUE(runMessagesUntil(
        [&]
        {
            f.block({{1, 0}});
            return valueOf(*f.processor, "volume") == 0.15f;
        }));
}

TEST(ProgramManager, NeighboursWrapWithinTheCurrentBank)
{
    ProductFixture f;
    f.writePreset(f.factory("F1.patch"), "A");
    f.writePreset(f.factory("F2.patch"), "B");
    f.writePreset(f.user("U1.patch"), "User");
    f.writePreset(f.user("U2.patch"), "User");
    auto processor = f.makeProcessor();
    auto& manager = processor->getProductProgramManager();
    const auto name = [](const Program* p) { return p == nullptr ? juce::String("-") : p->name; };
    EXPECT_EQ(name(manager.getPrevOrNextProgram(true)), "F1");
    EXPECT_EQ(name(manager.getPrevOrNextProgram(false)), "U2");
    manager.setCurrentProgram("Factory", "B", "F2");
    EXPECT_EQ(name(manager.getPrevOrNextProgram(true)), "F1");
    EXPECT_EQ(name(manager.getPrevOrNextProgram(false)), "F1");
    manager.setCurrentProgram("User", "User", "U1");
    EXPECT_EQ(name(manager.getPrevOrNextProgram(false)), "U2");
    EXPECT_EQ(name(manager.getPrevOrNextProgram(true)), "U2");
    EXPECT_EQ(manager.getCategorieNames(), (juce::StringArray{"A", "B"}));

    ProductFixture empty;
    auto bare = empty.makeProcessor();
    EXPECT_EQ(bare->getProductProgramManager().getPrevOrNextProgram(true), nullptr);
    EXPECT_TRUE(bare->getProductProgramManager().getCategorieNames().isEmpty());
}

// JUCE's getChildFile reads a name that begins with "~" as a home folder: "~root" passed the name
// rules and then could not be saved.
TEST(ProgramManager, EveryLegalNameIsSavedAsAFileInTheUserFolder)
{
    ProductFixture f;
    ScopedEnvironment home("HOME", (f.folder / "home").getFullPathName().toRawUTF8());
    auto processor = f.makeProcessor();
    auto& manager = processor->getProductProgramManager();
    const char* names[] = {"~root", "~", "~~", "~.patch", ".", "..", "...", "My Beat"};
    const auto folder = f.locations().userPresetDir;
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(manager.userProgramNameLegal(name));
        manager.saveUserProgram("User", name, "Me");
        EXPECT_EQ(currentName(manager), "User/User/" + juce::String(name));
        ASSERT_NE(manager.getCurrentProgram(), nullptr);
        const auto& file = manager.getCurrentProgram()->file;
        EXPECT_EQ(file.getParentDirectory(), folder);
        EXPECT_EQ(file.getFileName(), juce::String(name) + ".patch");
        EXPECT_TRUE(file.existsAsFile());
    }
    // A fresh scan finds each under its name again, and nothing went anywhere else.
    ProgramLibrary again(f.locations());
    again.buildOnce();
    for (const char* name : names)
        EXPECT_NE(again.find("User", "User", name), nullptr) << name;
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), static_cast<int>(std::size(names)));
    EXPECT_FALSE((f.folder / "home").exists());
}

// Saving a preset over a link to nothing wrote through it, creating whatever it named, and then
// replaced the link; a folder or a pipe under the name was not refused either. Each is refused:
// nothing is written, the library and the current preset stay, and one line says why. A link
// among the presets to a preset among them is saved through and stays a link.
TEST(ProgramManager, APresetIsSavedOnlyOverAPresetFile)
{
    ProductFixture f;
    f.writePreset(f.user("Mine.patch"), "User", {{"volume", 0.2}});
    f.writePreset(f.user("Stored/Kept.patch"), "User", {{"volume", 0.2}});
    ASSERT_EQ(symlink(f.user("Stored/Kept.patch").getFullPathName().toRawUTF8(),
                      f.user("Linked.patch").getFullPathName().toRawUTF8()),
              0);
    auto processor = f.makeProcessor();
    auto& manager = processor->getProductProgramManager();
    auto& library = manager.getLibrary();

    manager.loadProgram(library.find("User", "User", "Linked"));
    setValueOf(*processor, "volume", 0.7f);
    manager.saveCurrentProgram();
    EXPECT_TRUE(f.user("Linked.patch").isSymbolicLink()) << "the link stays";
    EXPECT_FALSE(manager.isProgramEdited());
    setValueOf(*processor, "volume", 0.1f);
    manager.loadProgram(library.find("User", "User", "Kept"));
    EXPECT_EQ(valueOf(*processor, "volume"), 0.7f) << "written to the preset the link leads to";

    const auto outside = f.folder / "elsewhere/Other.patch";
    ProductFixture::write(outside, "not ours");
    struct Case
    {
        const char* what;
        std::function<bool(const juce::File&)> make;
        const char* why;
    };
    const Case cases[] = {
        {"a link to nothing", [](const juce::File& file) { return makeHostile(Hostile::dangling, file); },
         "a link to nothing"},
        {"a link to itself", [](const juce::File& file) { return makeHostile(Hostile::selfLink, file); },
         "a link that leads round in a cycle"},
        {"a folder", [](const juce::File& file) { return makeHostile(Hostile::folder, file); }, "a folder"},
        {"a named pipe", [](const juce::File& file) { return makeHostile(Hostile::namedPipe, file); },
         "not a regular file"},
        {"a socket", [](const juce::File& file) { return makeHostile(Hostile::socket, file); },
         "not a regular file"},
        {"a link out of the preset folders",
         [&outside](const juce::File& file)
         { return symlink(outside.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0; },
         "a link that leads out of the preset folders"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        manager.loadProgram(library.find("User", "User", "Mine"));
        const auto target = f.user("Taken.patch");
        ASSERT_TRUE(c.make(target));
        const auto before = standing(target);
        setValueOf(*processor, "volume", 0.4f);
        LogCapture log;
        EXPECT_EQ(thrown([&] { manager.saveUserProgram("User", "Taken", ""); }),
                  "Could not overwrite file " + target.getFullPathName().toStdString() + ".");
        EXPECT_EQ(standing(target), before);
        EXPECT_FALSE(target.getSiblingFile("Taken.patch.gone").exists()) << "nothing made through the link";
        EXPECT_EQ(outside.loadFileAsString(), "not ours");
        EXPECT_EQ(library.find("User", "User", "Taken"), nullptr);
        EXPECT_EQ(currentName(manager), "User/User/Mine");
        EXPECT_TRUE(manager.isProgramEdited());
        const auto lines = log.take();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0],
                  "Tromlek: Could not overwrite file " + target.getFullPathName() + ". (" + c.why + ")");
        EXPECT_EQ(f.user("Stored").findChildFiles(juce::File::findFiles, false, ".saving-*").size(), 0);
        target.deleteFile();
        unlink(target.getFullPathName().toRawUTF8());
        rmdir(target.getFullPathName().toRawUTF8());
    }
}

// A preset saved with a byte-order mark and CR LF line ends was no preset: its values did not
// load. It loads, and saving it again keeps every value it holds.
TEST(ProgramManager, APresetWithAByteOrderMarkLoadsAndSavesWhole)
{
    ProductFixture f;
    const auto file = f.user("Marked.patch");
    const auto bytes =
        markedWithCrLf("{\n  \"general_program_information\": {\"category\": \"User\", \"author\": "
                       "\"Me\"},\n  \"dsp_settings\": [\n    {\"key\": \"volume\", \"value\": 0.25},\n"
                       "    {\"key\": \"tune\", \"value\": 0.75}\n  ]\n}\n");
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    auto processor = f.makeProcessor();
    auto& manager = processor->getProductProgramManager();
    auto* marked = manager.getLibrary().find("User", "User", "Marked");
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(marked->author, "Me");
    manager.loadProgram(marked);
    EXPECT_EQ(valueOf(*processor, "volume"), 0.25f);
    EXPECT_EQ(valueOf(*processor, "tune"), 0.75f);

    manager.saveCurrentProgram();
    const auto saved = ProgramLibrary::readFileFromDisc(file);
    EXPECT_EQ(SessionState::readText(saved["general_program_information"], "author"), "Me");
    setValueOf(*processor, "volume", 0.5f);
    setValueOf(*processor, "tune", 0.5f);
    manager.loadProgram(marked);
    EXPECT_EQ(valueOf(*processor, "volume"), 0.25f);
    EXPECT_EQ(valueOf(*processor, "tune"), 0.75f);
}

// "Save" wrote over the current preset's file whatever had been put in its place since the
// library read it. It writes only over the preset as the library read (or loaded, or saved) it:
// anything else under the name is kept byte for byte, with "Could not overwrite file F." and one
// line in the log that says why.
TEST(ProgramManager, SaveWritesOverThePresetOnlyAsTheLibraryReadIt)
{
    const juce::String original =
        R"({"general_program_information": {"category": "User", "author": ""}, "dsp_settings": []})";
    const juce::String another =
        R"({"general_program_information": {"category": "User", "author": "Them"}, "dsp_settings": [{"key": "volume", "value": 0.9}]})";
    struct Case
    {
        const char* what;
        juce::String putInPlace; // what stands under the preset's name when "Save" is chosen
        bool loadedAgain;        // the user loaded it after it was put there
        bool saved;
    };
    const Case cases[] = {
        {"a note", "my notes\n", false, false},
        {"another preset", another, false, false},
        {"the same bytes, put back", original, false, true},
        {"another preset, loaded since", another, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProductFixture f;
        const auto file = f.user("Mine.patch");
        f.write(file, original);
        auto processor = f.makeProcessor();
        auto& manager = processor->getProductProgramManager();
        auto* mine = manager.getLibrary().find("User", "User", "Mine");
        ASSERT_NE(mine, nullptr);
        manager.loadProgram(mine);
        // Put in place as an editor saves: a new file moved over the name.
        const auto beside = f.user("Mine.patch.new");
        f.write(beside, c.putInPlace);
        ASSERT_TRUE(beside.moveFileTo(file));
        const auto putThere = bytesOf(file);
        if (c.loadedAgain)
            manager.loadProgram(mine);
        setValueOf(*processor, "volume", 0.3f);
        LogCapture log;
        const auto message = thrown([&] { manager.saveCurrentProgram(); });
        if (c.saved)
        {
            EXPECT_EQ(message, "nothing thrown");
            EXPECT_FALSE(manager.isProgramEdited());
            setValueOf(*processor, "volume", 0.6f);
            manager.loadProgram(mine);
            EXPECT_EQ(valueOf(*processor, "volume"), 0.3f);
            EXPECT_TRUE(log.take().isEmpty());
            continue;
        }
        EXPECT_EQ(message, "Could not overwrite file " + file.getFullPathName().toStdString() + ".");
        EXPECT_EQ(bytesOf(file), putThere);
        EXPECT_TRUE(manager.isProgramEdited()) << "nothing was saved";
        EXPECT_EQ(log.take().joinIntoString("\n"),
                  "Tromlek: Could not overwrite file " + file.getFullPathName() +
                      ". (it was changed or replaced since the library read it)");
    }
}

// "Save" and "Save as..." on a full disc: the preset stays byte for byte, the save says "Could not
// overwrite file F." (or "Could not create file F." for a new one) with the reason in its line,
// nothing is left beside it, and once there is room the same save works. The preset keeps its
// mode (a save made a 0600 preset 0644).
TEST(ProgramManager, ASaveOnAFullDiscKeepsThePresetAndWorksWithRoomAgain)
{
    ProductFixture f;
    FullDisc disc(f.folder / "user");
    if (!disc.isMounted())
        GTEST_SKIP() << disc.whyNot();
    f.writePreset(f.user("Mine.patch"), "User", {{"volume", 0.2}}, "Me");
    ASSERT_EQ(chmod(f.user("Mine.patch").getFullPathName().toRawUTF8(), 0600), 0);
    auto processor = f.makeProcessor();
    auto& manager = processor->getProductProgramManager();
    auto* mine = manager.getLibrary().find("User", "User", "Mine");
    ASSERT_NE(mine, nullptr);
    manager.loadProgram(mine);
    setValueOf(*processor, "volume", 0.7f);
    const auto before = bytesOf(f.user("Mine.patch"));

    ASSERT_TRUE(disc.fill());
    {
        LogCapture log;
        const auto path = f.user("Mine.patch").getFullPathName();
        EXPECT_EQ(thrown([&] { manager.saveCurrentProgram(); }),
                  "Could not overwrite file " + path.toStdString() + ".");
        EXPECT_EQ(bytesOf(f.user("Mine.patch")), before);
        EXPECT_TRUE(manager.isProgramEdited());
        const auto fresh = f.user("Fresh.patch").getFullPathName();
        EXPECT_EQ(thrown([&] { manager.saveUserProgram("User", "Fresh", ""); }),
                  "Could not create file " + fresh.toStdString() + ".");
        EXPECT_FALSE(f.user("Fresh.patch").exists());
        EXPECT_EQ(manager.getLibrary().find("User", "User", "Fresh"), nullptr);
        EXPECT_EQ(currentName(manager), "User/User/Mine");
        EXPECT_EQ(log.take().joinIntoString("\n"),
                  "Tromlek: Could not overwrite file " + path + ". (No space left on device)\n" +
                      "Tromlek: Could not create file " + fresh + ". (No space left on device)");
        EXPECT_EQ(f.user("").findChildFiles(juce::File::findFiles, true, ".saving-*").size(), 0);
    }

    disc.makeRoom();
    manager.saveCurrentProgram();
    EXPECT_FALSE(manager.isProgramEdited());
    struct stat status = {};
    ASSERT_EQ(stat(f.user("Mine.patch").getFullPathName().toRawUTF8(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "the preset keeps its mode";
    setValueOf(*processor, "volume", 0.1f);
    manager.loadProgram(mine);
    EXPECT_EQ(valueOf(*processor, "volume"), 0.7f);
    manager.saveUserProgram("User", "Fresh", "");
    EXPECT_TRUE(f.user("Fresh.patch").existsAsFile());
    EXPECT_EQ(currentName(manager), "User/User/Fresh");
}

// With the user preset "Mine" loaded, its file was swapped for a link to a factory preset (a
// per-user install keeps those writable, in the user's own data folder), and "Save" wrote the
// user's preset into the factory preset: the library held that file, as a factory preset. A save
// follows only the link the library loaded, to the file it loaded, never writes into the factory
// folder, and replaces the name's own file rather than writing through whatever it is now.
TEST(ProgramManager, ASaveNeverFollowsALinkPutInPlaceNorWritesAFactoryPreset)
{
    struct Case
    {
        const char* what;
        // What is done to the user's folder after "Mine" (or "Linked") is loaded.
        std::function<bool(ProductFixture&)> swap;
        const char* loaded; // the preset loaded before
        const char* why;    // the line's reason, or null when the save goes through
    };
    const auto linkTo = [](const juce::File& target, const juce::File& name)
    {
        const auto beside = name.getSiblingFile(name.getFileName() + ".link");
        return symlink(target.getFullPathName().toRawUTF8(), beside.getFullPathName().toRawUTF8()) == 0 &&
               std::rename(beside.getFullPathName().toRawUTF8(), name.getFullPathName().toRawUTF8()) == 0;
    };
    const Case cases[] = {
        {"a link to a factory preset put in place of the one loaded",
         [&](ProductFixture& f) { return linkTo(f.factory("Dusty Tape.patch"), f.user("Mine.patch")); },
         "Mine", "a link into the factory presets"},
        {"the same, to a factory preset of the very bytes loaded",
         [&](ProductFixture& f)
         {
             return f.user("Mine.patch").copyFileTo(f.factory("Twin.patch")) &&
                    linkTo(f.factory("Twin.patch"), f.user("Mine.patch"));
         },
         "Mine", "a link into the factory presets"},
        {"a link to a copy of the very bytes loaded, among the user's presets",
         [&](ProductFixture& f)
         {
             return f.user("Mine.patch").copyFileTo(f.user("Kept/Copy.patch")) &&
                    linkTo(f.user("Kept/Copy.patch"), f.user("Mine.patch"));
         },
         "Mine", "it is no preset of the library's"},
        {"a link to another user preset put in place of the one loaded",
         [&](ProductFixture& f) { return linkTo(f.user("Other.patch"), f.user("Mine.patch")); }, "Mine",
         "it was changed or replaced since the library read it"},
        {"the link loaded, led to another preset since",
         [&](ProductFixture& f) { return linkTo(f.user("Other.patch"), f.user("Linked.patch")); }, "Linked",
         "it was changed or replaced since the library read it"},
        {"a link among the user's presets to a factory preset, there from the start", nullptr, "Into Factory",
         "a link into the factory presets"},
        {"a second name of the factory preset put in place, of the very bytes loaded",
         [&](ProductFixture& f)
         {
             const auto twin = f.factory("Twin.patch");
             return f.user("Mine.patch").copyFileTo(twin) && f.user("Mine.patch").deleteFile() &&
                    ::link(twin.getFullPathName().toRawUTF8(),
                           f.user("Mine.patch").getFullPathName().toRawUTF8()) == 0;
         },
         "Mine", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProductFixture f;
        f.writePreset(f.factory("Dusty Tape.patch"), "Tape", {{"volume", 0.9}}, "ZAVU");
        f.writePreset(f.user("Mine.patch"), "User", {{"volume", 0.2}});
        f.writePreset(f.user("Other.patch"), "User", {{"volume", 0.3}});
        f.writePreset(f.user("Kept/Target.patch"), "User", {{"volume", 0.4}});
        ASSERT_TRUE(linkTo(f.user("Kept/Target.patch"), f.user("Linked.patch")));
        ASSERT_TRUE(linkTo(f.factory("Dusty Tape.patch"), f.user("Into Factory.patch")));
        auto processor = f.makeProcessor();
        auto& manager = processor->getProductProgramManager();
        auto* loaded = manager.getLibrary().find(
            "User", c.loaded == juce::String("Into Factory") ? "Tape" : "User", c.loaded);
        ASSERT_NE(loaded, nullptr);
        manager.loadProgram(loaded);
        if (c.swap)
        {
            ASSERT_TRUE(c.swap(f));
        }
        // Every file as it stands now, by name, without reading through links.
        const auto everything = [&f]
        {
            std::map<juce::String, std::string> files;
            for (const auto& file : f.folder.root.findChildFiles(juce::File::findFiles, true))
                files[file.getFullPathName()] = standing(file);
            return files;
        };
        const auto factoryBefore = bytesOf(f.factory("Dusty Tape.patch"));
        const auto twinBefore = bytesOf(f.factory("Twin.patch"));
        const auto before = everything();
        setValueOf(*processor, "volume", 0.6f);
        LogCapture log;
        const auto message = thrown([&] { manager.saveCurrentProgram(); });
        EXPECT_EQ(bytesOf(f.factory("Dusty Tape.patch")), factoryBefore);
        EXPECT_EQ(bytesOf(f.factory("Twin.patch")), twinBefore);
        const auto path = loaded->file.getFullPathName();
        if (c.why == nullptr)
        {
            EXPECT_EQ(message, "nothing thrown");
            EXPECT_FALSE(manager.isProgramEdited());
            EXPECT_FALSE(loaded->file.isSymbolicLink());
            struct stat status = {};
            ASSERT_EQ(stat(path.toRawUTF8(), &status), 0);
            EXPECT_EQ(status.st_nlink, 1u) << "parted from the factory preset";
            setValueOf(*processor, "volume", 0.1f);
            manager.loadProgram(loaded);
            EXPECT_EQ(valueOf(*processor, "volume"), 0.6f);
            continue;
        }
        EXPECT_EQ(message, "Could not overwrite file " + path.toStdString() + ".");
        EXPECT_EQ(everything(), before) << "nothing changed anywhere";
        EXPECT_TRUE(manager.isProgramEdited());
        EXPECT_EQ(log.take().joinIntoString("\n"),
                  "Tromlek: Could not overwrite file " + path + ". (" + c.why + ")");
    }
}

// "Save as" with a new name, into a user preset folder that is a link to the factory folder: the
// name was not there yet, so the save went through before the factory check and made the preset
// among the factory's. Folders are told apart by device and inode, and the factory folder gets
// nothing; a name already there is refused as before.
TEST(ProgramManager, SaveAsIntoAUserFolderThatLeadsIntoTheFactoryMakesNothingThere)
{
    struct Case
    {
        const char* what;
        bool hop; // the user folder leads there through a second link
        const char* category;
        const char* name;    // saved as
        const char* message; // "create" or "overwrite"
    };
    const Case cases[] = {
        {"the user folder a link to the factory folder, a new name", false, "User", "Fresh", "create"},
        {"the same through a second link", true, "User", "Fresh", "create"},
        {"the same, over a factory preset's name", false, "Tape", "Dusty Tape", "overwrite"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProductFixture f;
        f.writePreset(f.factory("Dusty Tape.patch"), "Tape", {{"volume", 0.9}}, "ZAVU");
        f.writePreset(f.factory("Kits/Kit One.patch"), "Kits", {{"volume", 0.8}}, "ZAVU");
        const auto userDir = f.locations().userPresetDir;
        userDir.getParentDirectory().createDirectory();
        ASSERT_TRUE(userDir.deleteRecursively());
        auto target = f.locations().factoryPresetDir;
        if (c.hop)
        {
            const auto hop = f.folder / "hop";
            ASSERT_EQ(symlink(target.getFullPathName().toRawUTF8(), hop.getFullPathName().toRawUTF8()), 0);
            target = hop;
        }
        ASSERT_EQ(symlink(target.getFullPathName().toRawUTF8(), userDir.getFullPathName().toRawUTF8()), 0);
        auto processor = f.makeProcessor();
        auto& manager = processor->getProductProgramManager();
        const auto everything = [&f]
        {
            std::map<juce::String, std::string> files;
            for (const auto& file :
                 f.locations().factoryPresetDir.findChildFiles(juce::File::findFiles, true))
                files[file.getFullPathName()] = bytesOf(file);
            return files;
        };
        const auto before = everything();
        setValueOf(*processor, "volume", 0.3f);
        LogCapture log;
        const bool create = juce::String(c.message) == "create";
        const juce::String said = create ? "Could not create file " : "Could not overwrite file ";
        const auto path = ProgramLibrary::programFile(userDir, c.name).getFullPathName();
        EXPECT_EQ(thrown([&] { manager.saveUserProgram(c.category, c.name, ""); }),
                  (said + path + ".").toStdString());
        EXPECT_EQ(everything(), before) << "nothing made or changed among the factory presets";
        EXPECT_TRUE(manager.isProgramEdited());
        const auto line = log.take().joinIntoString("\n");
        EXPECT_TRUE(line.startsWith("Tromlek: " + said + path + ". (")) << line;
        if (create)
        {
            EXPECT_EQ(manager.getLibrary().find("User", c.category, c.name), nullptr);
            EXPECT_EQ(line, "Tromlek: " + said + path + ". (its folder leads into the factory presets)");
        }
    }
}
