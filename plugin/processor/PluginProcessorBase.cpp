#include "PluginProcessorBase.h"

#include "ProgramManagerBase.h"
#include "SessionState.h"

#include <unordered_map>

PluginProcessorBase::PluginProcessorBase()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

PluginProcessorBase::~PluginProcessorBase()
{
    stopHostReports();
}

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
    // The pending mark is cleared before the parameters' own marks are read: a parameter marked
    // after its mark was read sets it again, for the next call.
    if (!changesPending.exchange(false, std::memory_order_acq_rel))
        return taken;
    for (const auto& [key, parameter] : dspParameters)
        if (parameter->takeChanged())
            taken.insert(key);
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
    // The host reads every value as it takes the parameters.
    for (const auto& [key, parameter] : dspParameters)
        parameter->noteValueToldToHost(parameter->getValue());
    // The program changes' presets are read for the parameters now there.
    if (programManager != nullptr)
        programManager->prepareProgramChanges();
    // From here on the parameters are all there for the reports to walk.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        hostReportTimer.startTimer(hostReportIntervalMs);
}

void PluginProcessorBase::reinitializeAllParameters()
{
    for (const auto& [key, parameter] : dspParameters)
        parameter->setValue(parameter->calculateDSPValue(parameter->getInitValue()));
}

void PluginProcessorBase::updateDSPValue(DSPParameter* parameter)
{
    const auto stamped = parameter->getStamped();
    setStampedParameterInDspLib(parameter->getIndex(), stamped.value, stamped.generation);
}

void PluginProcessorBase::updateDSPValueAndAddToChangeSet(DSPParameter* parameter)
{
    updateDSPValue(parameter);
    addToChangeSet(*parameter);
}

void PluginProcessorBase::addToChangeSet(int key) noexcept
{
    if (auto* parameter = getDSPParameter(key))
        addToChangeSet(*parameter);
}

void PluginProcessorBase::addToChangeSet(DSPParameter& parameter) noexcept
{
    parameter.markChanged();
    changesPending.store(true, std::memory_order_release);
}

void PluginProcessorBase::addAllToChangeSet() noexcept
{
    for (const auto& [key, parameter] : dspParameters)
        parameter->markChanged();
    changesPending.store(true, std::memory_order_release);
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

void PluginProcessorBase::reportPlayedValuesToHost(bool inGestures)
{
    if (!hostReportRequested.exchange(false, std::memory_order_acq_rel))
        return;
    for (const auto& [key, parameter] : dspParameters)
    {
        if (!parameter->takeHostReport())
            continue;
        // The host may have given this very value since it was set.
        const float played = parameter->getValue();
        if (played == parameter->getValueToldToHost())
            continue;
        parameter->noteValueToldToHost(played);
        if (inGestures)
            parameter->beginChangeGesture();
        parameter->sendValueChangedMessageToListeners(played);
        if (inGestures)
            parameter->endChangeGesture();
    }
}

void PluginProcessorBase::hostReportTick()
{
    const std::lock_guard<std::recursive_mutex> guard(hostReportLock);
    if (hostReportsStopped)
        return;
    handleAsyncUpdate();
    midiLearnManager.deliverLearnedNotifications();
    if (programManager != nullptr && ++ticksSinceProgramRefresh >= programRefreshTicks)
    {
        ticksSinceProgramRefresh = 0;
        programManager->refreshProgramChanges();
    }
    // JUCE's message thread is the host's own where the host runs it (a stand-alone program, a
    // VST3 host that gave the editor its run loop): no thread JUCE made, and the values that wait
    // are told here, in gestures. Where JUCE runs it on a thread of its own inside the plug-in,
    // a host with a loop of its own cannot take an edit from it (a VST3 host reads its tempo map
    // and automation state there), nor may the audio thread take the listeners' locks: a thread
    // of ours tells them, without gestures, which JUCE's wrappers then hand the host in the next
    // block's output (the VST3 one as output parameter changes, the LV2 one as parameter
    // messages).
    if (juce::Thread::getCurrentThread() == nullptr)
    {
        reportPlayedValuesToHost();
        return;
    }
    if (!hostReportRequested.load(std::memory_order_acquire))
        return;
    if (hostReportThread == nullptr)
    {
        hostReportThread = std::make_unique<HostReportThread>(*this);
        hostReportThread->startThread();
    }
    hostReportThread->notify();
}

void PluginProcessorBase::HostReportThread::run()
{
    while (!threadShouldExit())
    {
        wait(-1);
        if (threadShouldExit())
            return;
        owner.reportPlayedValuesToHost(false);
    }
}

void PluginProcessorBase::stopHostReports()
{
    {
        const std::lock_guard<std::recursive_mutex> guard(hostReportLock);
        hostReportsStopped = true;
    }
    hostReportTimer.stopTimer();
    // No tick touches the thread any more; stopping it waits for a report under way.
    if (hostReportThread != nullptr)
        hostReportThread->stopThread(2000);
}

// MIDI

void PluginProcessorBase::processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    keyboardStateManager.sendRequests([this](int status, int data1, int data2)
                                      { triggerMidiFromUI(status, data1, data2); });
}

bool PluginProcessorBase::handleMidiEvent(const juce::uint8* data, int numBytes)
{
    if (data == nullptr || numBytes < 1)
        return false;
    const int status = data[0] & 0xF0;
    const int data1 = numBytes > 1 ? data[1] : 0;
    // A controller or note whose second data byte is missing reads it as 0.
    const int data2 = numBytes > 2 ? data[2] : 0;
    switch (status)
    {
    case 0x80:
        keyboardStateManager.remove(data1);
        return false;
    case 0x90:
        if (data2 == 0)
            keyboardStateManager.remove(data1);
        else
            keyboardStateManager.add(data1);
        return false;
    case 0xB0:
        break;
    case 0xC0:
        // Every program change applies, also one of the number applied last: the user may have
        // chosen another preset since (a song's first bar sends its program again each time it
        // plays).
        if (data1 < 128 && programManager != nullptr)
            programManager->applyProgramChange(data1);
        return false;
    case 0xE0:
        keyboardStateManager.setPitchBendDisplay(
            juce::jlimit(-1.0f, 1.0f, static_cast<float>(data2 - 64) / 64.0f));
        return false;
    default:
        return false;
    }

    if (data1 == 120 || data1 == 123)
    {
        keyboardStateManager.removeAll();
        return false;
    }
    if (data1 == 1)
    {
        keyboardStateManager.setModulationDisplay(
            juce::jlimit(0.0f, 1.0f, static_cast<float>(data2) / 127.0f));
        return false;
    }
    if (!MidiLearnManager::isLearnable(data1))
        return false;
    const int key = midiLearnManager.getAssignedParam(data1, true);
    auto* parameter = getDSPParameter(key);
    if (parameter == nullptr)
        return false;
    const float value = juce::jlimit(0.0f, 1.0f, static_cast<float>(data2) / 127.0f);
    const float target = parameter->isInverted() ? 1.0f - value : value;
    // The host hears of it from the next report, once per value that plays: the listeners
    // setValueNotifyingHost would call here take JUCE's locks on the audio thread, and would tell
    // the host every controller message.
    parameter->setValueAndReportLater(target);
    return true;
}

void PluginProcessorBase::handleAsyncUpdate()
{
    if (programManager != nullptr)
        programManager->takeAppliedProgramChange();
}

void PluginProcessorBase::initializeMidiLearn()
{
    midiLearnManager.init(static_cast<int>(dspParameters.size()));
    for (const auto& [key, parameter] : dspParameters)
        if (parameter->getDefaultCC() >= 0)
            midiLearnManager.assign(key, parameter->getDefaultCC());
}

// Session state

juce::DynamicObject::Ptr PluginProcessorBase::collectStateInformation(bool forSession, bool forPreset)
{
    auto information = juce::DynamicObject::Ptr(new juce::DynamicObject());
    // A copy: a host may save its session on a thread of its own while the message thread makes
    // another preset current.
    const auto current = programManager != nullptr ? programManager->getCurrentProgramRecord()
                                                   : ProgramManagerBase::CurrentProgram{};
    const bool withCategory = current.program != nullptr && programManager->requiresToStoreCategoryInPreset();
    information->setProperty("category", withCategory ? current.saved.category : juce::String());
    information->setProperty("author", current.saved.author);
    if (forSession)
    {
        information->setProperty("bank", current.saved.bank);
        information->setProperty("name", current.saved.name);
        information->setProperty("is_edited", programManager != nullptr && programManager->isProgramEdited());
    }

    const auto assignments = midiLearnManager.getAllAssignments();
    juce::Array<juce::var> settings;
    for (const auto& [key, parameter] : dspParameters)
    {
        const int flags = parameter->getFlags();
        if (!((forSession && (flags & DSPParameter::flagSession) != 0) ||
              (forPreset && (flags & DSPParameter::flagPreset) != 0)))
            continue;
        auto setting = juce::DynamicObject::Ptr(new juce::DynamicObject());
        setting->setProperty("index", key);
        setting->setProperty("key", parameter->getKey());
        setting->setProperty("value", static_cast<double>(parameter->getValue()));
        const auto step = parameter->getPersistentStepName(-1);
        if (step.isNotEmpty())
            setting->setProperty("step", step);
        if (forSession)
            if (const auto bound = assignments.find(key); bound != assignments.end())
                setting->setProperty("cc", bound->second);
        settings.add(juce::var(setting.get()));
    }

    auto document = juce::DynamicObject::Ptr(new juce::DynamicObject());
    document->setProperty("general_program_information", juce::var(information.get()));
    document->setProperty("dsp_settings", settings);
    if (forSession)
        if (const auto product = getPluginSpecificStateData())
            document->setProperty("product_specific_state", juce::var(product.get()));
    return document;
}

std::vector<PluginProcessorBase::ResolvedSetting>
PluginProcessorBase::resolveSettings(const SessionState& state) const
{
    // The first parameter of each key, as getParameterIndex would find it.
    std::unordered_map<juce::String, int> keys;
    for (const auto& [key, parameter] : dspParameters)
        keys.emplace(parameter->getKey(), key);

    std::vector<ResolvedSetting> resolved;
    for (const auto& setting : state.settings)
    {
        const auto found = keys.find(setting.key);
        if (found == keys.end())
            continue;
        auto* parameter = dspParameters.at(found->second);
        if ((parameter->getFlags() & (DSPParameter::flagSession | DSPParameter::flagPreset)) == 0)
            continue;

        float value = setting.value;
        const int steps = parameter->getNumSteps();
        if (setting.hasStep && steps >= 1 && steps <= 999)
        {
            // A stored step name wins over a stored value whose step has moved (steps added to
            // a choice since the state was written).
            const int at = DSPParameter::nearestStep(value, steps);
            if (parameter->getPersistentStepName(at) != setting.step)
                for (int i = 0; i < steps; ++i)
                    if (parameter->getPersistentStepName(i) == setting.step)
                    {
                        value = steps > 1 ? static_cast<float>(i) / static_cast<float>(steps - 1) : 0.0f;
                        break;
                    }
        }
        resolved.push_back({found->second, parameter, value, setting.controller});
    }
    return resolved;
}

void PluginProcessorBase::processStateInformation(juce::DynamicObject* document, bool fromSession)
{
    if (document == nullptr)
        return;
    const auto state = SessionState::read(juce::var(document));
    if (!state.isStateDocument)
        return;
    // The state goes in whole: a program change the audio thread meets meanwhile applies
    // nothing (the state wins over it), one under way ends first.
    struct Restoring
    {
        explicit Restoring(ProgramManagerBase* manager) : manager(manager)
        {
            if (manager != nullptr)
                manager->beginStateRestore();
        }
        ~Restoring()
        {
            if (manager != nullptr)
                manager->endStateRestore();
        }
        Restoring(const Restoring&) = delete;
        Restoring& operator=(const Restoring&) = delete;
        ProgramManagerBase* manager;
    };
    const Restoring restoring(programManager);
    // A program change the audio thread applied before this state is taken first: taken after
    // it, by the next tick, it would make its preset current over the state's own. Only on the
    // message thread, where the ticks take it (a host restoring on a thread of its own is not to
    // meet a tick inside the preset manager).
    if (programManager != nullptr && juce::MessageManager::existsAndIsCurrentThread())
        programManager->takeAppliedProgramChange();

    // The session's controller bindings replace the old ones in one pass once the values are
    // in: a learned controller the audio thread handles meanwhile finds a binding throughout.
    std::vector<std::pair<int, int>> bindings;
    for (const auto& setting : resolveSettings(state))
    {
        auto* parameter = setting.parameter;
        if (fromSession)
        {
            parameter->setValue(setting.value);
            if (parameter->isAutomatable())
            {
                // The host restoring its session learns what plays, on the thread it restores
                // on, as it would of any change: a stepped parameter's step rather than the
                // document's number, and also a value the parameter held already, since the host
                // may hold another.
                parameter->takeHostReport();
                parameter->noteValueToldToHost(parameter->getValue());
                parameter->sendValueChangedMessageToListeners(parameter->getValue());
            }
        }
        else
        {
            // A preset, loaded on the message thread by the editor: the host is told what changed
            // where it can take it, by the next report.
            parameter->setValueAndReportLater(setting.value);
        }

        if (fromSession && setting.controller >= 0)
            bindings.emplace_back(setting.key, setting.controller);
    }
    if (fromSession)
        midiLearnManager.restore(bindings);

    if (programManager != nullptr)
    {
        if (fromSession)
        {
            if (state.program.present)
            {
                programManager->setCurrentProgram(state.program.bank, state.program.category,
                                                  state.program.name);
                programManager->setProgramEdited(state.program.edited);
            }
        }
        else
            programManager->setProgramEdited(false);
        programManager->handleProgramRestored();
    }

    if (fromSession && state.productState.getDynamicObject() != nullptr)
        processPluginSpecificStateData(state.productState.getDynamicObject());
}

void PluginProcessorBase::getStateInformation(juce::MemoryBlock& destination)
{
    const auto document = collectStateInformation(true, false);
    const auto text = juce::JSON::toString(juce::var(document.get()), false);
    destination.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void PluginProcessorBase::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    juce::var document;
    // The host's bytes are outside input like any file: bounded in size and depth before JUCE's
    // recursive parser sees them. A refused state restores nothing and says why, once.
    const auto parsed =
        SessionState::parse(static_cast<const char*>(data), static_cast<size_t>(sizeInBytes), document);
    if (parsed.failed())
    {
        juce::Logger::writeToLog("Tromlek: the session state was not restored: " + parsed.getErrorMessage() +
                                 ".");
        return;
    }
    if (auto* object = document.getDynamicObject())
        processStateInformation(object, true);
}
