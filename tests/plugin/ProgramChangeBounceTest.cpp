// Program changes in a bounce, through the product processor on the generated demo content: each
// lands at the event that carries it, with no help from the message thread, so that an offline
// render with program changes repeats sample for sample; the block that carries one allocates and
// locks nothing.
#include "DemoProductTest.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#ifdef TROMLEK_DEMO_DIR

using namespace plugintest;

namespace
{
constexpr int blockSize = 512;
constexpr int noteEvery = 4800;

struct ProgramChange
{
    int program;
    int64_t frame;
};

class ProgramChangeBounceTest : public DemoProductTest
{
protected:
    // start: the session before the first bounce, restored before each (a prepare keeps values,
    // and a kit's script moves others with it).
    void SetUp() override
    {
        makeProduct({{"Bright.patch", R"({"general_program_information": {"category": "Kits"},
                                         "dsp_settings": [{"key": "kit", "value": 1.0},
                                                          {"key": "volume", "value": 0.9}]})"},
                     {"Dark.patch", R"({"general_program_information": {"category": "Kits"},
                                       "dsp_settings": [{"key": "kit", "value": 0.25},
                                                        {"key": "volume", "value": 0.3}]})"}},
                    R"([{"bank": "Factory", "name": "Bright", "midi_note": 3},
                        {"bank": "Factory", "name": "Dark", "midi_note": 4}])");
        if (HasFatalFailure())
            return;
        processor->getStateInformation(start);
    }

    juce::AudioProcessorParameter& host(const char* key)
    {
        return *processor->getDSPParameter(processor->getParameterIndex(key));
    }

    // A bounce of `blocks` blocks: a kit key every noteEvery frames, held for half of that, and
    // the program changes, on an audio thread of its own that nothing on the message thread
    // waits for. Offline (as a host bounces), or in real time, where it counts the allocations and
    // locks of the blocks that carry a program change (offline, streamed sample data is read on
    // the audio thread, as it is needed).
    struct Bounce
    {
        std::vector<float> samples; // left and right of each block in turn
        int allocations = 0, locks = 0;
    };
    Bounce bounce(int blocks, const std::vector<ProgramChange>& changes, bool offline = true)
    {
        processor->setStateInformation(start.getData(), static_cast<int>(start.getSize()));
        drainMessages();
        processor->setNonRealtime(offline);
        // A few silent blocks first, in which the engine takes the restored values (a kit's
        // script answers a change of kit as it renders); the bounce itself starts afresh.
        {
            processor->prepareToPlay(48000.0, blockSize);
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer none;
            for (int i = 0; i < 8; ++i)
                processor->processBlock(buffer, none);
        }
        processor->prepareToPlay(48000.0, blockSize);
        Bounce result;
        result.samples.reserve(static_cast<size_t>(2 * blockSize * blocks));
        std::thread audio(
            [&]
            {
                juce::AudioBuffer<float> buffer(2, blockSize);
                juce::MidiBuffer midi;
                midi.ensureSize(4096);
                for (int64_t block = 0; block < blocks; ++block)
                {
                    const int64_t first = block * blockSize;
                    midi.clear();
                    bool carries = false;
                    for (int f = 0; f < blockSize; ++f)
                    {
                        const int64_t at = first + f;
                        for (const auto& change : changes)
                            if (change.frame == at)
                            {
                                midi.addEvent(juce::MidiMessage::programChange(1, change.program), f);
                                carries = true;
                            }
                        const int key = 36 + static_cast<int>(at / noteEvery) % 16;
                        if (at % noteEvery == 0)
                            midi.addEvent(juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(100)),
                                          f);
                        else if (at % noteEvery == noteEvery / 2)
                            midi.addEvent(juce::MidiMessage::noteOff(1, key), f);
                    }
                    buffer.clear();
                    {
                        AllocationScope scope;
                        processor->processBlock(buffer, midi);
                        if (carries && !offline)
                        {
                            result.allocations += scope.count();
                            result.locks += scope.locks();
                        }
                    }
                    result.samples.insert(result.samples.end(), buffer.getReadPointer(0),
                                          buffer.getReadPointer(0) + blockSize);
                    result.samples.insert(result.samples.end(), buffer.getReadPointer(1),
                                          buffer.getReadPointer(1) + blockSize);
                }
            });
        audio.join();
        return result;
    }

    // The first frame where two bounces differ, or -1.
    static int64_t firstDifference(const Bounce& a, const Bounce& b)
    {
        EXPECT_EQ(a.samples.size(), b.samples.size());
        for (size_t i = 0; i < std::min(a.samples.size(), b.samples.size()); ++i)
            if (a.samples[i] != b.samples[i])
                return static_cast<int64_t>(i / (2 * blockSize) * blockSize + i % blockSize);
        return -1;
    }
};

// Each program change lands at its own frame: a bounce with one is the bounce without it up to
// that frame and another from there on; with two, the same again, and the same every time.
TEST_F(ProgramChangeBounceTest, AnOfflineBounceLandsEachProgramChangeAtItsEventAndRepeats)
{
    constexpr int blocks = 120;
    // Each a few frames before a note, in the middle of a block.
    const ProgramChange bright{3, 3 * noteEvery - 10};
    const ProgramChange dark{4, 9 * noteEvery - 300};
    const int latency = processor->getLatencySamples();

    const Bounce plain = bounce(blocks, {});
    const Bounce once = bounce(blocks, {bright});
    const int64_t landed = firstDifference(plain, once);
    EXPECT_GE(landed, bright.frame) << "nothing changes before the event";
    EXPECT_LT(landed, bright.frame + 10 + blockSize + latency) << "it plays at the next note";
    EXPECT_EQ(host("kit").getValue(), 1.0f);

    const Bounce both = bounce(blocks, {bright, dark});
    const Bounce again = bounce(blocks, {bright, dark});
    EXPECT_EQ(firstDifference(both, again), -1) << "two bounces, sample for sample";
    const int64_t second = firstDifference(once, both);
    EXPECT_GE(second, dark.frame);
    EXPECT_LT(second, dark.frame + blockSize + latency);

    const Bounce live = bounce(blocks, {bright, dark}, false);
    EXPECT_EQ(live.allocations, 0);
    EXPECT_EQ(live.locks, 0);

    // The message thread, once it runs, names the preset that plays.
    processor->handleAsyncUpdate();
    const auto* current = processor->getProductProgramManager().getCurrentProgram();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->name, "Dark");
    EXPECT_EQ(host("volume").getValue(), 0.3f);
}

// A program change, a host value set at a host block's start or a learned controller at an engine
// frame, in a bounce of the demo content (fixed engine blocks, one block of latency) through host
// blocks of `hostBlock` frames, with a kit key sounding from frame 0 and another at 14400.
class ChangeInsideAnEngineBlock : public ProgramChangeBounceTest
{
protected:
    enum class Kind
    {
        program,
        host,
        controller,
        // A controller that changes nothing: the engine block is cut at it all the same.
        nothing,
    };
    struct Event
    {
        Kind kind;
        int64_t frame;
    };
    static constexpr int64_t frames = 16384;
    static constexpr int learned = 20;

    std::vector<float> play(int hostBlock, const std::vector<Event>& events)
    {
        processor->setStateInformation(start.getData(), static_cast<int>(start.getSize()));
        drainMessages();
        processor->getMidiLearnManager().assign(processor->getParameterIndex("volume"), learned);
        processor->setNonRealtime(true);
        // As in a bounce above: the restored values settle in silent blocks, then it starts afresh.
        {
            processor->prepareToPlay(48000.0, blockSize);
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer none;
            for (int i = 0; i < 8; ++i)
                processor->processBlock(buffer, none);
        }
        processor->prepareToPlay(48000.0, hostBlock);
        std::vector<float> out;
        out.reserve(static_cast<size_t>(2 * (frames + hostBlock)));
        std::thread audio(
            [&]
            {
                juce::AudioBuffer<float> buffer(2, hostBlock);
                juce::MidiBuffer midi;
                midi.ensureSize(4096);
                for (int64_t first = 0; first < frames; first += hostBlock)
                {
                    midi.clear();
                    for (const int64_t note : {int64_t{0}, int64_t{14400}})
                        if (note >= first && note < first + hostBlock)
                            midi.addEvent(juce::MidiMessage::noteOn(1, note == 0 ? 36 : 38,
                                                                    static_cast<juce::uint8>(100)),
                                          static_cast<int>(note - first));
                    for (const Event& e : events)
                    {
                        if (e.frame < first || e.frame >= first + hostBlock)
                            continue;
                        const int at = static_cast<int>(e.frame - first);
                        if (e.kind == Kind::program)
                            midi.addEvent(juce::MidiMessage::programChange(1, 3), at);
                        else if (e.kind == Kind::controller)
                            midi.addEvent(juce::MidiMessage::controllerEvent(1, learned, 120), at);
                        else if (e.kind == Kind::nothing)
                            midi.addEvent(juce::MidiMessage::controllerEvent(1, 85, 0), at);
                        else
                            host("volume").setValue(0.9f); // as a host sets it, before the block
                    }
                    buffer.clear();
                    processor->processBlock(buffer, midi);
                    for (int f = 0; f < hostBlock; ++f)
                    {
                        out.push_back(buffer.getReadPointer(0)[f]);
                        out.push_back(buffer.getReadPointer(1)[f]);
                    }
                }
            });
        audio.join();
        processor->getMidiLearnManager().assign(processor->getParameterIndex("volume"), -1);
        return out;
    }

    static int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b, float tolerance)
    {
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            if (std::abs(a[i] - b[i]) > tolerance)
                return static_cast<int64_t>(i / 2);
        return -1;
    }
};

// The change sounds from its own frame, one engine block later as every sound does, never from
// the start of the engine block that holds it: for frames all over an engine block, host blocks
// that cut the engine blocks in every way, and each road a change takes. It is compared with a
// bounce whose engine block is cut at the same frame by a controller that changes nothing (the
// effects then render the block in two parts, which sounds as the whole block would but for their
// control rate: within -60 dB of the kit's peak).
TEST_F(ChangeInsideAnEngineBlock, SoundsFromItsFrameNotFromItsEngineBlocksStart)
{
    const int latency = processor->getLatencySamples();
    ASSERT_EQ(latency, 64);
    // An engine block while both keys sound.
    constexpr int64_t base = 14656;
    static_assert(base % 64 == 0);
    // The effects' control rate in a block taken in two parts; the rounding of the convolution,
    // whose output before a change holds a rounding of the input after it.
    constexpr float partsTolerance = 2e-4f, rounding = 1e-7f;
    for (const int hostBlock : {512, 100, 37})
    {
        const std::vector<float> plain = play(hostBlock, {});
        for (const Kind kind : {Kind::program, Kind::controller, Kind::host})
            for (const int k : {0, 1, 37, 63})
            {
                // A host value goes in at a host block's start: the first one at or after the frame.
                int64_t frame = base + k;
                if (kind == Kind::host)
                    frame = (frame + hostBlock - 1) / hostBlock * hostBlock;
                SCOPED_TRACE(testing::Message()
                             << "host blocks of " << hostBlock << ", "
                             << (kind == Kind::program      ? "program change"
                                 : kind == Kind::controller ? "learned controller"
                                                            : "host value")
                             << " at frame " << frame << " (" << frame % 64 << " into its engine block)");
                const std::vector<float> cut = play(hostBlock, {{Kind::nothing, frame}});
                EXPECT_EQ(firstDifference(plain, cut, partsTolerance), -1);
                const std::vector<float> changed = play(hostBlock, {{kind, frame}});
                const int64_t landed = firstDifference(cut, changed, rounding);
                EXPECT_GE(landed, frame + latency) << "it sounds before its frame";
                EXPECT_LT(landed, frame + latency + 3) << "it sounds late";
                // The host value has no frame of its own: one engine block is enough.
                if (kind == Kind::host)
                    break;
            }
    }
}
} // namespace

#endif
