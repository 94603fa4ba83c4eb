#include "PluginProcessorBase.h"

PluginProcessorBase::PluginProcessorBase()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

PluginProcessorBase::~PluginProcessorBase() = default;

bool PluginProcessorBase::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // One stereo output and no audio input.
    return layouts.inputBuses.isEmpty() && layouts.outputBuses.size() == 1 &&
           layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

std::set<int> PluginProcessorBase::getChangeSet()
{
    updateMeterParamsAndAddToChangeSet();
    std::set<int> taken;
    {
        const std::lock_guard<std::mutex> lock(changeSetMutex);
        taken.swap(changeSet);
    }
    return taken;
}

DSPParameter* PluginProcessorBase::addMeterParam(const juce::String& name, bool inverted)
{
    const auto meterName = name.toLowerCase().startsWith("meter") ? name : "Meter " + name;
    const auto key = meterName.toLowerCase().replaceCharacter(' ', '_').replaceCharacter(':', '_');
    auto meter = std::make_unique<DSPParameter>(this, key, [](DSPParameter*) {});
    meter->name = meterName;
    meter->unit = "dB";
    meter->minValue = -70.0f;
    meter->maxValue = 6.0f;
    meter->initValue = -70.0f;
    meter->resolution = 770;
    meter->storeValue(0.0f);
    meter->defaultValue = 0.0f;
    meter->automatable = false;
    meter->inverted = inverted;
    meter->flags = 0;
    auto* result = meter.get();
    addDSPParameter(std::move(meter));
    return result;
}

void PluginProcessorBase::initializeAllParameters()
{
    retrieveAllDspParameters();
    for (const auto& [key, parameter] : dspParameters)
        setParameterInDspLib(parameter->getIndex(), parameter->getStoredValue());
    addMeterParams();
}

void PluginProcessorBase::reinitializeAllParameters()
{
    for (const auto& [key, parameter] : dspParameters)
        parameter->setValue(parameter->calculateDSPValue(parameter->getInitValue()));
}

void PluginProcessorBase::updateDSPValue(DSPParameter* parameter)
{
    setParameterInDspLib(parameter->getIndex(), parameter->getStoredValue());
}

void PluginProcessorBase::updateDSPValueAndAddToChangeSet(DSPParameter* parameter)
{
    updateDSPValue(parameter);
    addToChangeSet(parameter->getParamIndexFromAllSources());
}

void PluginProcessorBase::addToChangeSet(int key)
{
    const std::lock_guard<std::mutex> lock(changeSetMutex);
    changeSet.insert(key);
}

bool PluginProcessorBase::handleMidiEvent(const juce::uint8*, int)
{
    return false;
}

void PluginProcessorBase::addDSPParameter(std::unique_ptr<DSPParameter> parameter)
{
    DSPParameter* added = parameter.get();
    if ((added->getFlags() & DSPParameter::flagHostVisible) == 0)
    {
        hiddenParameters.push_back(std::move(parameter));
        dspParameters[static_cast<int>(dspParameters.size())] = added;
        return;
    }

    addParameter(parameter.release());
    const int hostIndex = added->getParameterIndex();
    const auto taken = dspParameters.find(hostIndex);
    if (taken == dspParameters.end())
    {
        dspParameters[hostIndex] = added;
        return;
    }
    // A hidden parameter added earlier holds this key: it moves behind everything else, so the
    // keys stay 0 to n - 1 with the host-visible ones at their host indexes.
    DSPParameter* displaced = taken->second;
    taken->second = added;
    dspParameters[static_cast<int>(dspParameters.size())] = displaced;
}

DSPParameter* PluginProcessorBase::getDSPParameter(int key) const
{
    const auto found = dspParameters.find(key);
    return found != dspParameters.end() ? found->second : nullptr;
}

int PluginProcessorBase::getParameterIndex(const juce::String& key) const
{
    for (const auto& [mapKey, parameter] : dspParameters)
        if (parameter->getKey() == key)
            return mapKey;
    return -1;
}

juce::String PluginProcessorBase::getParameterText(int key, int maximumStringLength)
{
    const auto* parameter = getDSPParameter(key);
    if (parameter == nullptr)
        return {};
    return parameter->getText().substring(0, maximumStringLength > 0 ? maximumStringLength : 1000);
}
