// The VST3 block splitter between a host and JUCE's component: a host block longer than the one
// prepared reaches the processor in pieces no longer than that, each frame written once where the
// host reads it, each event in the piece it falls in at the piece's own offset, the transport at
// each piece's start and the host's parameter changes in the first piece only. And the component
// that holds it, which is one object to the host whichever interface it is asked through.
#include "Vst3BlockSplitter.h"
#include "BlockSplittingComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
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
DEF_CLASS_IID(IConnectionPoint)
DEF_CLASS_IID(IUnitInfo)
DEF_CLASS_IID(IProcessContextRequirements)
} // namespace Vst
} // namespace Steinberg

using namespace Steinberg;

namespace
{
// An audio processor that accepts every setting and renders nothing; the fakes below override
// what they watch.
class QuietAudioProcessor : public Vst::IAudioProcessor
{
public:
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
    tresult PLUGIN_API process(Vst::ProcessData&) override { return kResultOk; }
    uint32 PLUGIN_API getTailSamples() override { return 0; }
};

// An audio processor that writes each frame's host position (from the transport it is given)
// into every output channel and records what each piece brought.
class RecordingProcessor final : public QuietAudioProcessor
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

// `transport`, when given, changes the host's transport before the block runs.
void runBlock(HostBlock& run, int32 frames, std::vector<int32> eventOffsets, int32 preparedFrames = 512,
              const std::function<void(Vst::ProcessContext&)>& transport = {})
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
    if (transport)
        transport(context);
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

// A transport no host should send still costs one step a piece: a tempo that is no finite
// positive number moves no musical position, and a bar start left any distance behind (or one
// that is no number) is moved in one step to the last bar start before the piece, never past it.
TEST(Vst3BlockSplitter, ABrokenTransportIsAdvancedInOneStep)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        double tempo, quarters, barStart;
        bool moves; // the second piece's position moves on by 512 frames at the tempo
    };
    const Case cases[] = {
        {"infinite tempo", infinity, 3.0, 0.0, false},
        {"no number for a tempo", nan, 3.0, 0.0, false},
        {"a position moved past any number", 1.0e308, std::numeric_limits<double>::max(), 0.0, false},
        {"a tempo of a huge number of bars a piece", 1.0e308, 3.0, 0.0, true},
        {"no tempo", 0.0, 3.0, 0.0, false},
        {"a bar start far behind", 120.0, 3.0, -1.0e15, true},
        {"a bar start past the position", 120.0, 3.0, 1.0e12, true},
        {"a bar start that is no number", 120.0, 3.0, nan, true},
        {"a huge position", 120.0, 1.0e300, 0.0, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        HostBlock run;
        runBlock(run, 1024, {}, 512,
                 [&](Vst::ProcessContext& context)
                 {
                     context.tempo = c.tempo;
                     context.projectTimeMusic = c.quarters;
                     context.barPositionMusic = c.barStart;
                 });
        ASSERT_EQ(run.processor.pieces.size(), 2u);
        const auto& second = run.processor.pieces[1];
        EXPECT_EQ(second.position, 95'000 + 512);
        const double quarters = c.moves ? c.quarters + 512.0 / 48'000.0 * c.tempo / 60.0 : c.quarters;
        EXPECT_DOUBLE_EQ(second.quarters, quarters);
        if (!c.moves || !std::isfinite(c.barStart) || c.barStart > quarters)
        {
            EXPECT_TRUE(second.barStart == c.barStart ||
                        (std::isnan(second.barStart) && std::isnan(c.barStart)))
                << second.barStart;
            continue;
        }
        EXPECT_LE(second.barStart, quarters);
        EXPECT_GT(second.barStart, quarters - 4.0 * (1.0 + 1e-12) - std::abs(quarters) * 1e-15);
        EXPECT_EQ(std::fmod(second.barStart - c.barStart, 4.0), 0.0) << "on a bar of the host's";
    }
}

namespace
{
// An interface of JUCE's own kind: the processor its component shares with its controller (another
// object), and the component's own class (the component itself).
const TUID sharedObjectIID = INLINE_UID(0x11111111, 0x22222222, 0x33333333, 0x44444444);
const TUID ownClassIID = INLINE_UID(0x55555555, 0x66666666, 0x77777777, 0x88888888);
const TUID silentObjectIID = INLINE_UID(0x99999999, 0xaaaaaaaa, 0xbbbbbbbb, 0xcccccccc);

// Another object with an identity of its own, or, like JUCE's shared processor, one that answers
// no question at all.
class SharedObject final : public FUnknown
{
public:
    explicit SharedObject(bool answers) : answers(answers) {}
    const bool answers;
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (answers && (FUnknownPrivate::iidEqual(iid, FUnknown::iid) ||
                        FUnknownPrivate::iidEqual(iid, sharedObjectIID)))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; }
    int references = 1;
};

// JUCE's component as the factory makes it, with every interface JUCE's has; it notes the calls
// passed on to it.
class InnerComponent final : public Vst::IComponent,
                             public QuietAudioProcessor,
                             public Vst::IConnectionPoint,
                             public Vst::IUnitInfo,
                             public Vst::IProcessContextRequirements
{
public:
    explicit InnerComponent(bool& destroyed) : destroyed(destroyed) {}
    ~InnerComponent() { destroyed = true; }
    SharedObject shared{true};
    SharedObject silent{false};
    std::vector<std::string> calls;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        const auto as = [this, obj](auto* face)
        {
            addRef();
            *obj = face;
            return kResultOk;
        };
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) ||
            FUnknownPrivate::iidEqual(iid, IPluginBase::iid) ||
            FUnknownPrivate::iidEqual(iid, Vst::IComponent::iid) ||
            FUnknownPrivate::iidEqual(iid, ownClassIID))
            return as(static_cast<Vst::IComponent*>(this));
        if (FUnknownPrivate::iidEqual(iid, Vst::IAudioProcessor::iid))
            return as(static_cast<Vst::IAudioProcessor*>(this));
        if (FUnknownPrivate::iidEqual(iid, Vst::IConnectionPoint::iid))
            return as(static_cast<Vst::IConnectionPoint*>(this));
        if (FUnknownPrivate::iidEqual(iid, Vst::IUnitInfo::iid))
            return as(static_cast<Vst::IUnitInfo*>(this));
        if (FUnknownPrivate::iidEqual(iid, Vst::IProcessContextRequirements::iid))
            return as(static_cast<Vst::IProcessContextRequirements*>(this));
        if (FUnknownPrivate::iidEqual(iid, sharedObjectIID))
            return shared.queryInterface(iid, obj);
        if (FUnknownPrivate::iidEqual(iid, silentObjectIID))
        {
            silent.addRef();
            *obj = &silent;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }
    tresult PLUGIN_API getControllerClassId(TUID) override { return kResultOk; }
    tresult PLUGIN_API setIoMode(Vst::IoMode) override { return kResultOk; }
    int32 PLUGIN_API getBusCount(Vst::MediaType, Vst::BusDirection) override { return 1; }
    tresult PLUGIN_API getBusInfo(Vst::MediaType, Vst::BusDirection, int32, Vst::BusInfo&) override
    {
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kResultOk; }
    tresult PLUGIN_API activateBus(Vst::MediaType, Vst::BusDirection, int32, TBool) override
    {
        return kResultOk;
    }
    tresult PLUGIN_API setActive(TBool) override { return kResultOk; }
    tresult PLUGIN_API setState(IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState(IBStream*) override { return kResultOk; }


    tresult PLUGIN_API connect(Vst::IConnectionPoint* other) override
    {
        calls.push_back(other != nullptr ? "connect" : "connect nothing");
        return kResultTrue;
    }
    tresult PLUGIN_API disconnect(Vst::IConnectionPoint*) override
    {
        calls.push_back("disconnect");
        return kResultTrue;
    }
    tresult PLUGIN_API notify(Vst::IMessage*) override
    {
        calls.push_back("notify");
        return kResultTrue;
    }

    int32 PLUGIN_API getUnitCount() override { return 3; }
    tresult PLUGIN_API getUnitInfo(int32, Vst::UnitInfo&) override { return kResultOk; }
    int32 PLUGIN_API getProgramListCount() override { return 5; }
    tresult PLUGIN_API getProgramListInfo(int32, Vst::ProgramListInfo&) override { return kResultOk; }
    tresult PLUGIN_API getProgramName(Vst::ProgramListID, int32, Vst::String128) override
    {
        return kResultOk;
    }
    tresult PLUGIN_API getProgramInfo(Vst::ProgramListID, int32, Vst::CString, Vst::String128) override
    {
        return kResultOk;
    }
    tresult PLUGIN_API hasProgramPitchNames(Vst::ProgramListID, int32) override { return kResultFalse; }
    tresult PLUGIN_API getProgramPitchName(Vst::ProgramListID, int32, int16, Vst::String128) override
    {
        return kResultFalse;
    }
    Vst::UnitID PLUGIN_API getSelectedUnit() override { return 7; }
    tresult PLUGIN_API selectUnit(Vst::UnitID) override { return kResultOk; }
    tresult PLUGIN_API getUnitByBus(Vst::MediaType, Vst::BusDirection, int32, int32, Vst::UnitID&) override
    {
        return kResultOk;
    }
    tresult PLUGIN_API setUnitProgramData(int32, int32, IBStream*) override { return kResultOk; }

    uint32 PLUGIN_API getProcessContextRequirements() override { return 0x5a; }

private:
    bool& destroyed;
    uint32 references = 1;
};

// The FUnknown an interface answers with, its reference given back.
FUnknown* identityOf(FUnknown* face)
{
    void* found = nullptr;
    if (face->queryInterface(FUnknown::iid, &found) != kResultOk)
        return nullptr;
    static_cast<FUnknown*>(found)->release();
    return static_cast<FUnknown*>(found);
}
} // namespace

// Whichever interface of the component the host asks through, FUnknown is the one object the
// host was given; the inner component's other objects pass as themselves, its own faces that
// the wrapper does not answer for are refused; every call reaches the inner component, and the
// last reference given back destroys both.
TEST(BlockSplittingComponent, IsOneObjectWhicheverInterfaceItIsAskedThrough)
{
    bool destroyed = false;
    void* made = static_cast<Vst::IComponent*>(new InnerComponent(destroyed));
    auto* inner = static_cast<InnerComponent*>(static_cast<Vst::IComponent*>(made));
    ASSERT_EQ(BlockSplittingComponent::wrapCreated(kResultOk, Vst::IComponent::iid, &made), kResultOk);
    auto* host = static_cast<FUnknown*>(made);
    FUnknown* const identity = identityOf(host);
    ASSERT_NE(identity, nullptr);
    EXPECT_NE(identity, static_cast<FUnknown*>(static_cast<Vst::IComponent*>(inner)));

    const FUID* faces[] = {&FUnknown::iid,
                           &IPluginBase::iid,
                           &Vst::IComponent::iid,
                           &Vst::IAudioProcessor::iid,
                           &Vst::IConnectionPoint::iid,
                           &Vst::IUnitInfo::iid,
                           &Vst::IProcessContextRequirements::iid};
    for (const auto* iid : faces)
    {
        void* face = nullptr;
        ASSERT_EQ(host->queryInterface(*iid, &face), kResultOk);
        EXPECT_EQ(identityOf(static_cast<FUnknown*>(face)), identity);
        static_cast<FUnknown*>(face)->release();
    }

    // Other objects are passed on, also one that answers no FUnknown (JUCE's shared processor,
    // which its edit controller asks the component for). The component's own class is the inner
    // object again: refused.
    void* shared = nullptr;
    ASSERT_EQ(host->queryInterface(sharedObjectIID, &shared), kResultOk);
    EXPECT_EQ(shared, static_cast<void*>(&inner->shared));
    static_cast<FUnknown*>(shared)->release();
    void* silent = nullptr;
    ASSERT_EQ(host->queryInterface(silentObjectIID, &silent), kResultOk);
    EXPECT_EQ(silent, static_cast<void*>(&inner->silent));
    static_cast<FUnknown*>(silent)->release();
    void* own = reinterpret_cast<void*>(1);
    EXPECT_EQ(host->queryInterface(ownClassIID, &own), kNoInterface);
    EXPECT_EQ(own, nullptr);

    // The calls of the wrapper's own faces reach the inner component.
    void* connection = nullptr;
    void* units = nullptr;
    void* requirements = nullptr;
    ASSERT_EQ(host->queryInterface(Vst::IConnectionPoint::iid, &connection), kResultOk);
    ASSERT_EQ(host->queryInterface(Vst::IUnitInfo::iid, &units), kResultOk);
    ASSERT_EQ(host->queryInterface(Vst::IProcessContextRequirements::iid, &requirements), kResultOk);
    auto* point = static_cast<Vst::IConnectionPoint*>(connection);
    EXPECT_EQ(point->connect(point), kResultTrue);
    EXPECT_EQ(point->notify(nullptr), kResultTrue);
    EXPECT_EQ(point->disconnect(point), kResultTrue);
    EXPECT_EQ(inner->calls, (std::vector<std::string>{"connect", "notify", "disconnect"}));
    EXPECT_EQ(static_cast<Vst::IUnitInfo*>(units)->getProgramListCount(), 5);
    EXPECT_EQ(static_cast<Vst::IUnitInfo*>(units)->getSelectedUnit(), 7);
    EXPECT_EQ(static_cast<Vst::IProcessContextRequirements*>(requirements)->getProcessContextRequirements(),
              0x5au);
    point->release();
    static_cast<FUnknown*>(units)->release();
    static_cast<FUnknown*>(requirements)->release();

    EXPECT_FALSE(destroyed);
    EXPECT_EQ(inner->shared.references, 1) << "every reference to the shared object given back";
    EXPECT_EQ(inner->silent.references, 1);
    host->release();
    EXPECT_TRUE(destroyed) << "the last reference destroys the inner component";
}
