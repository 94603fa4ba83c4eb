#pragma once

#include "DSPParameter.h"
#include "IEngineBridge.h"

// A host parameter bound to one engine parameter: its value is the engine's live value and its
// texts are the engine's, units included (so its own unit stays empty).
class DSPParameterVE final : public DSPParameter
{
public:
    // The key is the engine parameter's; hostID as for DSPParameter.
    DSPParameterVE(PluginProcessorBase* processor, ChangeCallback changeCallback,
                   IEngineParameter* engineParameter, const juce::String& hostID = {});

    using DSPParameter::getText;
    float getValue() const override;
    juce::String getText(float value) const override;
    // Read by the engine, which knows the law behind the text it shows.
    float getValueForText(const juce::String& text) const override;
    juce::String getPersistentStepName(int step) const override;

    IEngineParameter* getEngineParameter() const noexcept { return engineParameter; }

protected:
    uint32_t takeGeneration() noexcept override { return engineParameter->takeGeneration(); }
    bool valuesSettled() const noexcept override { return engineParameter->valuesSettled(); }

private:
    IEngineParameter* const engineParameter;
};
