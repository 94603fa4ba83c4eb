#pragma once

#include "Vst3Interfaces.h"

// Hands a VST3 host's block to the plug-in in pieces no longer than the block the host prepared
// it for. JUCE's VST3 wrapper renders into buffers of its own sized at that preparation and hands
// the processor the host's frame count over them, so a host that breaks its word and sends a
// longer block has the processor write past their end. Each piece gets the host's buffers from
// its first frame on, the events that fall inside it (moved to its own time), the transport
// advanced to its start and, in the first piece only, the host's parameter changes (the wrapper
// applies each parameter's last point at the start of the block it is given, as it would have
// for the whole block). Nothing here allocates: the pieces' bus tables are members.
class Vst3BlockSplitter
{
public:
    // What the tables hold; a host block with more buses or channels is answered with silence.
    static constexpr int maxBuses = 8;
    static constexpr int maxChannels = 64;
    // JUCE's wrapper sizes its buffers for this many frames until the host sets up processing.
    static constexpr Steinberg::int32 unpreparedBlock = 1024;

    // The block the host prepared the plug-in for (IAudioProcessor::setupProcessing); none above
    // 0 leaves the wrapper's default.
    void setPreparedBlock(Steinberg::int32 frames) noexcept
    {
        preparedBlock = frames > 0 ? frames : unpreparedBlock;
    }
    Steinberg::int32 getPreparedBlock() const noexcept { return preparedBlock; }

    // Audio thread: runs the host's block through the processor, whole when it is no longer than
    // the prepared block, else in pieces. The result is the first failing piece's, else kResultOk.
    Steinberg::tresult process(Steinberg::Vst::IAudioProcessor& processor, Steinberg::Vst::ProcessData& data);

private:
    // The host's buses from frame `start` on, in this piece's tables; false when they do not fit.
    bool offsetBuses(int direction, const Steinberg::Vst::AudioBusBuffers* source, Steinberg::int32 count,
                     Steinberg::int32 start, bool doublePrecision);
    static void silence(Steinberg::Vst::ProcessData& data);

    Steinberg::int32 preparedBlock = unpreparedBlock;
    Steinberg::Vst::AudioBusBuffers buses[2][maxBuses];
    void* channels[2][maxChannels] = {};
};
