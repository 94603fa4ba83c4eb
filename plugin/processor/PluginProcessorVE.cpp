#include "PluginProcessorVE.h"

#include "DSPParameterVE.h"
#include "EngineLog.h"
#include "ProgramManagerBase.h"
#include "audio/KeyboardState.h"
#include "state/EngineConfig.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

namespace
{
// One stereo output bus.
constexpr int outputChannelCounts[] = {2, 0};
} // namespace

PluginProcessorVE::PluginProcessorVE(std::unique_ptr<IEngineBridge> engine, IUserDialogs& dialogs,
                                     VombrixEngine::IBlobAccess* blobAccess)
    : engine(std::move(engine)), contentLocation(dialogs), dialogs(dialogs)
{
    EngineLog::routeForPlugin();
    setupInstrument(blobAccess);
}

PluginProcessorVE::~PluginProcessorVE()
{
    // The host reports read the engine's values.
    stopHostReports();
    // The engine goes before the ring it may still point into.
    engine.reset();
}

void PluginProcessorVE::showContentMessage(const juce::String& path, bool askForContent)
{
    if (contentMessageShown)
        return;
    contentMessageShown = true;
    contentLocation.reportMissingContent(
        "Pulvaran TOLLIS", "Content could not be loaded from\n\n" + path + "...\n\nPlease re-install!",
        askForContent);
}

void PluginProcessorVE::setupInstrument(VombrixEngine::IBlobAccess* blobAccess)
{
    engine->setBlobAccessAdapterDelegate(blobAccess);

    // The path is looked up once; the warning names what was looked at. Only content that is
    // missing altogether (no readable stored path) lets the user pick a file.
    juce::String shownPath;
    bool contentOpen = false;
    bool missing = false;
    if (blobAccess == nullptr)
    {
        const auto found = ContentLocation::findStoredContent();
        shownPath = found.searched;
        missing = found.path.isEmpty();
        contentOpen = !missing && engine->initialiseFromBlobFile(found.path.toStdString());
    }
    else
        contentOpen = engine->loadContent();

    if (!contentOpen)
    {
        showContentMessage(shownPath, missing);
        return;
    }

    const auto names = engine->getInstrumentNames();
    if (names.empty())
        showContentMessage(shownPath, false);
    else
    {
        instrumentLoaded = engine->loadInstrument(names.front());
        // An instrument text the engine cannot build leaves content that plays nothing: the user
        // hears of it like of missing content.
        if (!instrumentLoaded)
            showContentMessage(shownPath, false);
    }
    // The latency is the instrument's from the start, before a host first asks: a change
    // reaches a VST3 host later from JUCE's message thread (a restart the host answers while it
    // may already be rendering), so the first prepare must find the value the host was told.
    if (instrumentLoaded)
        setLatencySamples(std::max(0, engine->getMinBlockSize()));
    engine->startStreamingSampleData(true);
}

void PluginProcessorVE::prepareToPlay(double sampleRate, int)
{
    // A host may prepare again while a block it asked for earlier still renders on the audio
    // thread: the block under way ends first, and one that starts meanwhile outputs silence,
    // before the engine and the ring are set up again. The audio thread never waits for this.
    prepared.store(false, std::memory_order_seq_cst);
    while (blocksRendering.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
    ringPosition = 0;
    minBlockSize = 0;
    maxBlockSize = config::renderBlockSize;

    if (instrumentLoaded)
    {
        engine->setSampleRate(static_cast<float>(sampleRate));
        if (firstPrepare)
        {
            firstPrepare = false;
            engine->startStreamingSampleData(true);
        }
        engine->setAudioOutputBuffers(outputs, outputChannelCounts);
        engine->startAudio();
        minBlockSize = std::max(0, engine->getMinBlockSize());
        maxBlockSize = engine->getMaxBlockSize();
        if (maxBlockSize <= 0)
            maxBlockSize = config::renderBlockSize;
        keyboardState.store(engine->getKeyboardState());
        pollKeyboardState();
    }
    setLatencySamples(minBlockSize);

    // Sized once for the engine block; grown only should a later engine block be larger.
    const auto ringSize = static_cast<size_t>(4 * maxBlockSize);
    if (ringBuffer.size() < ringSize)
        ringBuffer.resize(ringSize);
    std::fill(ringBuffer.begin(), ringBuffer.end(), 0.0f);
    prepared.store(true);
}

void PluginProcessorVE::pollKeyboardState() noexcept
{
    if (const auto* state = keyboardState.load(std::memory_order_relaxed))
        keyboardChanges.store(state->changeCounter, std::memory_order_relaxed);
}

void PluginProcessorVE::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int frames = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    // Counted before prepared is read (both in one total order with prepareToPlay's), so that a
    // prepare either sees this block under way and waits for it, or this block sees the prepare.
    const CountedScope underWay(blocksRendering);
    const bool ready = prepared.load(std::memory_order_seq_cst);
    if (!ready || !instrumentLoaded || channels == 0)
    {
        buffer.clear();
        // A prepare is under way: the engine is set up again beside this block, which therefore
        // cannot render, but what the host played in it is kept for the first block after.
        if (!ready && instrumentLoaded)
            keepMidi(midi);
        return;
    }
    for (int c = 2; c < channels; ++c)
        buffer.clear(c, 0, frames);

    engine->setOfflineRenderingMode(isNonRealtime());
    if (auto* playHead = getPlayHead())
    {
        if (const auto position = playHead->getPosition())
        {
            EngineTransport transport;
            transport.tempo = position->getBpm().orFallback(0.0);
            if (const auto signature = position->getTimeSignature())
            {
                transport.numerator = signature->numerator;
                transport.denominator = signature->denominator;
            }
            transport.barStart = position->getPpqPositionOfLastBarStart().orFallback(0.0);
            transport.songPosition = position->getPpqPosition().orFallback(0.0);
            transport.playing = position->getIsPlaying();
            engine->syncToHostTransport(transport);
        }
    }

    PluginProcessorBase::processBlock(buffer, midi);

    monoOutput = channels == 1;
    outputs[0] = buffer.getWritePointer(0);
    outputs[1] = monoOutput ? outputs[0] : buffer.getWritePointer(1);
    if (minBlockSize == 0)
    {
        buffer.clear(0, 0, frames);
        if (!monoOutput)
            buffer.clear(1, 0, frames);
    }

    deliverKeptMidi();
    int done = 0;
    for (const auto event : midi)
    {
        if (event.numBytes < 2)
            continue;
        // A host may stamp an event past the block's end; it takes effect at the end.
        const int position = juce::jlimit(0, frames, event.samplePosition);
        if (position > done)
        {
            renderAudio(position - done);
            done = position;
        }
        if (handleMidiEvent(event.data, event.numBytes))
            continue;
        engine->receiveMidi(event.data[0], event.data[1], event.numBytes == 3 ? event.data[2] : 0, 0.0f);
    }
    if (done < frames)
        renderAudio(frames - done);

    pollKeyboardState();
}

void PluginProcessorVE::keepMidi(const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
    {
        if (event.numBytes < 2)
            continue;
        if (keptMidi.count == KeptMidi::capacity)
        {
            midiDropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        auto& m = keptMidi.messages[static_cast<size_t>(keptMidi.count++)];
        m.size = static_cast<juce::uint8>(std::min(event.numBytes, 3));
        m.bytes[0] = event.data[0];
        m.bytes[1] = event.data[1];
        m.bytes[2] = event.numBytes >= 3 ? event.data[2] : 0;
    }
}

void PluginProcessorVE::deliverKeptMidi() noexcept
{
    // At the block's start, before its own MIDI, in the order the host sent it; learned
    // controllers and program changes are handled as in any block.
    for (int i = 0; i < keptMidi.count; ++i)
    {
        const auto& m = keptMidi.messages[static_cast<size_t>(i)];
        if (handleMidiEvent(m.bytes, m.size))
            continue;
        engine->receiveMidi(m.bytes[0], m.bytes[1], m.size == 3 ? m.bytes[2] : 0, 0.0f);
    }
    keptMidi.count = 0;
}

void PluginProcessorVE::renderAudio(int frames)
{
    if (minBlockSize == 0)
    {
        while (frames > 0)
        {
            const int chunk = std::min(maxBlockSize, frames);
            engine->renderVoices(0, chunk);
            engine->renderEffects(chunk);
            outputs[0] += chunk;
            outputs[1] += chunk;
            frames -= chunk;
        }
        return;
    }

    // Two halves of one engine block per channel: left at 0 .. 2B - 1, right at 2B .. 4B - 1.
    // The engine renders into one half while the host is given the other.
    const int block = maxBlockSize;
    float* const ring = ringBuffer.data();
    float* left = outputs[0];
    float* right = outputs[1];
    while (frames > 0)
    {
        if (ringPosition == 2 * block)
            ringPosition = 0;
        const bool readFirstHalf = ringPosition < block;
        const int writeStart = readFirstHalf ? block : 0;
        const int spanLeft = readFirstHalf ? block - ringPosition : 2 * block - ringPosition;
        outputs[0] = ring + writeStart;
        outputs[1] = ring + 2 * block + writeStart;
        const int offset = ringPosition - (readFirstHalf ? 0 : block);
        if (offset == 0)
        {
            std::memset(outputs[0], 0, sizeof(float) * static_cast<size_t>(block));
            std::memset(outputs[1], 0, sizeof(float) * static_cast<size_t>(block));
        }
        const int chunk = std::min(spanLeft, frames);
        const float* readLeft = ring + ringPosition;
        const float* readRight = ring + 2 * block + ringPosition;
        if (monoOutput)
        {
            // Left and right both belong in the one channel.
            for (int i = 0; i < chunk; ++i)
                left[i] = readLeft[i] + readRight[i];
        }
        else
        {
            std::memcpy(left, readLeft, sizeof(float) * static_cast<size_t>(chunk));
            std::memcpy(right, readRight, sizeof(float) * static_cast<size_t>(chunk));
        }
        engine->renderVoices(offset, chunk);
        if (offset + chunk == block)
            engine->renderEffects(block);
        left += chunk;
        right += chunk;
        ringPosition += chunk;
        frames -= chunk;
    }
    outputs[0] = left;
    outputs[1] = right;
}

std::set<int> PluginProcessorVE::getChangeSet()
{
    if (instrumentLoaded && engine->internalParamChangeOccurred())
    {
        // A script moved parameters inside the engine: every control re-reads its value (but one
        // whose newer value still waits for the engine, which plays that one next).
        for (const auto& [key, parameter] : dspParameters)
            parameter->takePlayedValue();
        addAllToChangeSet();
    }
    return PluginProcessorBase::getChangeSet();
}

void PluginProcessorVE::retrieveAllDspParameters()
{
    if (!instrumentLoaded)
        return;
    const auto changed = [this](DSPParameter* parameter)
    {
        if (parameter->getFlags() != 0)
            updateDSPValueAndAddToChangeSet(parameter);
        else
            updateDSPValue(parameter);
        if (programManager != nullptr && (parameter->getFlags() & DSPParameter::flagPreset) != 0)
            programManager->setProgramEdited(true);
    };
    std::set<juce::String> hostIDs;
    for (const auto& [index, engineParameter] : engine->getParamsByIndex())
    {
        // Two rows whose names fold to one key share it; the host must still tell them apart.
        const juce::String key(engineParameter->getKey());
        juce::String hostID = key;
        for (int n = 2; !hostIDs.insert(hostID).second; ++n)
            hostID = key + "_" + juce::String(n);

        auto parameter = std::make_unique<DSPParameterVE>(this, changed, engineParameter, hostID);
        parameter->name = juce::String(engineParameter->getName());
        parameter->minValue = engineParameter->getMinValue();
        parameter->maxValue = engineParameter->getMaxValue();
        parameter->resolution = engineParameter->getResolution();
        // The script's `on init` has run: what a control holds now is its declared initial value
        // (set_knob_defval, an assignment), which a host's reset and a reinitialisation restore.
        // The value itself is kept as the engine has it, so that pushing it back changes nothing
        // (a menu whose script value lies outside its range stays there until it is moved).
        const float value = engineParameter->getValue();
        const float initial = juce::jlimit(0.0f, 1.0f, value);
        parameter->defaultValue = initial;
        parameter->initValue = parameter->minValue + (parameter->maxValue - parameter->minValue) * initial;
        parameter->storeValue(value);
        parameter->flags = engineParameter->getPersistence();
        parameter->automatable = engineParameter->isAutomatable();
        parameter->inverted = engineParameter->isInverted();
        parameter->toggle = engineParameter->isSwitch();
        parameter->index = engineParameter->getIndex();
        for (const auto& step : engineParameter->getStepNames())
            parameter->stepNames.add(juce::String(step));
        parameter->defaultCC = engineParameter->getDefaultCC();
        addDSPParameter(std::move(parameter));
    }
    if (programManager != nullptr)
        programManager->restoreInitPatch();
    initializeMidiLearn();
    // Controllers bound to parameters are this processor's MIDI learn alone; all others reach
    // the scripts.
    engine->setMidiCCAssignment(-1, nullptr);
}

void PluginProcessorVE::setParameterInDspLib(int index, float normalisedValue)
{
    if (!instrumentLoaded)
        return;
    const auto& parameters = engine->getParamsByIndex();
    const auto found = parameters.find(index);
    if (found != parameters.end())
        found->second->setValue(normalisedValue);
}

void PluginProcessorVE::setStampedParameterInDspLib(int index, float normalisedValue, uint32_t generation)
{
    if (!instrumentLoaded)
        return;
    const auto& parameters = engine->getParamsByIndex();
    const auto found = parameters.find(index);
    if (found == parameters.end())
        return;
    if (generation == 0)
        found->second->setValue(normalisedValue);
    else
        found->second->setStampedValue(normalisedValue, generation);
}

void PluginProcessorVE::triggerMidiFromUI(int status, int data1, int data2)
{
    if (!instrumentLoaded)
        return;
    engine->receiveMidi(static_cast<uint8_t>(status), static_cast<uint8_t>(data1),
                        static_cast<uint8_t>(data2), 0.0f);
}
