/*
 * Forwards value, text and step-name queries to the engine parameter, converting between
 * juce::String and std::string; nothing is cached here, so each call asks the engine anew.
 */
#include "DSPParameterVE.h"

// The engine parameter is asked for its key while the base is built, so it must not be null.
DSPParameterVE::DSPParameterVE(PluginProcessorBase* processor, ChangeCallback changeCallback,
                               IEngineParameter* engineParameter, const juce::String& hostID)
    : DSPParameter(processor, juce::String(engineParameter->getKey()), std::move(changeCallback), hostID),
      engineParameter(engineParameter)
{
}

float DSPParameterVE::getValue() const
{
    return engineParameter->getValue();
}

juce::String DSPParameterVE::getText(float value) const
{
    return withoutNegativeZero(juce::String(engineParameter->getText(value)));
}

float DSPParameterVE::getValueForText(const juce::String& text) const
{
    return engineParameter->getValueForText(text.toStdString());
}

juce::String DSPParameterVE::getPersistentStepName(int step) const
{
    return juce::String(engineParameter->getPersistentStepName(step));
}
