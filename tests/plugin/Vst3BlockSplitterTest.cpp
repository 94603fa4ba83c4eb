// The VST3 block splitter between a host and JUCE's component: a host block longer than the one
// prepared reaches the processor in pieces no longer than that, each frame written once where the
// host reads it, each event in the piece it falls in at the piece's own offset, the transport at
// each piece's start and the host's parameter changes in the first piece only.
#include "Vst3BlockSplitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/funknown.cpp>
#pragma GCC diagnostic pop

// In the plug-in JUCE's VST3 wrapper defines these; this program has none of it.
namespace Steinberg
{
DEF_CLASS_IID(FUnknown)
DEF_CLASS_IID(IPluginBase)
namespace Vst
{
DEF_CLASS_IID(IComponent)
DEF_CLASS_IID(IAudioProcessor)
DEF_CLASS_IID(IEventList)
DEF_CLASS_IID(IParameterChanges)
DEF_CLASS_IID(IParamValueQueue)
} // namespace Vst
} // namespace Steinberg

using namespace Steinberg;

namespace
{
// An audio processor that writes each frame's host position (from the transport it is given)
// into every output channel and records what each piece brought.
class RecordingProcessor final : public Vst::IAudioProcessor
{
public:
    struct Piece
    {
        int32 frames = 0;
        int64 position = 0;
        double quarters = 0.0, barStart = 0.0;
        std::vector<int32> eventOffsets;
        int32 parameterChanges = -1;
        Vst::IParameterChanges* changes = nullptr;
        Vst::ProcessData* data = nullptr;
    };
    std::vector<Piece> pieces;

    tresult PLUGIN_API process(Vst::ProcessData& data) override
    {
        Piece piece;
        piece.frames = data.numSamples;
        piece.data = &data;
        if (data.processContext != nullptr)
        {
            piece.position = data.processContext->projectTimeSamples;
            piece.quarters = data.processContext->projectTimeMusic;
            piece.barStart = data.processContext->barPositionMusic;
        }
        if (data.inputEvents != nullptr)
            for (int32 i = 0; i < data.inputEvents->getEventCount(); ++i)
            {
                Vst::Event e{};
                if (data.inputEvents->getEvent(i, e) == kResultOk)
                    piece.eventOffsets.push_back(e.sampleOffset);
            }
        piece.changes = data.inputParameterChanges;
        if (data.inputParameterChanges != nullptr)
            piece.parameterChanges = data.inputParameterChanges->getParameterCount();
        for (int32 b = 0; b < data.numOutputs; ++b)
            for (int32 c = 0; c < data.outputs[b].numChannels; ++c)
                for (int32 i = 0; i < data.numSamples; ++i)
                    data.outputs[b].channelBuffers32[c][i] += static_cast<float>(piece.position + i);
        pieces.push_back(piece);
        return kResultOk;
    }

    tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement*, int32, Vst::SpeakerArrangement*,
                                          int32) override
    {
        return kResultOk;
    }
    tresult PLUGIN_API getBusArrangement(Vst::BusDirection, int32, Vst::SpeakerArrangement&) override
    {
        return kResultOk;
    }
    tresult PLUGIN_API canProcessSampleSize(int32) override { return kResultOk; }
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing(Vst::ProcessSetup&) override { return kResultOk; }
    tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
    uint32 PLUGIN_API getTailSamples() override { return 0; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class HostEvents final : public Vst::IEventList
{
public:
    explicit HostEvents(std::vector<int32> offsets) : offsets(std::move(offsets)) {}
    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(offsets.size()); }
    tresult PLUGIN_API getEvent(int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= getEventCount())
            return kInvalidArgument;
        e = {};
        e.type = Vst::Event::kNoteOnEvent;
        e.sampleOffset = offsets[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Vst::Event&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    std::vector<int32> offsets;
};

class HostChanges final : public Vst::IParameterChanges
{
public:
    int32 PLUGIN_API getParameterCount() override { return 3; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32) override { return nullptr; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32&) override
    {
        return nullptr;
    }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// One host block through a splitter prepared for 512 frames.
struct HostBlock
{
    std::vector<float> left, right;
    RecordingProcessor processor;
    tresult result = kResultFalse;
    Vst::ProcessData data;
};

void runBlock(HostBlock& run, int32 frames, std::vector<int32> eventOffsets, int32 preparedFrames = 512)
{
    Vst3BlockSplitter splitter;
    splitter.setPreparedBlock(preparedFrames);
    // A guard frame on either side shows a write outside the block.
    run.left.assign(static_cast<size_t>(frames) + 2, 0.0f);
    run.right.assign(static_cast<size_t>(frames) + 2, 0.0f);
    float* channels[2] = {run.left.data() + 1, run.right.data() + 1};
    Vst::AudioBusBuffers output;
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    HostEvents events(std::move(eventOffsets));
    HostChanges changes;
    Vst::ProcessContext context{};
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kProjectTimeMusicValid |
                    Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kBarPositionValid |
                    Vst::ProcessContext::kTimeSigValid;
    context.sampleRate = 48000.0;
    context.tempo = 120.0; // 24,000 frames to the quarter note
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    context.projectTimeSamples = 95'000;
    context.projectTimeMusic = 95'000.0 / 24'000.0;
    context.barPositionMusic = 0.0;
    run.data.numSamples = frames;
    run.data.numOutputs = 1;
    run.data.outputs = &output;
    run.data.inputEvents = &events;
    run.data.inputParameterChanges = &changes;
    run.data.processContext = &context;
    run.result = splitter.process(run.processor, run.data);
}
} // namespace

TEST(Vst3BlockSplitter, LongerBlocksArriveInPreparedPiecesWithEveryFrameWrittenOnce)
{
    struct Case
    {
        int32 frames;
        std::vector<int32> pieces;
    };
    const Case cases[] = {
        {1, {1}},
        {512, {512}},
        {513, {512, 1}},
        {600, {512, 88}},
        {1000, {512, 488}},
        {2048, {512, 512, 512, 512}},
        {4096, {512, 512, 512, 512, 512, 512, 512, 512}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.frames);
        HostBlock run;
        runBlock(run, c.frames, {});
        EXPECT_EQ(run.result, kResultOk);
        ASSERT_EQ(run.processor.pieces.size(), c.pieces.size());
        for (size_t i = 0; i < c.pieces.size(); ++i)
        {
            EXPECT_EQ(run.processor.pieces[i].frames, c.pieces[i]) << "piece " << i;
            EXPECT_EQ(run.processor.pieces[i].position, 95'000 + 512 * static_cast<int64>(i))
                << "piece " << i;
        }
        // A block the processor was prepared for is handed on as it came.
        if (c.pieces.size() == 1)
        {
            EXPECT_EQ(run.processor.pieces[0].data, &run.data);
        }
        for (const auto* channel : {&run.left, &run.right})
        {
            EXPECT_EQ(channel->front(), 0.0f) << "written before the block";
            EXPECT_EQ(channel->back(), 0.0f) << "written after the block";
            for (int32 i = 0; i < c.frames; ++i)
                ASSERT_EQ((*channel)[static_cast<size_t>(i) + 1], static_cast<float>(95'000 + i))
                    << "frame " << i;
        }
    }
}

TEST(Vst3BlockSplitter, EventsChangesAndTransportReachThePieceTheyBelongTo)
{
    HostBlock run;
    // Before the block, on piece edges, inside, on the last frame and after the block.
    runBlock(run, 1300, {-3, 0, 100, 511, 512, 1023, 1024, 1299, 1400});
    ASSERT_EQ(run.processor.pieces.size(), 3u);
    const std::vector<int32> expected[] = {{-3, 0, 100, 511}, {0, 511}, {0, 275, 376}};
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& piece = run.processor.pieces[i];
        EXPECT_EQ(piece.eventOffsets, expected[i]) << "piece " << i;
        // The wrapper applies a parameter's last point at the start of the block it is given:
        // every change goes with the first piece, as it would have with the whole block.
        EXPECT_EQ(piece.parameterChanges, i == 0 ? 3 : 0) << "piece " << i;
        EXPECT_EQ(piece.changes == run.data.inputParameterChanges, i == 0) << "piece " << i;
        const double quarters = (95'000.0 + 512.0 * static_cast<double>(i)) / 24'000.0;
        EXPECT_NEAR(piece.quarters, quarters, 1e-9) << "piece " << i;
        // Bars of four quarter notes: the third piece starts past the bar at 96,000 frames.
        EXPECT_EQ(piece.barStart, quarters >= 4.0 ? 4.0 : 0.0) << "piece " << i;
    }
}

TEST(Vst3BlockSplitter, WithoutAPreparationTheWrappersOwnDefaultHolds)
{
    Vst3BlockSplitter splitter;
    EXPECT_EQ(splitter.getPreparedBlock(), 1024);
    splitter.setPreparedBlock(0);
    EXPECT_EQ(splitter.getPreparedBlock(), 1024);
    HostBlock run;
    runBlock(run, 2500, {}, 0);
    ASSERT_EQ(run.processor.pieces.size(), 3u);
    EXPECT_EQ(run.processor.pieces[2].frames, 452);
}
