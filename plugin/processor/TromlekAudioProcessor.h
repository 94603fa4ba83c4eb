#pragma once

#include "PluginProcessorVE.h"

// The processor the host gets. The product's editor, its preset library and its own session value
// (the one-shot key last pressed) come later; until then the host shows JUCE's generic editor of
// the host parameters.
class TromlekAudioProcessor final : public PluginProcessorVE
{
public:
    TromlekAudioProcessor();
    ~TromlekAudioProcessor() override;

    juce::AudioProcessorEditor* createEditor() override;
};
