#include "FacadeRig.h"
#include "support/AllocationCounter.h"

#include "audio/Instrument.h"
#include "audio/SamplePool.h"
#include "scripting/ScriptInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

using VombrixEngine::VEPub;

namespace
{
bool setModule(VEPub& pub, const char* path, const char* text)
{
    VEPub::ValueAtPath v;
    v.type = VEPub::ValueAtPath::ModuleText;
    v.value = text;
    return pub.setValueAtPath(path, v);
}

bool setText(VEPub& pub, const char* path, const std::string& text)
{
    VEPub::ValueAtPath v;
    v.type = VEPub::ValueAtPath::Text;
    v.value = text.c_str();
    return pub.setValueAtPath(path, v);
}

bool setInteger(VEPub& pub, const char* path, int32_t value)
{
    VEPub::ValueAtPath v;
    v.type = VEPub::ValueAtPath::Integer;
    v.value = &value;
    return pub.setValueAtPath(path, v);
}

// Stops the program with a message when a thread has not come back in time: a hang is a failure
// that no later check could report.
void abortUnlessReady(std::future<void>& done, std::chrono::seconds within, const char* what)
{
    if (done.wait_for(within) == std::future_status::ready)
        return;
    std::fprintf(stderr, "%s did not finish within %d s: a thread hangs\n", what,
                 static_cast<int>(within.count()));
    std::abort();
}

// The test kit's first script, and the same with a callback that moves a control whenever the
// mapping changes (it runs on the writer's thread, under the lock).
std::string kitScript()
{
    return facade::fixture("host-controls.script");
}
std::string kitScriptWithMappingCallback()
{
    return kitScript() +
           "\non mapping_changed\n    set_control_par(get_ui_id($Muted), CONTROL_PAR_VALUE, 0)\nend on\n";
}

// One engine block of the rig with its output appended; the transport synced first, as the
// plug-in does.
void hostBlock(facade::FacadeRig& rig, long b)
{
    VEPub::TransportInfo t;
    t.playing = true;
    t.songPosition = static_cast<double>(b) * facade::FacadeRig::block / 24000.0;
    rig.pub.syncToHostTransport(t);
    if (b % 16 == 0)
        rig.note(60 + static_cast<int>(b / 16 % 12), 100);
    if (b % 16 == 8)
        rig.pub.receiveMidi(0x80, 60 + static_cast<int>(b / 16 % 12), 64, 0.0f);
    rig.renderBlock(b % 3 == 0 ? 24 : -1);
}
} // namespace

// The host automates every parameter on the audio thread (as the plug-in passes them on) and the
// editor moves them on another, while one writer gives the first script new sources (whose
// controls the parameters write) and another puts a data file in and takes it out (a change that
// runs the script's mapping callback on the writer's thread). The sanitizer builds watch every
// access; nothing crashes or hangs, the audio thread neither allocates nor takes a lock, and
// every value reaches the script: the last one the host set is the script's once the writers
// stop.
TEST(VEPubThreads, HostParametersBesideWritersSwappingTheScriptAndDataFiles)
{
    facade::FacadeRig rig;
    ASSERT_TRUE(rig.instrumentLoaded);
    rig.pub.setOfflineRenderingMode(false);
    VEPub& pub = rig.pub;
    const auto& parameters = pub.getParamsByIndex();
    ASSERT_GE(parameters.size(), 5u);
    const std::string sources[] = {kitScriptWithMappingCallback(), kitScript()};

    std::atomic<bool> writing{true};
    std::atomic<long> scriptChanges{0}, dataChanges{0}, editorMoves{0};
    std::atomic<long> blocks{0};
    // Each writer goes on until it has made a few changes while the audio thread renders.
    auto untilDone = [&](const std::atomic<long>& count)
    { return writing.load() || count.load() < 8 || blocks.load() < 64; };
    std::thread scriptWriter(
        [&]
        {
            for (int i = 0; untilDone(scriptChanges); ++i)
            {
                EXPECT_TRUE(setText(pub, "Scripts/0/Script", sources[i % 2]));
                ++scriptChanges;
            }
            EXPECT_TRUE(setText(pub, "Scripts/0/Script", sources[0]));
        });
    std::thread dataWriter(
        [&]
        {
            while (untilDone(dataChanges))
            {
                EXPECT_TRUE(setModule(pub, "Data Files/0", "{ 'Module': 'DataFile', 'Name': 'Busy' }"));
                EXPECT_TRUE(setModule(pub, "Data Files/0", nullptr));
                ++dataChanges;
            }
        });
    std::thread editor(
        [&]
        {
            for (int i = 0; untilDone(editorMoves); ++i)
            {
                pub.setParamInVE(i % static_cast<int>(parameters.size()), static_cast<float>(i % 7) / 6.0f);
                ++editorMoves;
            }
        });

    int allocations = -1, locks = -1;
    auto audio = std::async(std::launch::async,
                            [&]
                            {
                                // The test's own capture allocates nothing in the counted scope.
                                rig.capturedLeft.reserve(facade::FacadeRig::block);
                                rig.capturedRight.reserve(facade::FacadeRig::block);
                                AllocationScope scope;
                                for (long b = 0; b < 200 || scriptChanges.load() < 8 ||
                                                 dataChanges.load() < 8 || editorMoves.load() < 8;
                                     ++b)
                                {
                                    for (const auto& [index, parameter] : parameters)
                                        pub.setParamInVE(index, static_cast<float>((b + index) % 11) / 10.0f);
                                    hostBlock(rig, b);
                                    rig.capturedLeft.clear();
                                    rig.capturedRight.clear();
                                    ++blocks;
                                }
                                allocations = scope.count();
                                locks = scope.locks();
                            });
    abortUnlessReady(audio, std::chrono::seconds(240), "automating beside the writers");
    audio.get();
    writing = false;
    scriptWriter.join();
    dataWriter.join();
    editor.join();
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);

    // The writers have stopped: what waited goes in, and the host's last value is the script's.
    auto settle = std::async(std::launch::async,
                             [&]
                             {
                                 hostBlock(rig, 0);
                                 pub.setParamInVE(0, 0.5f);
                                 hostBlock(rig, 1);
                             });
    abortUnlessReady(settle, std::chrono::seconds(60), "the last block");
    EXPECT_NEAR(parameters.at(0)->getValue(), 0.5f, 1e-3f);
}

namespace
{
// An offline bounce of the kit: notes across the song, the transport synced every block, blocks
// cut in spans, a parameter moved now and then. Beside it, when `changes` > 0, a writer puts a
// data file in and takes it out, reads the tree and binds a controller no message moves; half way
// the bounce waits until the writer has made that many changes.
std::vector<float> bounce(long changes)
{
    facade::FacadeRig rig;
    EXPECT_TRUE(rig.instrumentLoaded);
    VEPub& pub = rig.pub;
    pub.setOfflineRenderingMode(true);
    std::atomic<bool> writing{changes > 0};
    std::atomic<long> made{0};
    std::thread writer(
        [&]
        {
            while (writing.load())
            {
                EXPECT_TRUE(setModule(pub, "Data Files/0", "{ 'Module': 'DataFile', 'Name': 'Busy' }"));
                EXPECT_TRUE(setModule(pub, "Data Files/0", nullptr));
                VEPub::ValueAtPath v;
                EXPECT_TRUE(pub.getValueAtPath("Voice Groups/0/Max Voices", v));
                EXPECT_TRUE(pub.setMidiCCAssignment(102, "Voice Groups/0/Max Voices"));
                EXPECT_TRUE(pub.setMidiCCAssignment(102, nullptr));
                ++made;
            }
        });
    for (long b = 0; b < 600; ++b)
    {
        if (b == 300)
            while (made.load() < changes)
                std::this_thread::yield();
        if (b % 5 == 0)
            pub.setParamInVE(0, static_cast<float>(b % 10) / 10.0f);
        hostBlock(rig, b);
    }
    writing = false;
    writer.join();
    std::vector<float> out = rig.capturedLeft;
    out.insert(out.end(), rig.capturedRight.begin(), rig.capturedRight.end());
    return out;
}
} // namespace

// An offline bounce beside writers whose changes leave the sound alone is, sample for sample, the
// bounce without them: offline the audio thread waits for a writer instead of skipping blocks.
// Several runs, beside more changes each time.
TEST(VEPubThreads, AnOfflineBounceBesideChangesIsTheBounceWithoutThem)
{
    const std::vector<float> alone = bounce(0);
    bool sounds = false;
    for (float v : alone)
        sounds = sounds || v != 0.0f;
    ASSERT_TRUE(sounds);
    for (long changes : {4, 16, 64})
    {
        const std::vector<float> beside = bounce(changes);
        ASSERT_EQ(beside.size(), alone.size());
        size_t differing = 0, first = beside.size();
        for (size_t i = 0; i < beside.size(); ++i)
            if (beside[i] != alone[i])
            {
                ++differing;
                first = std::min(first, i);
            }
        EXPECT_EQ(differing, 0u) << "beside " << changes << " changes, from sample " << first;
    }
}

namespace
{
// The script runtime, but its audio initialisation throws once when armed: a structural change
// that re-initialises audio fails half way.
class ThrowOnceRuntime : public ScriptInterface
{
public:
    using ScriptInterface::ScriptInterface;
    static inline std::atomic<bool> armed{false};
    static ScriptHost* make(Instrument& instrument) { return new ThrowOnceRuntime(instrument); }
    void initAudio(Context* context) override
    {
        if (armed.exchange(false))
            throw std::bad_alloc();
        ScriptInterface::initAudio(context);
    }
};

// The kit with a script that plays a low note of its own whenever the mapping changes.
std::string ownEventsContent()
{
    std::string text = facade::fixture("host-controls.txt");
    const std::string source = nlohmann::json(facade::fixture("own-events.script")).dump();
    text.replace(text.find("@SCRIPT@"), 8, source);
    VombrixEngine::ContentDescription d;
    d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff0e2";
    d.instruments.push_back({"Own Events", text});
    d.samples.push_back(facade::click(4800));
    std::string out, error;
    VombrixEngine::VEContentWriter::write(d, out, error);
    return out;
}

std::vector<int> heldKeys(VEPub& pub)
{
    std::vector<int> keys;
    auto* runtime = dynamic_cast<ScriptInterface*>(pub.getInstrument()->getScriptInterface());
    for (const ScriptEvent* n = runtime != nullptr ? runtime->noteListHead() : nullptr; n != nullptr;
         n = n->noteNext)
        keys.push_back(n->note);
    return keys;
}
} // namespace

// A change whose audio initialisation throws lets go of the lock with the tree as the change left
// it, and audio resumes as after the same change that went through: the preload is asked to
// follow, and the script hears that the mapping changed (its note sounds); the two render the
// same, sample for sample.
TEST(VEPubThreads, AfterAChangeThatThrowsAudioPlaysWithTheMappingUpToDate)
{
    const ScriptHostFactory before = Instrument::getScriptHostFactory();
    Instrument::setScriptHostFactory(&ThrowOnceRuntime::make);
    facade::FacadeRig thrown(ownEventsContent()), passed(ownEventsContent());
    Instrument::setScriptHostFactory(before);
    ASSERT_TRUE(thrown.instrumentLoaded);
    ASSERT_TRUE(passed.instrumentLoaded);
    ASSERT_NE(dynamic_cast<ThrowOnceRuntime*>(thrown.pub.getInstrument()->getScriptInterface()), nullptr);
    for (facade::FacadeRig* rig : {&thrown, &passed})
    {
        rig->note(60, 100);
        for (long b = 0; b < 20; ++b)
            rig->renderBlock();
    }
    const int preloadsBefore = thrown.pub.getInstrument()->getPreloadRequests();
    ThrowOnceRuntime::armed = true;
    EXPECT_ANY_THROW(setInteger(thrown.pub, "Voice Groups/0/Max Voices", 20));
    EXPECT_FALSE(ThrowOnceRuntime::armed.load());
    EXPECT_TRUE(setInteger(passed.pub, "Voice Groups/0/Max Voices", 20));
    EXPECT_GT(thrown.pub.getInstrument()->getPreloadRequests(), preloadsBefore);
    // Audio re-initialised (the held note gone with its voices), the mapping callback's note on.
    const std::vector<int> keys = heldKeys(thrown.pub);
    EXPECT_EQ(keys, std::vector<int>{24});
    EXPECT_EQ(keys, heldKeys(passed.pub));
    for (facade::FacadeRig* rig : {&thrown, &passed})
        for (long b = 0; b < 100; ++b)
            rig->renderBlock();
    ASSERT_EQ(thrown.capturedLeft.size(), passed.capturedLeft.size());
    for (size_t i = 0; i < thrown.capturedLeft.size(); ++i)
    {
        ASSERT_EQ(thrown.capturedLeft[i], passed.capturedLeft[i]) << "frame " << i;
        ASSERT_EQ(thrown.capturedRight[i], passed.capturedRight[i]) << "frame " << i;
    }
}
