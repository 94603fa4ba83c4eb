/*
 * Puts extra parameters for MIDI program changes, one per channel, in front of JUCE's edit
 * controller. getMidiControllerAssignment gives the host their ids, and the value and text methods
 * answer for those ids here while passing every other id on. connect remembers the component's
 * wrapper, so that setParamNormalized can tell when the last value reported by a process call has
 * arrived and then ask the host, through the handler, to read all values again. The wrapper owns
 * references to the controller, the handler and the connected component until it is deleted.
 */
#include "ProgramChangeController.h"

#include "BlockSplittingComponent.h"

#include <algorithm>
#include <cmath>
#include <string>

using namespace Steinberg;

// Also undoes the division by 127 used elsewhere here: program 126 is 126/127, which times 128 is
// about 126.99 and is cut to 126. A value of 1.0 gives 128 and is held to 127.
int ProgramChangeController::programOf(double value) noexcept
{
    // Infinity and not-a-number have no integer to be converted to, so they count as program 0.
    if (!std::isfinite(value))
        return 0;
    // As JUCE's wrapper reads a controller's value (times 128, cut), with room for a value a host
    // computed as the program over 128 that came out a hair below it.
    return std::clamp(static_cast<int>(std::floor(value * 128.0 + 1.0e-3)), 0, 127);
}

ProgramChangeController::ProgramChangeController(Vst::IEditController* controller, Vst::IMidiMapping* mapping)
    : controller(controller), mapping(mapping),
      controller2(optionalInterface<Vst::IEditController2>(controller)),
      connection(optionalInterface<Vst::IConnectionPoint>(controller))
{
}

// The component and handler may still be held here if the host never disconnected the one or
// cleared the other, so both are tested and released.
ProgramChangeController::~ProgramChangeController()
{
    if (component != nullptr)
        component->release();
    if (handler != nullptr)
        handler->release();
    if (connection != nullptr)
        connection->release();
    if (controller2 != nullptr)
        controller2->release();
    mapping->release();
    controller->release();
}

// Counts references as BlockSplittingComponent::wrapCreated does, and runs on what that one
// returned. Both interfaces are required, because the wrapper calls controller and mapping without
// testing them.
tresult ProgramChangeController::wrapCreated(tresult created, const TUID iid, void** obj)
{
    if (created != kResultOk || obj == nullptr || *obj == nullptr)
        return created;
    auto* made = static_cast<FUnknown*>(*obj);
    auto* asController = optionalInterface<Vst::IEditController>(made);
    auto* asMapping = optionalInterface<Vst::IMidiMapping>(made);
    if (asController == nullptr || asMapping == nullptr)
    {
        if (asController != nullptr)
            asController->release();
        if (asMapping != nullptr)
            asMapping->release();
        return created;
    }
    auto* wrapper = new ProgramChangeController(asController, asMapping);
    made->release();
    // If JUCE's controller answers iid itself, the wrapper gains no reference: the release below
    // deletes it and the caller keeps JUCE's own object.
    const tresult answered = wrapper->queryInterface(iid, obj);
    wrapper->release();
    return answered;
}

// FUnknown is answered through IEditController each time, so the wrapper shows the host a single
// identity among its several bases.
tresult ProgramChangeController::queryInterface(const TUID iid, void** obj)
{
    const auto answer = [this, obj](auto* as)
    {
        addRef();
        *obj = as;
        return kResultOk;
    };
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginBase::iid) ||
        FUnknownPrivate::iidEqual(iid, Vst::IEditController::iid))
        return answer(static_cast<Vst::IEditController*>(this));
    if (FUnknownPrivate::iidEqual(iid, Vst::IEditController2::iid))
        return controller2 != nullptr ? answer(static_cast<Vst::IEditController2*>(this)) : kNoInterface;
    if (FUnknownPrivate::iidEqual(iid, Vst::IMidiMapping::iid))
        return answer(static_cast<Vst::IMidiMapping*>(this));
    // The connection is answered here rather than by JUCE's controller because connect and
    // disconnect must see which component is being joined.
    if (FUnknownPrivate::iidEqual(iid, Vst::IConnectionPoint::iid))
        return connection != nullptr ? answer(static_cast<Vst::IConnectionPoint*>(this)) : kNoInterface;
    // Everything else the controller has (its connection to the component, its units, JUCE's
    // own ways of finding its component) is JUCE's, as it is.
    return controller->queryInterface(iid, obj);
}

uint32 ProgramChangeController::addRef()
{
    return references.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32 ProgramChangeController::release()
{
    const uint32 left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

// Program changes are mapped on the first event bus only, with ids in channel order: channel 3
// gets firstProgramChangeParameter + 3.
tresult ProgramChangeController::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                             Vst::CtrlNumber midiControllerNumber,
                                                             Vst::ParamID& id)
{
    // Has to be tested first: program change lies past the controllers JUCE's table covers, so the
    // range check below would turn it down.
    if (midiControllerNumber == Vst::kCtrlProgramChange)
    {
        if (busIndex != 0 || channel < 0 || channel >= channels)
            return kResultFalse;
        id = firstProgramChangeParameter + static_cast<Vst::ParamID>(channel);
        return kResultTrue;
    }
    // JUCE's table has a row for controllers 0 to 129 only: anything past them is none.
    if (midiControllerNumber < 0 || midiControllerNumber >= Vst::kCountCtrlNumber || channel < 0 ||
        channel >= channels)
        return kResultFalse;
    return mapping->getMidiControllerAssignment(busIndex, channel, midiControllerNumber, id);
}

tresult ProgramChangeController::initialize(FUnknown* context)
{
    return controller->initialize(context);
}

tresult ProgramChangeController::terminate()
{
    return controller->terminate();
}

tresult ProgramChangeController::setComponentState(IBStream* state)
{
    return controller->setComponentState(state);
}

tresult ProgramChangeController::setState(IBStream* state)
{
    return controller->setState(state);
}

tresult ProgramChangeController::getState(IBStream* state)
{
    return controller->getState(state);
}

int32 ProgramChangeController::getParameterCount()
{
    return controller->getParameterCount();
}

tresult ProgramChangeController::getParameterInfo(int32 paramIndex, Vst::ParameterInfo& info)
{
    return controller->getParameterInfo(paramIndex, info);
}

// For a program change parameter the text is the program number counted from 0, so 1.0 reads as
// "127".
tresult ProgramChangeController::getParamStringByValue(Vst::ParamID id, Vst::ParamValue valueNormalized,
                                                       Vst::String128 string)
{
    if (!isProgramChangeParameter(id))
        return controller->getParamStringByValue(id, valueNormalized, string);
    const auto program = std::to_string(programOf(valueNormalized));
    // String128 holds 128 characters, and the bound keeps the last one free for the closing zero.
    std::size_t i = 0;
    for (; i < program.size() && i + 1 < 128; ++i)
        string[i] = static_cast<Vst::TChar>(program[i]);
    string[i] = 0;
    return kResultOk;
}

// Reads the digits from left to right: "64" gives 6, then 64, and so the value 64/127. Null or
// empty text leaves program 0, and any character that is not a digit refuses the whole text.
tresult ProgramChangeController::getParamValueByString(Vst::ParamID id, Vst::TChar* string,
                                                       Vst::ParamValue& valueNormalized)
{
    if (!isProgramChangeParameter(id))
        return controller->getParamValueByString(id, string, valueNormalized);
    int program = 0;
    for (int i = 0; string != nullptr && string[i] != 0; ++i)
    {
        // Refusing a further digit once the number is past 127 keeps it from overflowing: it can
        // reach 1279 at most. Thus "12800" is refused at its fourth digit, while "200" ends in
        // time and is held to 127 below.
        if (string[i] < '0' || string[i] > '9' || program > 127)
            return kResultFalse;
        program = program * 10 + (string[i] - '0');
    }
    valueNormalized = std::min(program, 127) / 127.0;
    return kResultOk;
}

// The plain value of a program change parameter is its whole program number, 0 to 127.
Vst::ParamValue ProgramChangeController::normalizedParamToPlain(Vst::ParamID id,
                                                                Vst::ParamValue valueNormalized)
{
    if (isProgramChangeParameter(id))
        return programOf(valueNormalized);
    return controller->normalizedParamToPlain(id, valueNormalized);
}

// Clamps but does not round. A whole program survives the way back: 64 becomes about 0.504, which
// programOf reads as 64 again.
Vst::ParamValue ProgramChangeController::plainParamToNormalized(Vst::ParamID id, Vst::ParamValue plainValue)
{
    if (isProgramChangeParameter(id))
        return std::clamp(plainValue, 0.0, 127.0) / 127.0;
    return controller->plainParamToNormalized(id, plainValue);
}

// The id test also guards the array: only an id within the program change range gives a valid
// channel index.
Vst::ParamValue ProgramChangeController::getParamNormalized(Vst::ParamID id)
{
    if (isProgramChangeParameter(id))
        return programValues[id - firstProgramChangeParameter].load(std::memory_order_relaxed);
    return controller->getParamNormalized(id);
}

// A program change value is merely remembered for getParamNormalized; the program change itself
// reaches the plug-in through the component's process call.
tresult ProgramChangeController::setParamNormalized(Vst::ParamID id, Vst::ParamValue value)
{
    if (isProgramChangeParameter(id))
    {
        programValues[id - firstProgramChangeParameter].store(value, std::memory_order_relaxed);
        return kResultOk;
    }
    // JUCE's controller takes the value before any restart, so the host reads the new one. In the
    // test below the component is asked last, because its answer clears the report: asked without
    // a handler to tell, the report would be used up for nothing.
    const tresult result = controller->setParamNormalized(id, value);
    // The host hands on what the component reported: once it has handed on the last of them, it
    // is to read every value again, on this thread (its own; some hosts take the restart at once).
    if (component != nullptr && handler != nullptr && component->takeValuesReportedEndingWith(id))
        handler->restartComponent(Vst::kParamValuesChanged);
    return result;
}

// The new handler gains its reference before the old one loses it, so setting the same handler
// twice cannot destroy it in between. Null just clears the handler.
tresult ProgramChangeController::setComponentHandler(Vst::IComponentHandler* newHandler)
{
    if (newHandler != nullptr)
        newHandler->addRef();
    if (handler != nullptr)
        handler->release();
    handler = newHandler;
    return controller->setComponentHandler(newHandler);
}

// The cast succeeds only when the host joins the two objects directly. If it puts a connection
// object of its own between them, component stays null and no restart is asked for. Only the first
// component is kept, so a second connect neither replaces it nor leaks its reference.
tresult ProgramChangeController::connect(Vst::IConnectionPoint* other)
{
    if (auto* ours = dynamic_cast<BlockSplittingComponent*>(other); ours != nullptr && component == nullptr)
    {
        ours->addRef();
        component = ours;
    }
    return connection->connect(other);
}

tresult ProgramChangeController::disconnect(Vst::IConnectionPoint* other)
{
    // The null test matters: a failed cast gives null, which would otherwise equal an unset
    // component and lead to a release through null.
    if (component != nullptr && dynamic_cast<BlockSplittingComponent*>(other) == component)
    {
        component->release();
        component = nullptr;
    }
    return connection->disconnect(other);
}

tresult ProgramChangeController::notify(Vst::IMessage* message)
{
    return connection->notify(message);
}

IPlugView* ProgramChangeController::createView(FIDString name)
{
    return controller->createView(name);
}

// This and the two methods below use controller2 untested, since queryInterface refuses
// IEditController2 when it is null.
tresult ProgramChangeController::setKnobMode(Vst::KnobMode mode)
{
    return controller2->setKnobMode(mode);
}

tresult ProgramChangeController::openHelp(TBool onlyCheck)
{
    return controller2->openHelp(onlyCheck);
}

tresult ProgramChangeController::openAboutBox(TBool onlyCheck)
{
    return controller2->openAboutBox(onlyCheck);
}
