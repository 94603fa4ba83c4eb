/*
 * Forwards the host's calls to the wrapped VST3 object through interface pointers taken once, at
 * construction. wrapCreated builds the wrapper around what the factory made, and the reference
 * count then decides when it and its hold on the inner object end. setupProcessing gives the
 * splitter its block limit, so it has to succeed before process can rely on that limit. Each
 * process call first turns program change parameters into events, then runs the splitter, then
 * notes the last parameter reported to the host in two atomics that the edit controller's side
 * reads.
 */
#include "BlockSplittingComponent.h"

#include "ProgramChangeEvents.h"

using namespace Steinberg;

// The component and processor pointers arrive with a reference already taken for the wrapper, so
// no addRef is needed here. The optional interfaces are asked for now and kept, because their
// being null or not decides later what queryInterface offers.
BlockSplittingComponent::BlockSplittingComponent(Vst::IComponent* component, Vst::IAudioProcessor* processor)
    : component(component), processor(processor),
      connection(optionalInterface<Vst::IConnectionPoint>(component)),
      units(optionalInterface<Vst::IUnitInfo>(component)),
      contextRequirements(optionalInterface<Vst::IProcessContextRequirements>(component))
{
    // Only compared, never called: the reference `component` holds keeps it.
    if ((inner = optionalInterface<FUnknown>(component)) != nullptr)
        inner->release();
}

// Reached only through release, when the last reference goes. It gives back one reference for each
// interface held; component and processor need no null test, as wrapCreated builds a wrapper only
// when it has both.
BlockSplittingComponent::~BlockSplittingComponent()
{
    if (contextRequirements != nullptr)
        contextRequirements->release();
    if (units != nullptr)
        units->release();
    if (connection != nullptr)
        connection->release();
    processor->release();
    component->release();
}

// Swaps the factory's object for a wrapper without losing or leaking a reference. The object comes
// with one reference and the two queries below make it three; two of them pass to the wrapper and
// the factory's own is released. The wrapper starts at one, goes to two when queryInterface
// answers, and falls back to one, which belongs to the caller.
tresult BlockSplittingComponent::wrapCreated(tresult created, const TUID iid, void** obj)
{
    // A failed creation or an empty result goes back exactly as it came, the error code included.
    if (created != kResultOk || obj == nullptr || *obj == nullptr)
        return created;
    // Every interface begins with FUnknown's table: what the factory made answers for itself.
    auto* made = static_cast<FUnknown*>(*obj);
    void* asComponent = nullptr;
    void* asProcessor = nullptr;
    const bool isComponent = made->queryInterface(Vst::IComponent::iid, &asComponent) == kResultOk;
    const bool isProcessor = made->queryInterface(Vst::IAudioProcessor::iid, &asProcessor) == kResultOk;
    // An edit controller, for example, ends here. Whichever of the two queries succeeded took a
    // reference that must be given back, and obj still holds the factory's pointer with its own
    // reference.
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
    // Safe to drop only now that the wrapper holds its own references; released before the
    // queries, the object could be destroyed while still in use.
    made->release();
    // Overwrites the factory's pointer in obj with the wrapper's face for iid. Should the query
    // fail, the release below takes the count to zero and deletes the wrapper, which lets go of
    // the inner object too.
    const tresult answered = wrapper->queryInterface(iid, obj);
    wrapper->release();
    return answered;
}

tresult BlockSplittingComponent::queryInterface(const TUID iid, void** obj)
{
    // Each base interface brings its own FUnknown, at a different address. Answering FUnknown
    // through IComponent every time gives the host one pointer it can compare to tell whether two
    // interfaces belong to the same object.
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginBase::iid) ||
        FUnknownPrivate::iidEqual(iid, Vst::IComponent::iid))
    {
        addRef();
        *obj = static_cast<Vst::IComponent*>(this);
        return kResultOk;
    }
    // Generic so that the pointer stored keeps the type of the interface asked for: each base has
    // its own function table, and a void pointer to the wrong one would call the wrong functions.
    const auto answer = [this, obj](auto* as)
    {
        addRef();
        *obj = as;
        return kResultOk;
    };
    if (FUnknownPrivate::iidEqual(iid, Vst::IAudioProcessor::iid))
        return answer(static_cast<Vst::IAudioProcessor*>(this));
    // This interface and the two below are offered only when the inner object has them, which is
    // why the methods that forward to them test no pointer.
    if (connection != nullptr && FUnknownPrivate::iidEqual(iid, Vst::IConnectionPoint::iid))
        return answer(static_cast<Vst::IConnectionPoint*>(this));
    if (units != nullptr && FUnknownPrivate::iidEqual(iid, Vst::IUnitInfo::iid))
        return answer(static_cast<Vst::IUnitInfo*>(this));
    if (contextRequirements != nullptr &&
        FUnknownPrivate::iidEqual(iid, Vst::IProcessContextRequirements::iid))
        return answer(static_cast<Vst::IProcessContextRequirements*>(this));

    // Anything else JUCE's component answers: passed on when it is another object (its FUnknown
    // is not the component's, or it answers none, as JUCE's shared processor does), refused when
    // it is the component under another face.
    void* found = nullptr;
    // On success the query has taken a reference for the caller, which each path below must either
    // hand on or release.
    if (component->queryInterface(iid, &found) != kResultOk || found == nullptr)
    {
        *obj = nullptr;
        return kNoInterface;
    }
    auto* other = static_cast<FUnknown*>(found);
    // Asked only to compare addresses, so its reference goes straight back; found still holds one
    // of its own.
    FUnknown* identity = optionalInterface<FUnknown>(other);
    if (identity != nullptr)
        identity->release();
    if (identity != nullptr && identity == inner)
    {
        // The host will not receive this pointer, so the reference the query took is returned
        // here.
        other->release();
        *obj = nullptr;
        return kNoInterface;
    }
    *obj = found;
    return kResultOk;
}

// Relaxed order is enough, since whoever adds a reference already holds one and nothing is read on
// the strength of the new count.
uint32 BlockSplittingComponent::addRef()
{
    return references.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The thread that brings the count to zero must see what the others wrote before they let go,
// hence acquire and release order. The count is kept in a local because the object may be gone by
// the return.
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

// When the setup is refused the splitter keeps its former limit, matching what the inner processor
// is still prepared for.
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

// Reads the output changes from the host's own data after processing; the copy that may have been
// processed instead points to the same list. The note is made whatever the result, and only the
// last queue counts: with three parameters reported, it is the one at index 2.
tresult BlockSplittingComponent::process(Vst::ProcessData& data)
{
    const tresult result = processWithProgramChanges(data);
    // Values the plug-in changed itself (a program change's preset, a learned controller) leave
    // as output parameter changes, which some hosts hand to the edit controller alone.
    if (auto* changes = data.outputParameterChanges; changes != nullptr && changes->getParameterCount() > 0)
        if (auto* last = changes->getParameterData(changes->getParameterCount() - 1))
        {
            // The id is stored before the flag. The reader checks the flag first, so once it sees
            // true it also sees this id or a later one.
            lastReported.store(last->getParameterId(), std::memory_order_release);
            valuesReported.store(true, std::memory_order_release);
        }
    return result;
}

// Without parameter changes, or with none that are program changes, the host's data goes to the
// splitter as it is, and no copy is made.
tresult BlockSplittingComponent::processWithProgramChanges(Vst::ProcessData& data)
{
    // A host's MIDI program changes come as points of the parameters the controller named for
    // them (ProgramChangeController): they go on as program changes among the block's events.
    if (data.inputParameterChanges == nullptr)
        return splitter.process(*processor, data);
    // Lives on the stack for this call only, as does the copy of the block data that points to it.
    ProgramChangeEvents events(data.inputEvents, *data.inputParameterChanges);
    if (!events.any())
        return splitter.process(*processor, data);
    // A shallow copy: audio buffers and output lists remain the host's, so results land where it
    // expects them, while its own inputEvents pointer is left alone.
    Vst::ProcessData withChanges = data;
    withChanges.inputEvents = &events;
    return splitter.process(*processor, withChanges);
}

uint32 BlockSplittingComponent::getTailSamples()
{
    return processor->getTailSamples();
}

// Can forward without a null test because queryInterface gives out IConnectionPoint only when
// connection is set.
tresult BlockSplittingComponent::connect(Vst::IConnectionPoint* other)
{
    return connection->connect(other);
}

tresult BlockSplittingComponent::disconnect(Vst::IConnectionPoint* other)
{
    return connection->disconnect(other);
}

tresult BlockSplittingComponent::notify(Vst::IMessage* message)
{
    return connection->notify(message);
}

// This and the other unit methods rely on the same rule: a host gets IUnitInfo only when units is
// set.
int32 BlockSplittingComponent::getUnitCount()
{
    return units->getUnitCount();
}

tresult BlockSplittingComponent::getUnitInfo(int32 unitIndex, Vst::UnitInfo& info)
{
    return units->getUnitInfo(unitIndex, info);
}

int32 BlockSplittingComponent::getProgramListCount()
{
    return units->getProgramListCount();
}

tresult BlockSplittingComponent::getProgramListInfo(int32 listIndex, Vst::ProgramListInfo& info)
{
    return units->getProgramListInfo(listIndex, info);
}

tresult BlockSplittingComponent::getProgramName(Vst::ProgramListID listId, int32 programIndex,
                                                Vst::String128 name)
{
    return units->getProgramName(listId, programIndex, name);
}

tresult BlockSplittingComponent::getProgramInfo(Vst::ProgramListID listId, int32 programIndex,
                                                Vst::CString attributeId, Vst::String128 attributeValue)
{
    return units->getProgramInfo(listId, programIndex, attributeId, attributeValue);
}

tresult BlockSplittingComponent::hasProgramPitchNames(Vst::ProgramListID listId, int32 programIndex)
{
    return units->hasProgramPitchNames(listId, programIndex);
}

tresult BlockSplittingComponent::getProgramPitchName(Vst::ProgramListID listId, int32 programIndex,
                                                     int16 midiPitch, Vst::String128 name)
{
    return units->getProgramPitchName(listId, programIndex, midiPitch, name);
}

Vst::UnitID BlockSplittingComponent::getSelectedUnit()
{
    return units->getSelectedUnit();
}

tresult BlockSplittingComponent::selectUnit(Vst::UnitID unitId)
{
    return units->selectUnit(unitId);
}

tresult BlockSplittingComponent::getUnitByBus(Vst::MediaType type, Vst::BusDirection dir, int32 busIndex,
                                              int32 channel, Vst::UnitID& unitId)
{
    return units->getUnitByBus(type, dir, busIndex, channel, unitId);
}

tresult BlockSplittingComponent::setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data)
{
    return units->setUnitProgramData(listOrUnitId, programIndex, data);
}

// Offered by queryInterface only when the inner object has this interface, so the pointer is set
// here.
uint32 BlockSplittingComponent::getProcessContextRequirements()
{
    return contextRequirements->getProcessContextRequirements();
}
