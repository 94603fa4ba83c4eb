/*
 * Merges two sources into one event list: the host's events and the program changes read from its
 * parameter queues. The constructor does all the collecting, turning each point into an event
 * through add and then sorting them by frame. getEvent afterwards walks both sources side by side,
 * keeping its place in lastIndex, nextSource and nextChange. The merge compares only the front of
 * each source, so it relies on the host's events coming in frame order.
 */
#include "ProgramChangeEvents.h"

#include "ProgramChangeController.h"

#include <algorithm>

using namespace Steinberg;

ProgramChangeEvents::ProgramChangeEvents(Vst::IEventList* source,
                                         Vst::IParameterChanges& parameterChanges) noexcept
    : source(source), sourceCount(source != nullptr ? source->getEventCount() : 0)
{
    const int32 queues = parameterChanges.getParameterCount();
    for (int32 q = 0; q < queues; ++q)
    {
        auto* queue = parameterChanges.getParameterData(q);
        if (queue == nullptr || !ProgramChangeController::isProgramChangeParameter(queue->getParameterId()))
            continue;
        const int channel =
            static_cast<int>(queue->getParameterId() - ProgramChangeController::firstProgramChangeParameter);
        const int32 points = queue->getPointCount();
        for (int32 p = 0; p < points; ++p)
        {
            int32 offset = 0;
            Vst::ParamValue value = 0.0;
            if (queue->getPoint(p, offset, value) == kResultOk)
                add(offset, channel, ProgramChangeController::programOf(value));
        }
    }
    // In frame order, those of one frame as they came. An insertion sort, stable and in place:
    // std::stable_sort asks the heap for a buffer, and this runs on the audio thread.
    for (int i = 1; i < count; ++i)
    {
        // The strict comparison below keeps equal frames in arrival order: offsets 30, 10, 10
        // become 10, 10, 30 with the two tens unswapped.
        const Vst::Event moving = changes[i];
        int j = i;
        for (; j > 0 && changes[j - 1].sampleOffset > moving.sampleOffset; --j)
            changes[j] = changes[j - 1];
        changes[j] = moving;
    }
}

void ProgramChangeEvents::add(int32 offset, int channel, int program) noexcept
{
    if (count == most)
    {
        // The last ones are those that play on.
        std::move(changes + 1, changes + most, changes);
        --count;
    }
    Vst::Event& e = changes[count++];
    e = {};
    e.type = Vst::Event::kLegacyMIDICCOutEvent;
    // A point placed before the block is moved to its first frame.
    e.sampleOffset = std::max<int32>(0, offset);
    e.midiCCOut.channel = static_cast<int8>(channel);
    e.midiCCOut.controlNumber = static_cast<uint8>(Vst::kCtrlProgramChange);
    e.midiCCOut.value = static_cast<int8>(program);
}

int32 ProgramChangeEvents::getEventCount()
{
    return sourceCount + count;
}

tresult ProgramChangeEvents::getEvent(int32 index, Vst::Event& e)
{
    if (index < 0 || index >= sourceCount + count)
        return kInvalidArgument;
    // The merge only runs forwards, so a repeated or earlier index starts it again from the
    // beginning.
    if (index <= lastIndex)
    {
        lastIndex = -1;
        nextSource = 0;
        nextChange = 0;
    }
    while (lastIndex < index)
    {
        // When a change is taken, nextSource stays put and the same host event is read again on
        // the next round. With host events at 0 and 64 and a change at 64, indices 0, 1 and 2 give
        // the host's 0, the change, then the host's 64.
        Vst::Event fromSource{};
        const bool haveSource =
            nextSource < sourceCount && source->getEvent(nextSource, fromSource) == kResultOk;
        if (nextSource < sourceCount && !haveSource)
        {
            // An event the host cannot give is passed over as the host would.
            ++nextSource;
            continue;
        }
        const bool takeChange = nextChange < count &&
                                (!haveSource || changes[nextChange].sampleOffset <= fromSource.sampleOffset);
        // sourceCount includes events the host failed to give, so the last indices can end here.
        if (!takeChange && !haveSource)
            return kResultFalse;
        ++lastIndex;
        if (takeChange)
            e = changes[nextChange++];
        else
        {
            e = fromSource;
            ++nextSource;
        }
    }
    return kResultOk;
}

tresult ProgramChangeEvents::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, Vst::IEventList::iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}
