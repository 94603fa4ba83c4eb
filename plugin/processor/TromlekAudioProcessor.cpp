/*
 * Builds the processor a host loads, adding a preset manager and one session value, the last
 * one-shot key, to the engine-bound base. Construction hands the engine, dialogs and blob access
 * to the base, then creates the manager over the given library and initialises it. Saving puts the
 * key into a dynamic object, and restoring reads it back from one.
 */
#include "TromlekAudioProcessor.h"

#include "SessionState.h"
#include "VEPubEngineBridge.h"

namespace
{
const juce::Identifier lastOneShotKeyId("Last_One_Shot_Key_Pressed");
}

TromlekAudioProcessor::TromlekAudioProcessor()
    : TromlekAudioProcessor(std::make_unique<VEPubEngineBridge>(), IUserDialogs::system(),
                            ProgramLibrary::shared())
{
}

TromlekAudioProcessor::TromlekAudioProcessor(std::unique_ptr<IEngineBridge> engine, IUserDialogs& dialogs,
                                             ProgramLibrary& library, VombrixEngine::IBlobAccess* blobAccess)
    : PluginProcessorVE(std::move(engine), dialogs, blobAccess),
      productProgramManager(std::make_unique<ProgramManager>(*this, library))
{
    // The base gets a plain pointer; productProgramManager keeps ownership.
    programManager = productProgramManager.get();
    productProgramManager->initialize();
}

TromlekAudioProcessor::~TromlekAudioProcessor()
{
    // The preset manager goes first, while the engine it applies presets to still exists.
    programManager = nullptr;
    // The base's pointer is already null, so the base destructor, which runs afterwards, finds no
    // dangling one.
    productProgramManager.reset();
}

juce::AudioProcessorEditor* TromlekAudioProcessor::createEditor()
{
    return createTromlekEditor(*this);
}

void TromlekAudioProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    PluginProcessorVE::prepareToPlay(sampleRate, maximumExpectedSamplesPerBlock);
    // Under LV2 the flag lets only the first prepare go on; later ones stop here.
    if (wrapperType != wrapperType_LV2 || valuesAnnounced)
        return;
    valuesAnnounced = true;
    // Passed on in the next block's output, as a change made anywhere is (VST3 hosts ask the
    // values themselves).
    for (const auto& [key, parameter] : getDSPParameters())
        if ((parameter->getFlags() & DSPParameter::flagHostVisible) != 0)
            parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

juce::DynamicObject::Ptr TromlekAudioProcessor::getPluginSpecificStateData()
{
    auto state = juce::DynamicObject::Ptr(new juce::DynamicObject());
    state->setProperty(lastOneShotKeyId, getLastOneShotKeyPressed());
    return state;
}

void TromlekAudioProcessor::processPluginSpecificStateData(juce::DynamicObject* state)
{
    if (state == nullptr)
        return;
    int note = 0;
    // When readInteger returns false the current key stays, 36 in a new instance.
    if (SessionState::readInteger(state->getProperty(lastOneShotKeyId), 0, 127, note))
        setLastOneShotKeyPressed(note);
}

// JUCE's entry for every new plug-in instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Parameters are initialised after construction, when the preset manager is already in place.
    auto* processor = new TromlekAudioProcessor();
    processor->initializeAllParameters();
    return processor;
}
