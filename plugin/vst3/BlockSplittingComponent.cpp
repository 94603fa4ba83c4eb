#include "BlockSplittingComponent.h"

using namespace Steinberg;

BlockSplittingComponent::BlockSplittingComponent(Vst::IComponent* component, Vst::IAudioProcessor* processor)
    : component(component), processor(processor)
{
}

BlockSplittingComponent::~BlockSplittingComponent()
{
    processor->release();
    component->release();
}

tresult BlockSplittingComponent::wrapCreated(tresult created, const TUID iid, void** obj)
{
    if (created != kResultOk || obj == nullptr || *obj == nullptr)
        return created;
    // Every interface begins with FUnknown's table: what the factory made answers for itself.
    auto* made = static_cast<FUnknown*>(*obj);
    void* asComponent = nullptr;
    void* asProcessor = nullptr;
    const bool isComponent = made->queryInterface(Vst::IComponent::iid, &asComponent) == kResultOk;
    const bool isProcessor = made->queryInterface(Vst::IAudioProcessor::iid, &asProcessor) == kResultOk;
    if (!isComponent || !isProcessor)
    {
        if (isComponent)
            static_cast<Vst::IComponent*>(asComponent)->release();
        if (isProcessor)
            static_cast<Vst::IAudioProcessor*>(asProcessor)->release();
        return created;
    }
    auto* wrapper = new BlockSplittingComponent(static_cast<Vst::IComponent*>(asComponent),
                                                static_cast<Vst::IAudioProcessor*>(asProcessor));
    made->release();
    const tresult answered = wrapper->queryInterface(iid, obj);
    wrapper->release();
    return answered;
}

tresult BlockSplittingComponent::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginBase::iid) ||
        FUnknownPrivate::iidEqual(iid, Vst::IComponent::iid))
    {
        addRef();
        *obj = static_cast<Vst::IComponent*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, Vst::IAudioProcessor::iid))
    {
        addRef();
        *obj = static_cast<Vst::IAudioProcessor*>(this);
        return kResultOk;
    }
    return component->queryInterface(iid, obj);
}

uint32 BlockSplittingComponent::addRef()
{
    return references.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32 BlockSplittingComponent::release()
{
    const uint32 left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

tresult BlockSplittingComponent::initialize(FUnknown* context)
{
    return component->initialize(context);
}

tresult BlockSplittingComponent::terminate()
{
    return component->terminate();
}

tresult BlockSplittingComponent::getControllerClassId(TUID classId)
{
    return component->getControllerClassId(classId);
}

tresult BlockSplittingComponent::setIoMode(Vst::IoMode mode)
{
    return component->setIoMode(mode);
}

int32 BlockSplittingComponent::getBusCount(Vst::MediaType type, Vst::BusDirection dir)
{
    return component->getBusCount(type, dir);
}

tresult BlockSplittingComponent::getBusInfo(Vst::MediaType type, Vst::BusDirection dir, int32 index,
                                            Vst::BusInfo& bus)
{
    return component->getBusInfo(type, dir, index, bus);
}

tresult BlockSplittingComponent::getRoutingInfo(Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo)
{
    return component->getRoutingInfo(inInfo, outInfo);
}

tresult BlockSplittingComponent::activateBus(Vst::MediaType type, Vst::BusDirection dir, int32 index,
                                             TBool state)
{
    return component->activateBus(type, dir, index, state);
}

tresult BlockSplittingComponent::setActive(TBool state)
{
    return component->setActive(state);
}

tresult BlockSplittingComponent::setState(IBStream* state)
{
    return component->setState(state);
}

tresult BlockSplittingComponent::getState(IBStream* state)
{
    return component->getState(state);
}

tresult BlockSplittingComponent::setBusArrangements(Vst::SpeakerArrangement* inputs, int32 numIns,
                                                    Vst::SpeakerArrangement* outputs, int32 numOuts)
{
    return processor->setBusArrangements(inputs, numIns, outputs, numOuts);
}

tresult BlockSplittingComponent::getBusArrangement(Vst::BusDirection dir, int32 index,
                                                   Vst::SpeakerArrangement& arr)
{
    return processor->getBusArrangement(dir, index, arr);
}

tresult BlockSplittingComponent::canProcessSampleSize(int32 symbolicSampleSize)
{
    return processor->canProcessSampleSize(symbolicSampleSize);
}

uint32 BlockSplittingComponent::getLatencySamples()
{
    return processor->getLatencySamples();
}

tresult BlockSplittingComponent::setupProcessing(Vst::ProcessSetup& setup)
{
    const tresult result = processor->setupProcessing(setup);
    // The wrapper sizes its buffers for what it was set up with only when it accepts it.
    if (result == kResultOk)
        splitter.setPreparedBlock(setup.maxSamplesPerBlock);
    return result;
}

tresult BlockSplittingComponent::setProcessing(TBool state)
{
    return processor->setProcessing(state);
}

tresult BlockSplittingComponent::process(Vst::ProcessData& data)
{
    return splitter.process(*processor, data);
}

uint32 BlockSplittingComponent::getTailSamples()
{
    return processor->getTailSamples();
}
