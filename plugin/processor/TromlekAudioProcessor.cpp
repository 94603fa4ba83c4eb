#include "TromlekAudioProcessor.h"

#include "VEPubEngineBridge.h"

TromlekAudioProcessor::TromlekAudioProcessor()
    : PluginProcessorVE(std::make_unique<VEPubEngineBridge>(), IUserDialogs::system(), nullptr)
{
}

TromlekAudioProcessor::~TromlekAudioProcessor() = default;

juce::AudioProcessorEditor* TromlekAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

// JUCE's entry for every new plug-in instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new TromlekAudioProcessor();
    processor->initializeAllParameters();
    return processor;
}
