#include "DSPParameterVE.h"

DSPParameterVE::DSPParameterVE(PluginProcessorBase* processor, ChangeCallback changeCallback,
                               IEngineParameter* engineParameter)
    : DSPParameter(processor, std::move(changeCallback)), engineParameter(engineParameter)
{
}

float DSPParameterVE::getValue() const
{
    return engineParameter->getValue();
}

juce::String DSPParameterVE::getText(float value) const
{
    return juce::String(engineParameter->getText(value));
}

juce::String DSPParameterVE::getPersistentStepName(int step) const
{
    return juce::String(engineParameter->getPersistentStepName(step));
}
