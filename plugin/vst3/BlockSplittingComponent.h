#pragma once

#include "Vst3BlockSplitter.h"

#include <atomic>

// The plug-in's VST3 component as the host sees it: JUCE's own component behind it, every call
// passed on, with one difference: a block longer than the host prepared the plug-in for reaches
// JUCE's component in pieces (Vst3BlockSplitter). It is one object to the host: every interface
// of JUCE's component (component, audio processor, connection point, units, context
// requirements) is answered by the wrapper itself, so that asking any of them for FUnknown gives
// the wrapper, never the object behind it. Another object that JUCE's component hands out (the
// processor it shares with its edit controller, which its controller asks the wrapper for) is
// passed through as it is; an interface of
// JUCE's component that the wrapper does not answer for is refused rather than given out as a
// second identity.
class BlockSplittingComponent final : public Steinberg::Vst::IComponent,
                                      public Steinberg::Vst::IAudioProcessor,
                                      public Steinberg::Vst::IConnectionPoint,
                                      public Steinberg::Vst::IUnitInfo,
                                      public Steinberg::Vst::IProcessContextRequirements
{
public:
    // Takes one reference to each of the inner object's interfaces (and to those of the optional
    // ones it has); starts with one reference of its own.
    BlockSplittingComponent(Steinberg::Vst::IComponent* component,
                            Steinberg::Vst::IAudioProcessor* processor);
    BlockSplittingComponent(const BlockSplittingComponent&) = delete;
    BlockSplittingComponent& operator=(const BlockSplittingComponent&) = delete;

    // Wraps what a factory made when it is an audio processor; anything else is returned as it is.
    // Either way the caller receives the interface it asked for in `obj`, or the factory's failure.
    static Steinberg::tresult wrapCreated(Steinberg::tresult created, const Steinberg::TUID iid, void** obj);

    // FUnknown
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // IPluginBase, IComponent: the host's message thread; JUCE's component answers.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type,
                                            Steinberg::Vst::BusDirection dir) override;
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                                 Steinberg::Vst::RoutingInfo& outInfo) override;
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type,
                                              Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                              Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

    // IAudioProcessor: process on the audio thread (it allocates nothing: a block's program
    // changes are gathered on the stack); the rest on the message thread.
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arr) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // IConnectionPoint
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    // IUnitInfo
    Steinberg::int32 PLUGIN_API getUnitCount() override;
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex,
                                              Steinberg::Vst::UnitInfo& info) override;
    Steinberg::int32 PLUGIN_API getProgramListCount() override;
    Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex,
                                                     Steinberg::Vst::ProgramListInfo& info) override;
    Steinberg::tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId,
                                                 Steinberg::int32 programIndex,
                                                 Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID listId,
                                                 Steinberg::int32 programIndex,
                                                 Steinberg::Vst::CString attributeId,
                                                 Steinberg::Vst::String128 attributeValue) override;
    Steinberg::tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID listId,
                                                       Steinberg::int32 programIndex) override;
    Steinberg::tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID listId,
                                                      Steinberg::int32 programIndex,
                                                      Steinberg::int16 midiPitch,
                                                      Steinberg::Vst::String128 name) override;
    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override;
    Steinberg::tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) override;
    Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type,
                                               Steinberg::Vst::BusDirection dir, Steinberg::int32 busIndex,
                                               Steinberg::int32 channel,
                                               Steinberg::Vst::UnitID& unitId) override;
    Steinberg::tresult PLUGIN_API setUnitProgramData(Steinberg::int32 listOrUnitId,
                                                     Steinberg::int32 programIndex,
                                                     Steinberg::IBStream* data) override;

    // IProcessContextRequirements
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

    // Whether a process call handed the host values the plug-in changed itself, the last of them
    // the parameter `id`, since the last time this was true (ProgramChangeController asks, as the
    // host hands the values on in the order they came, to have it read them all again after the
    // last).
    bool takeValuesReportedEndingWith(Steinberg::Vst::ParamID id) noexcept
    {
        if (!valuesReported.load(std::memory_order_acquire) ||
            lastReported.load(std::memory_order_acquire) != id)
            return false;
        return valuesReported.exchange(false, std::memory_order_acq_rel);
    }

private:
    ~BlockSplittingComponent();
    Steinberg::tresult processWithProgramChanges(Steinberg::Vst::ProcessData& data);

    Steinberg::Vst::IComponent* const component;
    Steinberg::Vst::IAudioProcessor* const processor;
    // The inner object's optional interfaces, null where it has none; and its identity, for
    // telling its own interfaces from other objects' (held through `component`).
    Steinberg::Vst::IConnectionPoint* connection = nullptr;
    Steinberg::Vst::IUnitInfo* units = nullptr;
    Steinberg::Vst::IProcessContextRequirements* contextRequirements = nullptr;
    Steinberg::FUnknown* inner = nullptr;
    Vst3BlockSplitter splitter;
    std::atomic<Steinberg::uint32> references{1};
    std::atomic<bool> valuesReported{false};
    std::atomic<Steinberg::Vst::ParamID> lastReported{0};
};
