#pragma once

#include "Vst3BlockSplitter.h"

#include <atomic>

// The plug-in's VST3 component as the host sees it: JUCE's own component behind it, every call
// passed on, with one difference: a block longer than the host prepared the plug-in for reaches
// JUCE's component in pieces (Vst3BlockSplitter). The host asks it for the component and audio
// processor interfaces; every other interface (connection point, units, context requirements)
// is JUCE's component's own.
class BlockSplittingComponent final : public Steinberg::Vst::IComponent,
                                      public Steinberg::Vst::IAudioProcessor
{
public:
    // Takes one reference to each of the inner object's interfaces; starts with one reference of
    // its own.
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

    // IPluginBase, IComponent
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

    // IAudioProcessor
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

private:
    ~BlockSplittingComponent();

    Steinberg::Vst::IComponent* const component;
    Steinberg::Vst::IAudioProcessor* const processor;
    Vst3BlockSplitter splitter;
    std::atomic<Steinberg::uint32> references{1};
};
