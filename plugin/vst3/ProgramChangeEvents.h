#pragma once

#include "Vst3Interfaces.h"

// The host's events of one block with the program changes it sent as parameter points
// (ProgramChangeController) among them, as MIDI program changes (legacy MIDI controller events,
// which JUCE's wrapper hands the processor as program changes) at the points' frames: a program
// change goes before the host's events of its own frame. It lives on the audio thread's stack for
// one process call and allocates nothing; a block with more program changes than it holds keeps
// the last ones.
class ProgramChangeEvents final : public Steinberg::Vst::IEventList
{
public:
    static constexpr int most = 64;

    // Takes the program-change points of the block's parameter changes; `source` (may be null)
    // gives the host's events.
    ProgramChangeEvents(Steinberg::Vst::IEventList* source,
                        Steinberg::Vst::IParameterChanges& changes) noexcept;
    // Whether the block held a program change (else the host's own list serves).
    bool any() const noexcept { return count > 0; }

    Steinberg::int32 PLUGIN_API getEventCount() override;
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event&) override
    {
        return Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    void add(Steinberg::int32 offset, int channel, int program) noexcept;

    Steinberg::Vst::IEventList* const source;
    Steinberg::int32 sourceCount = 0;
    Steinberg::Vst::Event changes[most] = {};
    int count = 0;
    // Where the last answer came from, so that a walk in order costs one step an event.
    Steinberg::int32 lastIndex = -1, nextSource = 0;
    int nextChange = 0;
};
