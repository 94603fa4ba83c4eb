// A VST3 host's MIDI program change: the host asks the edit controller which parameter stands for
// one and sends the program as its value. The controller before JUCE's names a parameter of its
// own for each channel (JUCE's named another channel's bank select), and the component turns the
// points of those parameters into program changes among the block's events, at their frames.
#include "BlockSplittingComponent.h"
#include "ProgramChangeController.h"
#include "ProgramChangeEvents.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Steinberg
{
namespace Vst
{
// The SDK headers only declare each interface's static iid. These lines define the ones the
// queries below compare against, and without them the references to those ids would not link.
DEF_CLASS_IID(IEditController)
DEF_CLASS_IID(IEditController2)
DEF_CLASS_IID(IMidiMapping)
DEF_CLASS_IID(IComponentHandler)
} // namespace Vst
} // namespace Steinberg

using namespace Steinberg;

namespace
{
// The points of one parameter in one block, handed out in the order given and not sorted. That
// lets a case pass frames 40, 30, 40, 0 and leave the ordering to the list under test.
class Points final : public Vst::IParamValueQueue
{
public:
    // The arguments bear the names of the members. Inside the initialiser's brackets the argument
    // is meant, so the vector is moved from the argument into the member.
    Points(Vst::ParamID id, std::vector<std::pair<int32, double>> points) : id(id), points(std::move(points))
    {
    }
    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, Vst::ParamValue& value) override
    {
        // The index is signed, so a negative one is turned away before the cast to size_t would
        // make it huge. On a refusal offset and value stay as the caller left them.
        if (index < 0 || index >= getPointCount())
            return kResultFalse;
        offset = points[static_cast<size_t>(index)].first;
        value = points[static_cast<size_t>(index)].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, Vst::ParamValue, int32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // No count is kept, since the objects live in a vector or on the stack and their owner ends
    // them. A release that deleted would free memory it does not own.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Vst::ParamID id;
    std::vector<std::pair<int32, double>> points;
};

class Changes final : public Vst::IParameterChanges
{
public:
    // Public, so that a case can assign its whole set of queues at once. The assignment copies
    // them, and the case's own stay as they were.
    std::vector<Points> queues;
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        // The pointer reaches into the vector and holds only while queues is left alone. The test
        // fills queues before it builds a list on it and does not touch it afterwards.
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<size_t>(index)] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32& index) override
    {
        // These are the host's input changes, which are only read, so a new queue is refused with
        // a null pointer and an index no queue can have.
        index = -1;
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

// Note-ons (pitch = their order) at the given frames.
class Notes final : public Vst::IEventList
{
public:
    explicit Notes(std::vector<int32> offsets) : offsets(std::move(offsets)) {}
    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(offsets.size()); }
    tresult PLUGIN_API getEvent(int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= getEventCount())
            return kInvalidArgument;
        // The whole event is cleared first, so nothing the caller had in it shows through in the
        // fields not set here.
        e = {};
        e.type = Vst::Event::kNoteOnEvent;
        e.sampleOffset = offsets[static_cast<size_t>(index)];
        // The pitch carries the note's place in the list, which lets the expected words tell notes
        // apart: offsets {0, 100, 300} read as "note 0@0", "note 1@100" and "note 2@300".
        e.noteOn.pitch = static_cast<int16>(index);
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

// What a list hands on, one word an event: "note N@F" or "program P ch C@F".
std::vector<std::string> walk(Vst::IEventList& list)
{
    // One word goes in for each index, whatever the list answers, so the size of the result equals
    // the event count and a wrong word stands at the index of the event that caused it.
    std::vector<std::string> out;
    for (int32 i = 0; i < list.getEventCount(); ++i)
    {
        Vst::Event e{};
        if (list.getEvent(i, e) != kResultOk)
        {
            // A refused index leaves a word behind and the walk goes on. Skipping it silently
            // would shift the later words and hide which event was lost.
            out.push_back("missing");
            continue;
        }
        if (e.type == Vst::Event::kNoteOnEvent)
            out.push_back("note " + std::to_string(e.noteOn.pitch) + "@" + std::to_string(e.sampleOffset));
        else if (e.type == Vst::Event::kLegacyMIDICCOutEvent &&
                 e.midiCCOut.controlNumber == Vst::kCtrlProgramChange)
            out.push_back("program " + std::to_string(e.midiCCOut.value) + " ch " +
                          std::to_string(e.midiCCOut.channel) + "@" + std::to_string(e.sampleOffset));
        else
            out.push_back("other");
    }
    return out;
}

// The program change parameters lie side by side, one for each channel from 0 to 15. The argument
// is not checked, and channel(16) is used on purpose for the first id past them.
constexpr Vst::ParamID channel(int c)
{
    return ProgramChangeController::firstProgramChangeParameter + static_cast<Vst::ParamID>(c);
}
} // namespace

TEST(Vst3ProgramChange, PointsBecomeProgramChangesAmongTheEventsAtTheirFrames)
{
    // One block: what the host sends, and the words walk() must give for the merged list.
    struct Case
    {
        const char* what;
        std::vector<int32> notes;
        std::vector<Points> queues;
        std::vector<std::string> expected;
    };
    // The expected order is by frame, and at the same frame program changes come before notes, so
    // a note sounds with the program sent along with it. In the first case 4 / 127.0 at frame 100
    // gives program 4, ahead of the note at 100. In the last case both changes at frame 40 keep
    // the order of their points, 1 and then 3, while at frame 30 the queue given first goes first.
    const Case cases[] = {
        {"one change among notes, before the note of its frame",
         {0, 100, 300},
         {Points(channel(0), {{100, 4 / 127.0}})},
         {"note 0@0", "program 4 ch 0@100", "note 1@100", "note 2@300"}},
        {"changes on two channels, a host that counts over 128, and the last program",
         {50},
         {Points(channel(9), {{10, 64 / 128.0}, {60, 127 / 128.0}}), Points(channel(0), {{20, 1.0}})},
         {"program 64 ch 9@10", "program 127 ch 0@20", "note 0@50", "program 127 ch 9@60"}},
        {"changes and no notes",
         {},
         {Points(channel(15), {{63, 0.0}, {0, 2 / 127.0}})},
         {"program 2 ch 15@0", "program 0 ch 15@63"}},
        {"other parameters are no program changes",
         {5},
         {Points(1234, {{0, 0.5}}), Points(channel(16), {{0, 0.5}})},
         {"note 0@5"}},
        {"points of one channel out of frame order, those of one frame as they came",
         {30},
         {Points(channel(3), {{40, 1 / 127.0}, {30, 2 / 127.0}, {40, 3 / 127.0}, {0, 4 / 127.0}}),
          Points(channel(2), {{30, 5 / 127.0}})},
         {"program 4 ch 3@0", "program 2 ch 3@30", "program 5 ch 2@30", "note 0@30", "program 1 ch 3@40",
          "program 3 ch 3@40"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The notes and the changes are declared ahead of every list built on them in this round,
        // so they outlive those lists.
        Notes notes(c.notes);
        Changes changes;
        changes.queues = c.queues;
        // Made and walked on the audio thread, inside the host's process call.
        int allocations = 0, locks = 0;
        {
            // The scope opens before the list is built, so that the constructor's work is counted
            // along with the reading.
            AllocationScope scope;
            ProgramChangeEvents counted(&notes, changes);
            // A bare loop instead of walk(), which grows a vector of strings and would itself
            // allocate inside the counted scope.
            for (int32 i = 0; i < counted.getEventCount(); ++i)
            {
                Vst::Event e{};
                counted.getEvent(i, e);
            }
            // The counts are copied out while the scope is still open, and the expectations on
            // them wait until it has closed, so the test's own machinery stays out of the numbers.
            allocations = scope.count();
            locks = scope.locks();
        }
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(locks, 0);
        ProgramChangeEvents events(&notes, changes);
        // Each expected word beyond the notes is a program change, so any() must be true exactly
        // when the two sizes differ. With the foreign parameters there is one note and one word,
        // and any() must be false although two queues came in.
        EXPECT_EQ(events.any(), c.expected.size() != c.notes.size());
        EXPECT_EQ(walk(events), c.expected);
        // Asked again, and out of order, each index gives the same event.
        const auto again = walk(events);
        EXPECT_EQ(again, c.expected);
        // Walking backwards catches a list that only works when its indices are asked in rising
        // order, for instance one that keeps a reading position.
        for (int32 i = events.getEventCount() - 1; i >= 0; --i)
        {
            Vst::Event e{};
            ASSERT_EQ(events.getEvent(i, e), kResultOk);
            // The frame is what follows the '@' in the expected word: "program 127 ch 9@60" gives
            // 60.
            EXPECT_EQ(e.sampleOffset, std::stoi(c.expected[static_cast<size_t>(i)].substr(
                                          c.expected[static_cast<size_t>(i)].find('@') + 1)));
        }
    }
}

// A host may divide the program by 127 or by 128, and both must come back as the same program. For
// 64 the values are about 0.5039 and exactly 0.5. The second lies between 63 / 127 and 64 / 127,
// so cutting off the fraction of 0.5 * 127 = 63.5 would give 63.
TEST(Vst3ProgramChange, EveryProgramLandsOnItselfWhicheverWayTheHostCounts)
{
    for (int program = 0; program < 128; ++program)
    {
        EXPECT_EQ(ProgramChangeController::programOf(program / 127.0), program);
        EXPECT_EQ(ProgramChangeController::programOf(program / 128.0), program);
        // The quotient is taken in single precision and then widened, so it can lie slightly below
        // the exact value. The program must not drop by one for that.
        EXPECT_EQ(ProgramChangeController::programOf(static_cast<float>(program) / 127.0f), program);
    }
    // Values outside 0 to 1 end at the nearest program, and a value that is not a number gives
    // program 0. A NaN fails every ordered comparison, so a plain clamp may let it through to the
    // conversion to an integer.
    EXPECT_EQ(ProgramChangeController::programOf(-1.0), 0);
    EXPECT_EQ(ProgramChangeController::programOf(2.0), 127);
    EXPECT_EQ(ProgramChangeController::programOf(std::numeric_limits<double>::quiet_NaN()), 0);
}

namespace
{
// JUCE's controller as the mapping sees it: every controller number maps to 1000 + channel * 130
// + number (its table reads past a row for a program change), and the values it holds.
class InnerController final : public Vst::IEditController,
                              public Vst::IMidiMapping,
                              public Vst::IConnectionPoint
{
public:
    // Holds just the values that got past the wrapper to this object, which is how the test sees
    // who answered a call.
    std::map<Vst::ParamID, double> values;
    // Counts the calls to release() and frees nothing, so the total can still be read after the
    // wrapper is gone.
    int released = 0;
    // Up by one on connect and down by one on disconnect, so it shows the connections open at the
    // moment.
    int connected = 0;

    tresult PLUGIN_API connect(Vst::IConnectionPoint*) override
    {
        ++connected;
        return kResultOk;
    }
    tresult PLUGIN_API disconnect(Vst::IConnectionPoint*) override
    {
        --connected;
        return kResultOk;
    }
    tresult PLUGIN_API notify(Vst::IMessage*) override { return kResultOk; }

    tresult PLUGIN_API getMidiControllerAssignment(int32, int16 ch, Vst::CtrlNumber number,
                                                   Vst::ParamID& id) override
    {
        // Channel 2, number 0 gives 1000 + 260 + 0 = 1260. A program change has number 130, so on
        // channel 0 it would give 1130, the same id as controller 0 on channel 1. The answer is
        // kResultTrue for whatever is asked, even channel -1, so each refusal the test sees is the
        // wrapper's.
        id = static_cast<Vst::ParamID>(1000 + ch * 130 + number);
        return kResultTrue;
    }
    tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }
    tresult PLUGIN_API setComponentState(IBStream*) override { return kResultOk; }
    tresult PLUGIN_API setState(IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState(IBStream*) override { return kResultOk; }
    // A fixed count, against which the test checks that the wrapper does not add its own
    // parameters to the number the host sees.
    int32 PLUGIN_API getParameterCount() override { return 3; }
    tresult PLUGIN_API getParameterInfo(int32, Vst::ParameterInfo&) override { return kResultOk; }
    tresult PLUGIN_API getParamStringByValue(Vst::ParamID, Vst::ParamValue, Vst::String128) override
    {
        return kResultFalse;
    }
    tresult PLUGIN_API getParamValueByString(Vst::ParamID, Vst::TChar*, Vst::ParamValue&) override
    {
        return kResultFalse;
    }
    // Hands the value back unchanged, so a plain value of 5.0 for 5 / 127.0 cannot have come from
    // here.
    Vst::ParamValue PLUGIN_API normalizedParamToPlain(Vst::ParamID, Vst::ParamValue v) override { return v; }
    Vst::ParamValue PLUGIN_API plainParamToNormalized(Vst::ParamID, Vst::ParamValue v) override { return v; }
    // The map's operator[] adds an entry of 0 for an id it does not know, so a mere read leaves a
    // trace in values as well.
    Vst::ParamValue PLUGIN_API getParamNormalized(Vst::ParamID id) override { return values[id]; }
    tresult PLUGIN_API setParamNormalized(Vst::ParamID id, Vst::ParamValue v) override
    {
        values[id] = v;
        return kResultOk;
    }
    tresult PLUGIN_API setComponentHandler(Vst::IComponentHandler*) override { return kResultOk; }
    IPlugView* PLUGIN_API createView(FIDString) override { return nullptr; }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        // Each base interface sits at its own address inside the object. The cast has to name the
        // interface asked for, because the caller takes the void pointer as exactly that type and
        // would otherwise call through the wrong table.
        if (FUnknownPrivate::iidEqual(iid, Vst::IMidiMapping::iid))
        {
            *obj = static_cast<Vst::IMidiMapping*>(this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(iid, Vst::IConnectionPoint::iid))
        {
            *obj = static_cast<Vst::IConnectionPoint*>(this);
            return kResultOk;
        }
        // FUnknown is reached through all three bases, which makes a direct cast to it ambiguous.
        // Going through IEditController settles that and gives the same FUnknown pointer each
        // time.
        if (FUnknownPrivate::iidEqual(iid, Vst::IEditController::iid) ||
            FUnknownPrivate::iidEqual(iid, FUnknown::iid))
        {
            *obj = static_cast<Vst::IEditController*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override
    {
        ++released;
        return 1;
    }
};
} // namespace

TEST(Vst3ProgramChange, TheControllerNamesAParameterOfItsOwnForEachChannelsProgramChange)
{
    InnerController inner;
    // The pointer is cast to IEditController before it becomes void, since wrapCreated gets it
    // beside that interface's id and a void pointer no longer knows its type.
    void* made = static_cast<Vst::IEditController*>(&inner);
    ASSERT_EQ(ProgramChangeController::wrapCreated(kResultOk, Vst::IEditController::iid, &made), kResultOk);
    // wrapCreated swaps the object through the pointer it is given, so an unchanged address would
    // mean that the rest of the test talks to the inner controller directly.
    ASSERT_NE(made, static_cast<void*>(static_cast<Vst::IEditController*>(&inner))) << "put behind ours";
    auto* controller = static_cast<Vst::IEditController*>(made);
    // The mapping is asked of the wrapper, as a host does it. The reference this query gives is
    // released at the end of the test.
    void* found = nullptr;
    ASSERT_EQ(controller->queryInterface(Vst::IMidiMapping::iid, &found), kResultOk);
    auto* mapping = static_cast<Vst::IMidiMapping*>(found);

    struct Case
    {
        int16 channel;
        Vst::CtrlNumber number;
        tresult answer;
        Vst::ParamID id;
    };
    // The inner controller would say yes to all of these, so the refusals for channels 16 and -1
    // and for poly pressure test the wrapper's own limits.
    const Case cases[] = {
        {0, Vst::kCtrlProgramChange, kResultTrue, channel(0)},
        {9, Vst::kCtrlProgramChange, kResultTrue, channel(9)},
        {15, Vst::kCtrlProgramChange, kResultTrue, channel(15)},
        {16, Vst::kCtrlProgramChange, kResultFalse, 0},
        {0, 7, kResultTrue, 1007}, // a controller: JUCE's answer
        {2, 0, kResultTrue, 1260}, // a bank select: JUCE's, and no program change's
        {0, Vst::kPitchBend, kResultTrue, 1129},
        {0, Vst::kCtrlPolyPressure, kResultFalse, 0}, // past JUCE's table: none
        {-1, 7, kResultFalse, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.channel) + " " + std::to_string(c.number));
        Vst::ParamID id = 0;
        EXPECT_EQ(mapping->getMidiControllerAssignment(0, c.channel, c.number, id), c.answer);
        // The id means something only with kResultTrue, so it is not compared after a refusal.
        if (c.answer == kResultTrue)
        {
            EXPECT_EQ(id, c.id);
        }
    }
    // Each channel's program change is held against all numbers below kCountCtrlNumber on all 16
    // channels. The program change's own number is not below that limit, so the parameter is not
    // compared with itself.
    for (int16 ch = 0; ch < 16; ++ch)
    {
        Vst::ParamID program = 0, bank = 0;
        mapping->getMidiControllerAssignment(0, ch, Vst::kCtrlProgramChange, program);
        for (int16 other = 0; other < 16; ++other)
            for (Vst::CtrlNumber number = 0; number < Vst::kCountCtrlNumber; ++number)
                if (mapping->getMidiControllerAssignment(0, other, number, bank) == kResultTrue)
                {
                    // An ASSERT, so that the first clash ends the test and does not repeat through
                    // thousands of combinations.
                    ASSERT_NE(bank, program) << "a program change shares no controller's parameter";
                }
    }

    // The host reads back what it set; other parameters are JUCE's.
    EXPECT_EQ(controller->setParamNormalized(channel(3), 5 / 127.0), kResultOk);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(channel(3)), 5 / 127.0);
    EXPECT_EQ(controller->normalizedParamToPlain(channel(3), 5 / 127.0), 5.0);
    // Setting and reading channel 3's parameter left no entry in the inner map, so the wrapper
    // keeps these values itself.
    EXPECT_TRUE(inner.values.empty());
    // An id outside the program change parameters goes through, and the value turns up in the
    // inner map.
    controller->setParamNormalized(42, 0.25);
    EXPECT_EQ(inner.values[42], 0.25);
    EXPECT_EQ(controller->getParameterCount(), 3);

    // Two references are held here, one from the query for the mapping and one from wrapCreated.
    // Both have to go before the inner object's count is final.
    mapping->release();
    controller->release();
    // The reference the factory handed over, and the three the wrapper took.
    EXPECT_EQ(inner.released, 4) << "the wrapper let go of what it held";
}

namespace
{
// The output parameter changes a host hands the processor, as it reads them afterwards.
class OutputChanges final : public Vst::IParameterChanges
{
public:
    std::vector<Points> queues;
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<size_t>(index)] : nullptr;
    }
    // Appends a queue and reports its place, which is the count before the append. The same id
    // added twice gets two queues, as no search is made.
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID& id, int32& index) override
    {
        index = getParameterCount();
        // One point at frame 0 with a fixed value. The test is about which parameters are reported
        // and in what order, not about their values.
        queues.emplace_back(id, std::vector<std::pair<int32, double>>{{0, 0.5}});
        // Holds only until the next append, which may move the vector's contents. The component
        // below does not keep the pointer.
        return &queues.back();
    }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// JUCE's component as far as the reports go: each block reports the parameters it is told to.
class ReportingComponent final : public Vst::IComponent,
                                 public Vst::IAudioProcessor,
                                 public Vst::IConnectionPoint
{
public:
    // The order matters: the id at the end is the one whose return from the host has to set off
    // the restart.
    std::vector<Vst::ParamID> report;

    tresult PLUGIN_API process(Vst::ProcessData& data) override
    {
        // The change list is used without a null check, so the caller must supply one. An empty
        // report leaves the list empty, which stands for a block without news.
        for (const auto id : report)
        {
            int32 index = 0;
            data.outputParameterChanges->addParameterData(id, index);
        }
        return kResultOk;
    }
    tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }
    tresult PLUGIN_API getControllerClassId(TUID) override { return kResultOk; }
    tresult PLUGIN_API setIoMode(Vst::IoMode) override { return kResultOk; }
    int32 PLUGIN_API getBusCount(Vst::MediaType, Vst::BusDirection) override { return 0; }
    tresult PLUGIN_API getBusInfo(Vst::MediaType, Vst::BusDirection, int32, Vst::BusInfo&) override
    {
        return kResultFalse;
    }
    tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kResultFalse; }
    tresult PLUGIN_API activateBus(Vst::MediaType, Vst::BusDirection, int32, TBool) override
    {
        return kResultOk;
    }
    tresult PLUGIN_API setActive(TBool) override { return kResultOk; }
    tresult PLUGIN_API setState(IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState(IBStream*) override { return kResultOk; }
    tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement*, int32, Vst::SpeakerArrangement*,
                                          int32) override
    {
        return kResultOk;
    }
    tresult PLUGIN_API getBusArrangement(Vst::BusDirection, int32, Vst::SpeakerArrangement&) override
    {
        return kResultFalse;
    }
    tresult PLUGIN_API canProcessSampleSize(int32) override { return kResultOk; }
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing(Vst::ProcessSetup&) override { return kResultOk; }
    tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
    uint32 PLUGIN_API getTailSamples() override { return 0; }
    tresult PLUGIN_API connect(Vst::IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(Vst::IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(Vst::IMessage*) override { return kResultOk; }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, Vst::IConnectionPoint::iid))
        {
            *obj = static_cast<Vst::IConnectionPoint*>(this);
            return kResultOk;
        }
        // FUnknown is inherited along three ways here too, so both ids are answered through
        // IComponent.
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) ||
            FUnknownPrivate::iidEqual(iid, Vst::IComponent::iid))
        {
            *obj = static_cast<Vst::IComponent*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// Takes the place of the host's handler and writes down each restart request.
class Handler final : public Vst::IComponentHandler
{
public:
    // The flags in order of arrival. Comparing the whole list shows a restart sent twice as well
    // as one that is missing or has the wrong flag.
    std::vector<int32> restarts;
    tresult PLUGIN_API beginEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent(int32 flags) override
    {
        restarts.push_back(flags);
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
} // namespace

// JUCE's hosting hands the values the processor reported to the edit controller alone and went on
// showing the old ones (Kit "Analog" after a program change loaded "Low Tuned"). Once the host
// has handed on the last value a block reported, the controller tells it to read them all again;
// values the host gives of its own accord restart nothing.
TEST(Vst3ProgramChange, TheHostReadsTheValuesAgainOnceItHandedOnTheLastOneReported)
{
    // The inner objects are on the stack and declared before the wrappers around them, and the
    // wrappers are released at the end of the test while these are still alive.
    ReportingComponent inner;
    auto* component = new BlockSplittingComponent(&inner, &inner);
    InnerController innerController;
    void* made = static_cast<Vst::IEditController*>(&innerController);
    ASSERT_EQ(ProgramChangeController::wrapCreated(kResultOk, Vst::IEditController::iid, &made), kResultOk);
    auto* controller = static_cast<Vst::IEditController*>(made);
    Handler handler;
    // Set through the wrapper before the first step, since the wrapper can only ask for a restart
    // once it has a handler to ask.
    controller->setComponentHandler(&handler);
    void* found = nullptr;
    // Both connection points are asked of the wrappers and not of the inner objects, so the link
    // made below runs between the two wrappers.
    ASSERT_EQ(controller->queryInterface(Vst::IConnectionPoint::iid, &found), kResultOk);
    auto* controllerConnection = static_cast<Vst::IConnectionPoint*>(found);
    ASSERT_EQ(component->queryInterface(Vst::IConnectionPoint::iid, &found), kResultOk);
    auto* componentConnection = static_cast<Vst::IConnectionPoint*>(found);
    // The processor side knows what a block reported and the controller side sees what the host
    // hands on. This connection brings the two together, so it has to stand before the first
    // block.
    controllerConnection->connect(componentConnection);
    EXPECT_EQ(innerController.connected, 1) << "JUCE's controller is connected as before";

    // One process call that reports the given ids. The output list lives only for that call, so
    // whatever the later steps rely on must have been noted while the block ran.
    const auto block = [&](std::vector<Vst::ParamID> reported)
    {
        inner.report = std::move(reported);
        OutputChanges out;
        // Zeroed, so the block has no inputs, events or audio buses, only a length and a place for
        // the reports.
        Vst::ProcessData data{};
        data.numSamples = 64;
        data.outputParameterChanges = &out;
        component->process(data);
    };
    struct Step
    {
        const char* what;
        std::vector<Vst::ParamID> reported; // in the block before
        std::vector<Vst::ParamID> handedOn; // then, by the host
        std::vector<int32> restarts;
    };
    // The steps build on each other and cannot be reordered. The fourth hands on 5 alone and
    // leaves its report open, and the fifth closes it with 9. Handing on 9 in the third step
    // restarts nothing, because the second step already used that report up.
    const Step steps[] = {
        {"values the host gives of its own", {}, {5, 9}, {}},
        {"a report handed on in order", {5, 9}, {5, 9}, {Vst::kParamValuesChanged}},
        {"and again without a report", {}, {9}, {}},
        {"a report the host has not handed on to its end yet", {5, 9}, {5}, {}},
        {"then the end of it", {}, {9}, {Vst::kParamValuesChanged}},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        // A block runs in each step, even with nothing to report. In the fifth step that means an
        // empty block comes between a report and its end, and the open report has to survive it.
        block(step.reported);
        // Cleared after the block and before the host's values, so the list holds just what
        // handing them on set off.
        handler.restarts.clear();
        for (const auto id : step.handedOn)
            controller->setParamNormalized(id, 0.5);
        EXPECT_EQ(handler.restarts, step.restarts);
    }

    // The link is taken down while both ends still exist, and only then are the references let go:
    // the two from the queries first, then the wrappers' own.
    controllerConnection->disconnect(componentConnection);
    componentConnection->release();
    controllerConnection->release();
    controller->release();
    component->release();
}
