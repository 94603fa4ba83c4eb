#include "AudioFixtures.h"

#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/ScriptHost.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Records what the instrument asks of its script runtime and answers from a script of due
// counts.
class RecordingHost : public ScriptHost
{
public:
    explicit RecordingHost(Instrument& owner) : instrument(owner) {}
    void initAudio(Context* c) override { context = c; }
    void midi(const MIDI& message, float) override
    {
        // Packs status and first data byte into one number, so controller 8 on 0xB0 reads 0xB008;
        // velocity and time are dropped.
        messages.push_back(message.status << 8 | message.data1);
    }
    int renderScriptEvents(int, int frames) override
    {
        offsets.push_back(context != nullptr ? context->renderOffset : -1);
        if (next < dues.size())
            return dues[next++];
        // With the list used up, the whole remaining span is free of events.
        return frames;
    }
    void updateSync() override { ++syncs; }
    void mappingChanged() override { ++mappingChanges; }
    void audioOutputConnected(int, bool) override {}
    void setNumGroups(int count) override { groups = count; }
    void moduleRemoved(Module*) override {}

    Instrument& instrument;
    Context* context = nullptr;
    std::vector<int> messages;
    std::vector<int> offsets;
    std::vector<int> dues;
    size_t next = 0;
    int syncs = 0;
    int mappingChanges = 0;
    // Starts at -1 to tell "never called" from a count of 0.
    int groups = -1;
};

// Puts the recording host in place of the scripting layer's runtime, and the runtime back after.
struct HostFactoryScope
{
    // Saves the old factory before the body replaces it. The factory is static, so without the
    // restore later tests would load instruments with the recording host.
    HostFactoryScope() : previous(Instrument::getScriptHostFactory())
    {
        Instrument::setScriptHostFactory([](Instrument& i) -> ScriptHost* { return new RecordingHost(i); });
    }
    ~HostFactoryScope() { Instrument::setScriptHostFactory(previous); }
    ScriptHostFactory previous;
};
} // namespace

TEST(AudioScriptHost, RenderLoopSplitsAtDueEventsAndMidiReachesTheRuntime)
{
    HostFactoryScope scope;
    auto instrument = loadInstrument("instrument-basic.txt");
    ASSERT_NE(instrument, nullptr);
    // The cast holds only because the scope above was set up before the instrument was loaded.
    auto* host = static_cast<RecordingHost*>(instrument->getScriptInterface());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->groups, 2);

    Context context;
    CountingLock lock;
    instrument->setAudioRenderLock(&lock);
    instrument->initAudio(&context);
    // The first answer renders frames 0 to 15, the zeros ask again at 16, and 40 leads to 56,
    // where the host returns the 8 frames left.
    host->dues = {16, 0, 0, 40};
    instrument->renderVoices(0, 64);
    // Spans of 16, then (after two "nothing yet" answers) 40, then the last 8.
    EXPECT_EQ(host->offsets, (std::vector<int>{0, 16, 16, 16, 56}));
    EXPECT_EQ(context.renderOffset, 0);
    EXPECT_EQ(host->syncs, 1);
    instrument->renderVoices(0, 64);
    EXPECT_EQ(host->syncs, 1) << "timing is re-read only when it changed";
    context.setTempo(100.0);
    instrument->renderVoices(0, 64);
    EXPECT_EQ(host->syncs, 2);

    // A runtime that never lets time pass cannot stall the audio thread.
    host->dues.assign(100, 0);
    host->next = 0;
    instrument->renderVoices(0, 64);

    ASSERT_TRUE(instrument->setMidiCCAssignment(7, instrument->getGroup(0), Group::RowVolume));
    instrument->midi(MIDI{0xB0, 7, 100}, 0.0f);
    instrument->midi(MIDI{0xB0, 8, 100}, 0.0f);
    instrument->midi(MIDI{0x90, 60, 100}, 0.0f);
    // Controller 7 is assigned to the group's volume and does not reach the runtime; controller 8
    // and note 60 (0x3C) do.
    EXPECT_EQ(host->messages, (std::vector<int>{0xB008, 0x903C}));

    const char* group = "{ \"Module\": \"Group\" }";
    // Groups 0 and 1 exist, so index 2 adds a third.
    ASSERT_TRUE(instrument->set("Groups/2", Param::ModuleRow, ParamValue{&group, 0}, false));
    EXPECT_EQ(host->groups, 3);
    EXPECT_EQ(host->mappingChanges, 1);
}
