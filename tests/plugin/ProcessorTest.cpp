/*
 * Drives the plug-in processor with a fake engine that records the calls it gets, and checks both
 * that record and the samples that reach the host buffer. Fixture builds a processor around the
 * fake, and run feeds it host blocks and joins their output, so a test can compare frame n of a
 * whole run whatever the block sizes. The fake's minBlock picks the mode: 0 renders directly, 64
 * renders whole engine blocks and delivers them 64 frames late. Tests prepare the processor before
 * sending blocks, and clear the recorded calls where the comparison must start later. The last
 * test adds a second thread that holds a prepare open while blocks arrive.
 */
#include "FakeEngine.h"

#include "platform/multi/IBlobAccess.h"
#include "state/EngineConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

namespace
{
// Serves both as the fake's minBlock and as the latency expected from it, so the tests below pass
// one number for the two; 0 stands for direct mode.
constexpr int engineBlock = 64;
// The MIDI messages the processor keeps from blocks that come during a prepare.
constexpr int KeptCapacity = config::pendingMidiEvents;

// Fails every read, so no test here can come to depend on blob contents.
class NoBlob final : public VombrixEngine::IBlobAccess
{
public:
    bool readBlob(void*, uint64_t, uint32_t) override { return false; }
};

struct Fixture
{
    // Declared before the processor, which is given both dialogs and blob: members are destroyed
    // in reverse order, so the processor goes first and never outlives them.
    FakeDialogs dialogs;
    NoBlob blob;
    std::unique_ptr<TestProcessor> processor;

    explicit Fixture(int minBlock = 0, std::function<void(FakeEngine&)> setUp = {})
    {
        // The fake is fully configured before it is handed over, because the instrument loads
        // while the fixture is being built; a setting made afterwards would come too late for
        // that. setUp runs after minBlock is set and can therefore override it.
        auto fake = std::make_unique<FakeEngine>();
        fake->minBlock = minBlock;
        if (setUp)
            setUp(*fake);
        processor = std::make_unique<TestProcessor>(std::move(fake), dialogs, &blob);
        processor->initializeAllParameters();
    }
    // The processor owns the fake after the move in the constructor, so this reference is good
    // only as long as the processor lives.
    FakeEngine& engine() { return processor->fake(); }
};

// The position counts from the start of the block, not of the run. The fake records this message
// as {"midi", 0x90, 36, 100}, which the prepare test at the end relies on.
juce::MidiBuffer noteAt(int position)
{
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 36, static_cast<juce::uint8>(100)), position);
    return midi;
}

// Runs host blocks of the given sizes; returns the left and right channel of the whole run.
// The note, when given, is placed at its frame of the run.
std::pair<std::vector<float>, std::vector<float>> run(TestProcessor& processor, const std::vector<int>& sizes,
                                                      int noteFrame = -1, int channels = 2)
{
    std::vector<float> left, right;
    int start = 0;
    for (const int size : sizes)
    {
        juce::AudioBuffer<float> buffer(channels, size);
        buffer.clear();
        juce::MidiBuffer midi;
        // With sizes {100, 37, 900} and noteFrame 136, the second block covers frames 100 to 136,
        // so the note goes to position 36, its last frame. The default of -1 lies below every
        // start, so no block gets a note.
        if (noteFrame >= start && noteFrame < start + size)
            midi = noteAt(noteFrame - start);
        processor.processBlock(buffer, midi);
        for (int i = 0; i < size; ++i)
        {
            left.push_back(buffer.getSample(0, i));
            // With one channel there is no channel 1 to read, so right becomes a copy of left.
            right.push_back(buffer.getSample(channels > 1 ? 1 : 0, i));
        }
        start += size;
    }
    return {left, right};
}

// Gives -1 for a channel that is silent throughout, which can't match an expected onset since
// those are 0 or more.
int firstOnset(const std::vector<float>& channel)
{
    for (size_t i = 0; i < channel.size(); ++i)
        if (channel[i] != 0.0f)
            return static_cast<int>(i);
    return -1;
}
} // namespace

TEST(PluginProcessor, EventsAreHandledAtTheirSamplePositions)
{
    Fixture f;
    f.processor->prepareToPlay(48000.0, 512);
    f.engine().calls.clear();

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 36, static_cast<juce::uint8>(100)), 0);
    midi.addEvent(juce::MidiMessage::noteOn(1, 38, static_cast<juce::uint8>(90)), 0);
    midi.addEvent(juce::MidiMessage::programChange(1, 5), 10);
    const juce::uint8 lone = 0xF8; // one byte: neither handled nor rendered up to
    midi.addEvent(&lone, 1, 40);
    midi.addEvent(juce::MidiMessage::noteOff(1, 36, static_cast<juce::uint8>(0)), 70);
    midi.addEvent(juce::MidiMessage::channelPressureChange(1, 77), 199);
    midi.addEvent(juce::MidiMessage::noteOn(1, 40, static_cast<juce::uint8>(1)), 4000); // past the end

    juce::AudioBuffer<float> buffer(2, 200);
    f.processor->processBlock(buffer, midi);

    using C = FakeEngine::Call;
    // The render is cut at each handled event: 10 frames up to the program change, then 60 up to
    // the note-off at 70, undivided by the lone byte at 40. The 129 frames from 70 to 199 exceed
    // an engine block and split into 64, 64 and 1. One frame follows the pressure event, which
    // completes the 200. The event at 4000 is still delivered, after all the audio.
    const std::vector<C> expected = {
        {"midi", 0x90, 36, 100}, {"midi", 0x90, 38, 90}, {"voices", 0, 10},     {"effects", 10},
        {"midi", 0xC0, 5, 0},    {"voices", 0, 60},      {"effects", 60},       {"midi", 0x80, 36, 0},
        {"voices", 0, 64},       {"effects", 64},        {"voices", 0, 64},     {"effects", 64},
        {"voices", 0, 1},        {"effects", 1},         {"midi", 0xD0, 77, 0}, {"voices", 0, 1},
        {"effects", 1},          {"midi", 0x90, 40, 1},
    };
    EXPECT_EQ(f.engine().only({"midi", "voices", "effects"}), expected);
}

TEST(PluginProcessor, DirectModeRendersInEngineBlocksEachWithItsEffects)
{
    Fixture f;
    f.processor->prepareToPlay(48000.0, 512);
    EXPECT_EQ(f.processor->getLatencySamples(), 0);
    f.engine().calls.clear();
    juce::AudioBuffer<float> buffer(2, 200);
    juce::MidiBuffer midi;
    f.processor->processBlock(buffer, midi);
    using C = FakeEngine::Call;
    // Without events only the engine block size cuts the render: 200 frames are three blocks of 64
    // and a rest of 8. Effects follow each piece instead of running once over the whole buffer.
    const std::vector<C> expected = {{"voices", 0, 64}, {"effects", 64}, {"voices", 0, 64}, {"effects", 64},
                                     {"voices", 0, 64}, {"effects", 64}, {"voices", 0, 8},  {"effects", 8}};
    EXPECT_EQ(f.engine().only({"voices", "effects"}), expected);
}

// The right output carries the engine's frame number: host frame n must show engine frame n in
// direct mode and frame n - 64 (silence before) in fixed-block mode, whatever the host's blocks.
TEST(PluginProcessor, OutputFramesAreTheEngineFramesDirectOrOneBlockLate)
{
    // The sizes fall just below, on and just above 64, and the last list mixes them, so that block
    // borders of host and engine meet at many different offsets.
    const std::vector<std::vector<int>> runs = {{1, 1, 1, 200}, {63, 63, 63, 63},
                                                {64, 64, 64},   {65, 65, 65},
                                                {4096},         {17, 300, 1, 64, 129, 5, 511, 33}};
    for (const int latency : {0, engineBlock})
    {
        for (const auto& sizes : runs)
        {
            SCOPED_TRACE(testing::Message() << "latency " << latency << ", first block " << sizes[0]);
            Fixture f(latency);
            f.processor->prepareToPlay(44100.0, 4096);
            EXPECT_EQ(f.processor->getLatencySamples(), latency);
            const auto [left, right] = run(*f.processor, sizes);
            for (size_t n = 0; n < right.size(); ++n)
            {
                // The engine numbers its frames from 1, which keeps its first frame distinct from
                // silence. With latency 64, host frame 63 is still 0 and host frame 64 carries 1.
                // The comparison with latency must come first, since n is unsigned and n - latency
                // would wrap below it.
                const float expected =
                    static_cast<int>(n) < latency ? 0.0f : static_cast<float>(n - latency + 1);
                ASSERT_EQ(right[n], expected) << "host frame " << n;
            }
            if (latency > 0)
            {
                // One effects pass per completed engine block, over the whole block.
                const auto effects = f.engine().only({"effects"});
                // The division drops an engine block that is still filling: the run of four 63s
                // has 252 frames, which makes 3 passes, with 60 frames waiting.
                EXPECT_EQ(effects.size(), right.size() / engineBlock);
                for (const auto& call : effects)
                    EXPECT_EQ(call.a, engineBlock);
            }
        }
    }
}

// The latency stands once the instrument is loaded, before any prepare: a host that asks first
// is told the value that plays, and no prepare tells its listeners of a change (JUCE's VST3
// wrapper would pass one on as a restart from its own message thread, which a host then answers
// while it may be rendering).
TEST(PluginProcessor, TheLatencyIsKnownBeforeTheFirstPrepareAndNoPrepareChangesIt)
{
    struct LatencyChanges final : juce::AudioProcessorListener
    {
        int count = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // The callback also reports other kinds of change, which must not count here.
            if (details.latencyChanged)
                ++count;
        }
    };
    for (const int latency : {0, engineBlock})
    {
        SCOPED_TRACE(testing::Message() << "latency " << latency);
        Fixture f(latency);
        EXPECT_EQ(f.processor->getLatencySamples(), latency);
        LatencyChanges changes;
        // Added after the fixture is built, so a latency set while loading is not counted; what
        // remains is whatever the prepares cause.
        f.processor->addListener(&changes);
        for (const auto& [rate, block] : {std::pair{48000.0, 512}, {44100.0, 4096}, {96000.0, 32}})
        {
            f.processor->prepareToPlay(rate, block);
            EXPECT_EQ(f.processor->getLatencySamples(), latency);
            f.processor->releaseResources();
        }
        EXPECT_EQ(changes.count, 0);
        // The listener is destroyed before the processor, as it was declared later, so it has to
        // be taken off first.
        f.processor->removeListener(&changes);
    }
}

TEST(PluginProcessor, ANoteLandsOnItsExactSample)
{
    struct Case
    {
        int latency;
        std::vector<int> sizes;
        int noteFrame;
    };
    // The notes sit on the edges where an offset could slip by one: the first frame of a run, the
    // last frame of a block (136 of 100 + 37), a block of a single frame, and the first frame of a
    // second block (63 after 63).
    const Case cases[] = {
        {0, {512, 512}, 0},        {0, {512, 512}, 333},    {0, {100, 37, 900}, 136},
        {0, {1, 1, 1, 500}, 2},    {64, {512, 512}, 0},     {64, {512, 512}, 333},
        {64, {100, 37, 900}, 136}, {64, {1, 1, 1, 500}, 2}, {64, {63, 65, 500}, 63},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "latency " << c.latency << ", note at " << c.noteFrame);
        Fixture f(c.latency);
        f.processor->prepareToPlay(48000.0, 512);
        const auto [left, right] = run(*f.processor, c.sizes, c.noteFrame);
        // In fixed-block mode the note moves by the same 64 frames as the audio, so the host's
        // latency compensation puts it back in place: frame 63 sounds at 127.
        EXPECT_EQ(firstOnset(left), c.noteFrame + c.latency);
    }
}

// A one-channel host buffer gets the engine's left and right added together, in both modes.
TEST(PluginProcessor, OneChannelBufferGetsLeftAndRightSummed)
{
    for (const int latency : {0, engineBlock})
    {
        SCOPED_TRACE(latency);
        const std::vector<int> sizes = {100, 37, 300};
        // Two separate processors get the same blocks and the same note, so their engines produce
        // the same frames and the sums can be compared exactly, without a tolerance.
        Fixture stereo(latency), mono(latency);
        stereo.processor->prepareToPlay(48000.0, 512);
        mono.processor->prepareToPlay(48000.0, 512);
        const auto [l, r] = run(*stereo.processor, sizes, 90);
        const auto [m, unused] = run(*mono.processor, sizes, 90, 1);
        for (size_t n = 0; n < m.size(); ++n)
            ASSERT_EQ(m[n], l[n] + r[n]) << n;
    }
}

TEST(PluginProcessor, PrepareRestartsTheEngineAndWaitsForThePreloadOnlyOnce)
{
    Fixture f(engineBlock);
    EXPECT_EQ(f.engine().preloadWaits, 1); // while the instrument loads
    f.processor->prepareToPlay(48000.0, 512);
    // Leaves an engine block partly filled, 36 frames past the first 64, so the silence checked
    // after the second prepare shows that this remainder was discarded.
    run(*f.processor, {100});
    f.processor->prepareToPlay(96000.0, 256);
    // The two prepares together add a single wait to the one made while loading, whereas the
    // engine is started once for each.
    EXPECT_EQ(f.engine().preloadWaits, 2);
    EXPECT_EQ(f.engine().only({"start"}).size(), 2u);
    EXPECT_EQ(f.engine().only({"rate"}).back().a, 96000);
    const auto buffers = f.engine().only({"buffers"});
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_EQ(buffers[0].a, 2); // one stereo bus
    EXPECT_EQ(buffers[0].b, 0);
    // After each prepare the first engine block is silence again.
    const auto [left, right] = run(*f.processor, {64, 10});
    for (int n = 0; n < 64; ++n)
        ASSERT_EQ(right[static_cast<size_t>(n)], 0.0f);
    EXPECT_NE(right[64], 0.0f);
}

namespace
{
class FixedPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};
} // namespace

TEST(PluginProcessor, HostTransportReachesTheEngineOnEveryBlockWithAPosition)
{
    Fixture f;
    f.processor->prepareToPlay(48000.0, 512);
    FixedPlayHead head;
    f.processor->setPlayHead(&head);

    // A play head without a position passes nothing.
    run(*f.processor, {128});
    // An empty optional must not turn into a sync with default tempo or position.
    EXPECT_TRUE(f.engine().only({"sync"}).empty());

    juce::AudioPlayHead::PositionInfo info;
    info.setBpm(96.0);
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature{7, 8});
    info.setPpqPositionOfLastBarStart(14.0);
    info.setPpqPosition(15.25);
    info.setIsPlaying(true);
    head.position = info;
    run(*f.processor, {128, 128});
    info.setIsPlaying(false);
    // The play head holds a copy of info, so the changed playing flag has to be assigned again to
    // reach the processor.
    head.position = info;
    run(*f.processor, {128});

    const auto syncs = f.engine().only({"sync"});
    // Two blocks while playing and one while stopped; the first run, without a position, adds
    // none. The indexes 0 and 2 below rely on this count.
    ASSERT_EQ(syncs.size(), 3u);
    for (const auto& s : syncs)
    {
        EXPECT_EQ(s.transport.tempo, 96.0);
        EXPECT_EQ(s.transport.numerator, 7);
        EXPECT_EQ(s.transport.denominator, 8);
        EXPECT_EQ(s.transport.barStart, 14.0);
        EXPECT_EQ(s.transport.songPosition, 15.25);
    }
    EXPECT_TRUE(syncs[0].transport.playing);
    EXPECT_FALSE(syncs[2].transport.playing);
    // The transport comes before the block's audio.
    const auto& calls = f.engine().calls;
    const auto lastSync =
        std::find_if(calls.rbegin(), calls.rend(), [](const auto& c) { return c.what == "sync"; });
    // lastSync is a reverse iterator, so std::prev steps forward in time: this is the call made
    // right after the last sync.
    EXPECT_EQ(std::prev(lastSync)->what, "voices");

    f.processor->setNonRealtime(true);
    run(*f.processor, {16});
    EXPECT_EQ(f.engine().only({"offline"}).back().a, 1);
    // head is destroyed before the processor, so it is detached while it still exists.
    f.processor->setPlayHead(nullptr);
}

TEST(PluginProcessor, WithoutAnInstrumentTheEngineIsLeftAloneAndTheOutputIsSilent)
{
    struct Case
    {
        const char* what;
        bool opens;
        std::vector<std::string> names;
        bool loads;
    };
    // Each case breaks exactly one step of loading and leaves the other two able to succeed.
    const Case cases[] = {
        {"content does not open", false, {"Kit"}, true},
        {"content lists no instrument", true, {}, true},
        {"the instrument does not load", true, {"Kit"}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fixture f(0,
                  [&](FakeEngine& e)
                  {
                      e.contentOpens = c.opens;
                      e.names = c.names;
                      e.instrumentLoads = c.loads;
                      // The engine does have a parameter to offer, so the empty list checked below
                      // comes from the missing instrument and not from an empty engine.
                      e.addParameter(0).key = "volume";
                  });
        EXPECT_EQ(f.dialogs.warnings, 0) << "no dialog during construction";
        // The warning is queued during construction and shown only when the pending dialogs run.
        f.dialogs.runPending();
        EXPECT_EQ(f.dialogs.warnings, 1) << "one message per instance";
        EXPECT_FALSE(f.processor->hasInstrument());
        EXPECT_TRUE(f.processor->getDSPParameters().empty());
        // Cleared after loading, so the empty record at the end covers prepare, render, the UI's
        // MIDI and the change set alone.
        f.engine().calls.clear();
        f.processor->prepareToPlay(48000.0, 512);
        EXPECT_EQ(f.processor->getLatencySamples(), 0);
        juce::AudioBuffer<float> buffer(2, 300);
        // Filled with a non-zero value so that the final silence proves the processor cleared the
        // buffer; an untouched buffer would show 0.5.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 300; ++i)
                buffer.setSample(ch, i, 0.5f);
        auto midi = noteAt(10);
        f.processor->processBlock(buffer, midi);
        f.processor->triggerMidiFromUI(0x90, 36, 100);
        (void)f.processor->getChangeSet();
        EXPECT_TRUE(f.engine().calls.empty());
        EXPECT_EQ(buffer.getMagnitude(0, 300), 0.0f);
    }
}

TEST(PluginProcessor, FixedAnswersToTheHost)
{
    Fixture f;
    auto& p = *f.processor;
    EXPECT_EQ(p.getName(), "PV-TOLLIS");
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), "Default");
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    for (const int channel : {0, 1})
    {
        // Channel names count from 1, so channel 0 is called "1".
        EXPECT_EQ(p.getOutputChannelName(channel), juce::String(channel + 1));
        EXPECT_EQ(p.getInputChannelName(channel), juce::String(channel + 1));
        EXPECT_TRUE(p.isOutputChannelStereoPair(channel));
        EXPECT_TRUE(p.isInputChannelStereoPair(channel));
    }
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(p.getTotalNumInputChannels(), 0);
    // A controller bound to no parameter is not consumed.
    const juce::uint8 controller[] = {0xB0, 7, 100};
    EXPECT_FALSE(p.handleMidiEvent(controller, 3));
}

TEST(PluginProcessor, TheEngineKeyboardStateIsReadAtEveryPrepareAndEveryBlock)
{
    Fixture f;
    f.processor->prepareToPlay(48000.0, 512);
    f.processor->prepareToPlay(48000.0, 512);
    // Counted before any block runs, so both reads belong to the two prepares.
    EXPECT_EQ(f.engine().only({"keyboard"}).size(), 2u);
    EXPECT_EQ(f.processor->getEngineKeyboardState(), &f.engine().keyboard);
    // The step from 4 to 9 shows that the engine's own counter is passed through, rather than one
    // added for each block that saw a change.
    for (const int counter : {3, 4, 9})
    {
        f.engine().keyboard.changeCounter = counter;
        run(*f.processor, {32});
        EXPECT_EQ(f.processor->getEngineKeyboardChanges(), counter);
    }
}

// A host that prepares the plug-in again while it renders: a block that comes while the prepare
// is under way cannot render (the engine is being set up), but its MIDI is not lost: the first
// block after the prepare passes it on at its start, in the order it came, ahead of its own.
// Direct and fixed-block alike; past what the processor keeps, the rest is counted as dropped.
TEST(ProcessorMidi, TheMidiOfABlockDuringAPrepareComesAtTheStartOfTheNextBlock)
{
    using C = FakeEngine::Call;
    const struct
    {
        const char* what;
        int minBlock;
        std::vector<std::vector<C>> blocksDuring; // each block's MIDI, at frames 0, 7, 14, ...
        int dropped;
    } cases[] = {
        {"direct, one block",
         0,
         {{{"midi", 0x90, 36, 100}, {"midi", 0xB0, 64, 127}, {"midi", 0x80, 36, 0}}},
         0},
        {"fixed blocks, two blocks",
         engineBlock,
         {{{"midi", 0x90, 38, 90}}, {{"midi", 0xC0, 3, 0}, {"midi", 0xD0, 5, 0}}},
         0},
        {"direct, past what is kept", 0, {std::vector<C>(KeptCapacity + 5, C{"midi", 0xB0, 7, 99})}, 5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fixture f(c.minBlock);
        f.processor->prepareToPlay(48000.0, 512);
        run(*f.processor, {100});

        // entered tells this thread that the prepare has reached the engine's start; go lets it
        // continue. Between the two, the prepare is certain to be under way, with no reliance on
        // timing.
        std::promise<void> entered, go;
        auto goFuture = go.get_future().share();
        // Set only after the first prepare, which would otherwise block here with nobody to
        // release it. A promise can be fulfilled once, so the hook must run a single time, in the
        // prepare below.
        f.engine().onStartAudio = [&]
        {
            entered.set_value();
            goFuture.wait();
        };
        std::thread preparing([&] { f.processor->prepareToPlay(48000.0, 512); });
        entered.get_future().wait();
        std::vector<C> expected;
        for (const auto& events : c.blocksDuring)
        {
            juce::AudioBuffer<float> buffer(2, 128);
            juce::MidiBuffer midi;
            int at = 0;
            for (const C& e : events)
            {
                // The modulo keeps positions inside the 128-frame block. In the long case they
                // wrap, and the buffer sorts events by time, but all its events are equal, so the
                // expected order still holds.
                midi.addEvent(juce::MidiMessage(e.a, e.b, e.c), (at++ * 7) % 128);
                // The limit spans all blocks of a case and the earliest events win: with
                // KeptCapacity + 5 events sent, the last 5 are the ones counted as dropped.
                if (expected.size() < static_cast<size_t>(KeptCapacity))
                    expected.push_back(e);
            }
            // Has to return while the prepare is still held, since go is set only after this loop;
            // a processor that waited for the prepare here would hang the test.
            f.processor->processBlock(buffer, midi);
            EXPECT_EQ(buffer.getMagnitude(0, 128), 0.0f);
        }
        go.set_value();
        preparing.join();
        // The hook refers to the promise and future of this pass of the loop. It is removed after
        // the join, when the preparing thread can no longer be calling it.
        f.engine().onStartAudio = nullptr;
        EXPECT_EQ(f.processor->getMidiDroppedWhilePreparing(), c.dropped);

        // The next block: the kept MIDI before anything renders, then the block's own note.
        f.engine().calls.clear();
        juce::AudioBuffer<float> buffer(2, 100);
        juce::MidiBuffer midi = noteAt(30);
        f.processor->processBlock(buffer, midi);
        const auto calls = f.engine().only({"midi", "voices"});
        // Stops the test before the indexing below could run past the end of the recorded calls.
        ASSERT_GE(calls.size(), expected.size() + 1);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(calls[i], expected[i]) << i;
        // The kept events come with no render between them, whatever frames they had in their own
        // blocks; the first audio follows the last of them.
        EXPECT_EQ(calls[expected.size()].what, "voices");
        EXPECT_EQ(f.engine().only({"midi"}).back(), (C{"midi", 0x90, 36, 100}));
        // Once only.
        f.engine().calls.clear();
        // A further block without MIDI of its own must bring none, which shows that the kept
        // events were removed once delivered.
        run(*f.processor, {100});
        EXPECT_TRUE(f.engine().only({"midi"}).empty());
    }
}
