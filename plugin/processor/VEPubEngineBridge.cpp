/*
 * Puts one VEPub behind the IEngineBridge interface. Calls go on to the engine, with types
 * translated where the two sides differ. Loading an instrument does more: it rebuilds the adapters
 * through which callers reach the engine's parameters. The map that getParamsByIndex hands out by
 * reference is empty until the first load, and the pointers in it last only until the next one.
 */
#include "VEPubEngineBridge.h"

#include "VEPub.h"

using VombrixEngine::VEParameter;
using VombrixEngine::VEPub;

// One engine parameter seen as an IEngineParameter. It owns neither the parameter nor the engine
// and keeps no copy of a value, so each answer is the engine's current one, and the adapter must
// not outlive either of them.
class VEPubEngineBridge::Parameter final : public IEngineParameter
{
public:
    Parameter(VEParameter* parameter, VEPub& engine) noexcept : parameter(parameter), engine(engine) {}

    std::string getKey() const override { return parameter->getKey(); }
    std::string getName() const override { return parameter->getName(); }
    int getIndex() const override { return parameter->getIndex(); }
    float getMinValue() const override { return parameter->getMinValue(); }
    float getMaxValue() const override { return parameter->getMaxValue(); }
    int getResolution() const override { return parameter->getResolution(); }
    float getInitValue() const override { return parameter->getInitValue(); }
    float getDefaultValue() const override { return parameter->getDefaultValue(); }
    float getValue() const override { return parameter->getValue(); }
    int getPersistence() const override { return parameter->getPersistence(); }
    bool isAutomatable() const override { return parameter->isAutomatable(); }
    bool isInverted() const override { return parameter->isInverted(); }
    bool isSwitch() const override
    {
        const auto* row = parameter->getRow();
        // All the tests must pass: a parameter without a row is no switch, and neither is an Int
        // row of the switch kind whose resolution is 3.
        return row != nullptr && row->type == Param::Int && row->displayKind == switchKind &&
               parameter->getResolution() == 2;
    }
    std::vector<std::string> getStepNames() const override { return parameter->getStepNames(); }
    int getDefaultCC() const override { return parameter->getDefaultCC(); }
    void setValue(float normalised) override { parameter->setValue(normalised); }
    uint32_t takeGeneration() noexcept override { return engine.takeGeneration(parameter->getIndex()); }
    bool valuesSettled() const noexcept override { return engine.valuesSettled(parameter->getIndex()); }
    void setStampedValue(float normalised, uint32_t generation) override
    {
        // Unlike setValue, this hands the value to the engine itself so that the generation
        // travels with it; the parameter is therefore told of the value separately, and first.
        parameter->noteLastSet(normalised);
        engine.setParamInVE(parameter->getIndex(), normalised, generation);
    }
    std::string getText(float normalised) const override { return parameter->getText(normalised); }
    float getValueForText(const std::string& text) const override { return parameter->getValueForText(text); }
    std::string getPersistentStepName(int step) const override
    {
        return parameter->getPersistentStepName(step);
    }
    float getValueElement(int element) const override { return parameter->getValueElement(element); }

private:
    // The display kind of the rows of a script's buttons and switches.
    static constexpr int switchKind = 1;

    VEParameter* const parameter;
    VEPub& engine;
};

VEPubEngineBridge::VEPubEngineBridge() : engine(std::make_unique<VEPub>()) {}

// Defaulted here and not in the header because destroying the unique_ptr members needs VEPub and
// Parameter to be complete types.
VEPubEngineBridge::~VEPubEngineBridge() = default;

void VEPubEngineBridge::setBlobAccessAdapterDelegate(VombrixEngine::IBlobAccess* source)
{
    engine->setBlobAccessAdapterDelegate(source);
}

bool VEPubEngineBridge::initialiseFromBlobFile(const std::string& path)
{
    return engine->initialiseFromBlobFile(path);
}

bool VEPubEngineBridge::loadContent()
{
    return engine->loadContent();
}

std::vector<std::string> VEPubEngineBridge::getInstrumentNames()
{
    return engine->getInstrumentNames();
}

bool VEPubEngineBridge::loadInstrument(const std::string& name)
{
    const bool loaded = engine->loadInstrument(name);
    // A new instrument brings new parameters; their adapters are made here, on the loading
    // thread, so that looking one up later (from any thread) allocates nothing.
    parameters.clear();
    // The map was emptied first because its bare pointers lead to these objects, which end here.
    // Pointers a caller kept from an earlier load end with them.
    adapters.clear();
    // Runs whether or not the load succeeded, so the adapters follow what the engine lists now.
    for (const auto& [index, parameter] : engine->getParamsByIndex())
    {
        adapters.push_back(std::make_unique<Parameter>(parameter, *engine));
        // The key is the engine's index, not the adapter's place in the vector: index 7 may sit in
        // slot 0. The pointer holds while the vector grows, since only the unique_ptrs move, not
        // the adapters.
        parameters[index] = adapters.back().get();
    }
    return loaded;
}

std::vector<std::string> VEPubEngineBridge::getMissingSamples()
{
    return engine->getMissingSamples();
}

std::vector<std::string> VEPubEngineBridge::getUnreadableFiles()
{
    return engine->getUnreadableFiles();
}

void VEPubEngineBridge::startStreamingSampleData(bool wait)
{
    engine->startStreamingSampleData(wait);
}

void VEPubEngineBridge::setSampleRate(float rate)
{
    engine->setSampleRate(rate);
}

void VEPubEngineBridge::setAudioOutputBuffers(float** channels, const int* channelCounts)
{
    engine->setAudioOutputBuffers(channels, channelCounts);
}

void VEPubEngineBridge::startAudio()
{
    engine->startAudio();
}

int VEPubEngineBridge::getMinBlockSize()
{
    return engine->getMinBlockSize();
}

int VEPubEngineBridge::getMaxBlockSize()
{
    return engine->getMaxBlockSize();
}

const KeyboardState* VEPubEngineBridge::getKeyboardState()
{
    return engine->getKeyboardState();
}

void VEPubEngineBridge::setOfflineRenderingMode(bool offline)
{
    engine->setOfflineRenderingMode(offline);
}

void VEPubEngineBridge::syncToHostTransport(const EngineTransport& transport)
{
    // Built anew on each call, so nothing carries over from the last one. A field added to
    // EngineTransport reaches the engine only once it is copied here too.
    VEPub::TransportInfo info;
    info.tempo = transport.tempo;
    info.numerator = transport.numerator;
    info.denominator = transport.denominator;
    info.barStart = transport.barStart;
    info.songPosition = transport.songPosition;
    info.playing = transport.playing;
    engine->syncToHostTransport(info);
}

void VEPubEngineBridge::receiveMidi(uint8_t status, uint8_t data1, uint8_t data2, float transpose)
{
    // The engine takes the message as one run of bytes: 0x90, 60 and 100 go on as {0x90, 60, 100}.
    // The array ends with this call.
    const uint8_t bytes[3] = {status, data1, data2};
    engine->receiveMidi(bytes, transpose);
}

void VEPubEngineBridge::renderVoices(int offset, int count)
{
    engine->renderVoices(offset, count);
}

void VEPubEngineBridge::renderEffects(int count)
{
    engine->renderEffects(count);
}

const std::map<int, IEngineParameter*>& VEPubEngineBridge::getParamsByIndex()
{
    return parameters;
}

bool VEPubEngineBridge::setMidiCCAssignment(int controller, const char* path)
{
    return engine->setMidiCCAssignment(controller, path);
}

bool VEPubEngineBridge::internalParamChangeOccurred()
{
    return engine->internalParamChangeOccurred();
}
