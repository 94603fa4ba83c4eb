/*
 * Cuts a block longer than the prepared one into consecutive pieces and calls the processor once
 * for each. For every piece, process points the bus tables at the piece's first frame, narrows the
 * events with an EventSlice and moves the transport with advanced. The tables in buses and
 * channels are refilled for each piece, so their contents hold only until the next one begins. A
 * block whose buses do not fit the tables is silenced instead of rendered.
 */
#include "Vst3BlockSplitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

using namespace Steinberg;

namespace
{
// The host's events that fall inside one piece, at the piece's own sample offsets. It lives on
// the audio thread's stack for one process call: its reference count is never used to free it.
class EventSlice final : public Vst::IEventList
{
public:
    // Events at offsets from `from` (inclusive) to `to` (exclusive) belong to the piece starting
    // at `start`.
    EventSlice(Vst::IEventList* source, int32 start, int32 from, int32 to) noexcept
        : source(source), start(start), from(from), to(to)
    {
        // Counted once here, so getEventCount costs nothing later. The source is used unchecked:
        // process builds a slice only when the host gave an event list.
        const int32 total = source->getEventCount();
        for (int32 i = 0; i < total; ++i)
        {
            Vst::Event e{};
            if (source->getEvent(i, e) == kResultOk && inside(e))
                ++count;
        }
    }

    int32 PLUGIN_API getEventCount() override { return count; }

    // The wrapper asks for the events in order: each question carries on from the last answer.
    tresult PLUGIN_API getEvent(int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= count)
            return kInvalidArgument;
        // The scan only goes forwards, so asking for the same or an earlier event starts it over
        // from the host's first.
        if (index <= lastIndex)
        {
            lastIndex = -1;
            lastSource = -1;
        }
        const int32 total = source->getEventCount();
        // For a piece covering frames 512 to 1023 and host events at 10, 600 and 700, index 0
        // skips the first event and answers 88; index 1 resumes after it and answers 188.
        for (int32 i = lastSource + 1; i < total; ++i)
        {
            Vst::Event candidate{};
            if (source->getEvent(i, candidate) != kResultOk || !inside(candidate))
                continue;
            lastSource = i;
            if (++lastIndex == index)
            {
                e = candidate;
                e.sampleOffset -= start;
                return kResultOk;
            }
        }
        return kResultFalse;
    }

    tresult PLUGIN_API addEvent(Vst::Event&) override { return kResultFalse; }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) ||
            FUnknownPrivate::iidEqual(iid, Vst::IEventList::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    // The end is exclusive, so an event exactly on the border between two pieces belongs to the
    // later one alone.
    bool inside(const Vst::Event& e) const noexcept { return e.sampleOffset >= from && e.sampleOffset < to; }

    Vst::IEventList* const source;
    const int32 start, from, to;
    int32 count = 0;
    int32 lastIndex = -1, lastSource = -1;
};

// The parameter changes of every piece after the first: none.
class NoParameterChanges final : public Vst::IParameterChanges
{
public:
    int32 PLUGIN_API getParameterCount() override { return 0; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32) override { return nullptr; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32& index) override
    {
        // There is no queue to point to, so the index is set to one that no queue can have.
        index = -1;
        return nullptr;
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) ||
            FUnknownPrivate::iidEqual(iid, Vst::IParameterChanges::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// The host's transport as it stands `frames` later.
Vst::ProcessContext advanced(const Vst::ProcessContext& context, int32 frames) noexcept
{
    Vst::ProcessContext moved = context;
    // Written as a negation so that a sample rate that is not a number is turned away along with
    // zero and negative ones, before the division below.
    if (frames == 0 || !(context.sampleRate > 0.0))
        return moved;
    const double seconds = static_cast<double>(frames) / context.sampleRate;
    // The project position has no validity flag in the VST3 context, unlike the fields below,
    // which move only when the host marked them valid.
    moved.projectTimeSamples += frames;
    if ((context.state & Vst::ProcessContext::kContTimeValid) != 0)
        moved.continousTimeSamples += frames;
    // The system time is in nanoseconds, hence the factor.
    if ((context.state & Vst::ProcessContext::kSystemTimeValid) != 0)
        moved.systemTime += static_cast<int64>(seconds * 1.0e9);
    // A tempo that is no finite positive number moves no musical position: the piece keeps the
    // block's own.
    if ((context.state & Vst::ProcessContext::kProjectTimeMusicValid) != 0 &&
        (context.state & Vst::ProcessContext::kTempoValid) != 0 && std::isfinite(context.tempo) &&
        context.tempo > 0.0)
    {
        // Musical time counts quarter notes: 512 frames at 48000 Hz and 120 beats a minute are
        // about 0.0107 seconds, or 0.0213 quarters.
        const double quarters = context.projectTimeMusic + seconds * context.tempo / 60.0;
        if (!std::isfinite(quarters))
            return moved;
        moved.projectTimeMusic = quarters;
        // The last bar start follows the position across the bars the block spans, in one step
        // however many: a bar start the host left far behind (or a huge position) costs no more.
        if ((context.state & Vst::ProcessContext::kBarPositionValid) != 0 &&
            (context.state & Vst::ProcessContext::kTimeSigValid) != 0 && context.timeSigNumerator > 0 &&
            context.timeSigDenominator > 0 && std::isfinite(context.barPositionMusic))
        {
            // Bar length in quarter notes: 6/8 gives 3. With the last bar start at 8 and the
            // position at 15, two whole bars have passed and the start moves to 14.
            const double bar = 4.0 * context.timeSigNumerator / context.timeSigDenominator;
            const double bars = std::floor((quarters - context.barPositionMusic) / bar);
            if (bars >= 1.0)
            {
                const double start = context.barPositionMusic + bars * bar;
                // Rounding may put the start a bar past the position.
                moved.barPositionMusic = start > quarters ? start - bar : start;
            }
        }
    }
    return moved;
}
} // namespace

bool Vst3BlockSplitter::offsetBuses(int direction, const Vst::AudioBusBuffers* source, int32 count,
                                    int32 start, bool doublePrecision)
{
    // A direction without buses may come with a null array; a null array that claims buses is
    // refused.
    if (count < 0 || count > maxBuses || (count > 0 && source == nullptr))
        return false;
    // All buses of one direction share one pointer table, packed one after another: two stereo
    // buses take entries 0 and 1, then 2 and 3.
    int used = 0;
    for (int32 b = 0; b < count; ++b)
    {
        const auto& bus = source[b];
        auto& piece = buses[direction][b];
        // The copy keeps the bus's other fields; only the channel pointer array is replaced below.
        // A bus without channels or without an array keeps the host's values.
        piece = bus;
        void** const hostChannels = doublePrecision ? reinterpret_cast<void**>(bus.channelBuffers64)
                                                    : reinterpret_cast<void**>(bus.channelBuffers32);
        if (bus.numChannels <= 0 || hostChannels == nullptr)
            continue;
        // Compared with the room left rather than by adding to used, so a huge channel count
        // cannot overflow the sum.
        if (bus.numChannels > maxChannels - used)
            return false;
        void** const pieceChannels = channels[direction] + used;
        used += bus.numChannels;
        const size_t sampleSize = doublePrecision ? sizeof(Vst::Sample64) : sizeof(Vst::Sample32);
        // The offset is in bytes: frame 512 lies 2048 bytes in for 32-bit samples and 4096 for
        // 64-bit ones. A null channel stays null, since an offset would make it look usable.
        for (int32 c = 0; c < bus.numChannels; ++c)
            pieceChannels[c] = hostChannels[c] == nullptr ? nullptr
                                                          : static_cast<char*>(hostChannels[c]) +
                                                                static_cast<size_t>(start) * sampleSize;
        if (doublePrecision)
            piece.channelBuffers64 = reinterpret_cast<Vst::Sample64**>(pieceChannels);
        else
            piece.channelBuffers32 = reinterpret_cast<Vst::Sample32**>(pieceChannels);
    }
    return true;
}

void Vst3BlockSplitter::silence(Vst::ProcessData& data)
{
    const bool doublePrecision = data.symbolicSampleSize == Vst::kSample64;
    for (int32 b = 0; data.outputs != nullptr && b < data.numOutputs; ++b)
    {
        const auto& bus = data.outputs[b];
        void** const hostChannels = doublePrecision ? reinterpret_cast<void**>(bus.channelBuffers64)
                                                    : reinterpret_cast<void**>(bus.channelBuffers32);
        // Clears the whole host block, passing over missing arrays and channels.
        for (int32 c = 0; hostChannels != nullptr && c < bus.numChannels; ++c)
            if (hostChannels[c] != nullptr)
                std::memset(hostChannels[c], 0,
                            static_cast<size_t>(data.numSamples) *
                                (doublePrecision ? sizeof(Vst::Sample64) : sizeof(Vst::Sample32)));
    }
}

tresult Vst3BlockSplitter::process(Vst::IAudioProcessor& processor, Vst::ProcessData& data)
{
    // A call with no samples also goes through here untouched. Past this point there is at least
    // one frame to render, and preparedBlock is above 0, so the loop below advances.
    if (data.numSamples <= preparedBlock)
        return processor.process(data);

    const bool doublePrecision = data.symbolicSampleSize == Vst::kSample64;
    NoParameterChanges noChanges;
    tresult result = kResultOk;
    // A block of 1200 frames prepared for 512 gives pieces at 0, 512 and 1024, of 512, 512 and 176
    // frames.
    for (int32 start = 0; start < data.numSamples; start += preparedBlock)
    {
        const int32 frames = std::min(preparedBlock, data.numSamples - start);
        const bool first = start == 0;
        const bool last = start + frames == data.numSamples;
        // Whether the buses fit does not depend on start, so a refusal comes at the first piece,
        // before the processor has rendered anything.
        if (!offsetBuses(0, data.inputs, data.numInputs, start, doublePrecision) ||
            !offsetBuses(1, data.outputs, data.numOutputs, start, doublePrecision))
        {
            silence(data);
            return kResultOk;
        }

        Vst::ProcessData piece = data;
        piece.numSamples = frames;
        piece.inputs = data.numInputs > 0 ? buses[0] : data.inputs;
        piece.outputs = data.numOutputs > 0 ? buses[1] : data.outputs;
        // A null pointer from the host stays null in every piece.
        if (!first && data.inputParameterChanges != nullptr)
            piece.inputParameterChanges = &noChanges;
        // Events before the block belong to its first piece, those after it to its last.
        constexpr int32 before = std::numeric_limits<int32>::min(), after = std::numeric_limits<int32>::max();
        // Declared outside the condition because the piece points into it until the processor
        // returns; the optional gives it storage on the stack.
        std::optional<EventSlice> events;
        if (data.inputEvents != nullptr)
        {
            events.emplace(data.inputEvents, start, first ? before : start, last ? after : start + frames);
            piece.inputEvents = &*events;
        }
        Vst::ProcessContext context{};
        if (data.processContext != nullptr)
        {
            // Computed from the block's own context each time, not from the previous piece's, so
            // rounding does not build up.
            context = advanced(*data.processContext, start);
            piece.processContext = &context;
        }
        const tresult pieceResult = processor.process(piece);
        // A failing piece does not stop the loop: the rest of the block is still handed over, and
        // the first failure is what the host hears.
        if (pieceResult != kResultOk && result == kResultOk)
            result = pieceResult;
    }
    return result;
}
