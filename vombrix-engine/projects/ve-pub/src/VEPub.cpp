#include "VEPub.h"

#include "DiskStreamServer.h"
#include "SharedPreload.h"
#include "StreamedSample.h"
#include "VEBlobFileReader.h"
#include "VEContentManager.h"
#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "audio/MIDI.h"
#include "audio/Mapping.h"
#include "audio/Overview.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "audio/VectorMath.h"
#include "audio/VoiceGroup.h"
#include "audio/VoicePool.h"
#include "audio/Zone.h"
#include "platform/BlobAccessAdapter.h"
#include "platform/ContentAdapter.h"
#include "scripting/Script.h"
#include "scripting/ScriptInterface.h"
#include "scripting/UIControl.h"
#include "scripting/Variable.h"
#include "state/InstrumentText.h"
#include "state/Log.h"
#include "state/ModuleFactory.h"
#include "state/StringUtils.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

namespace VombrixEngine
{
namespace
{
const char* const defaultInstrumentText =
    "{ 'Module':'Instrument', 'Scripts':[{'Module':'Script'}], 'Voice Groups':[{'Module':'VoiceGroup'}] }";

constexpr auto unloadPeriod = std::chrono::milliseconds(100);
// The unload thread looks at its flag this often while it waits, so a facade goes quickly.
constexpr int unloadChecksPerPeriod = 10;

// The writer's side of the render lock for one scope.
class WriterLock
{
public:
    explicit WriterLock(RenderLock& toTake) : lock(toTake) { lock.audioRenderLock_lock(); }
    ~WriterLock() { lock.audioRenderLock_unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    RenderLock& lock;
};

void logFailure(const char* what, const char* why)
{
    char line[512];
    std::snprintf(line, sizeof line, "%s failed: %.400s", what, why);
    errorText(line);
}

// Every zone of the instrument, from its groups and its mappings.
template <class F> void forEachZone(Instrument& instrument, F&& f)
{
    for (int g = 0; g < instrument.groupCount(); ++g)
        if (Group* group = instrument.getGroup(g))
            for (int z = 0; z < group->zoneCount(); ++z)
                if (Zone* zone = group->zoneAt(z))
                    f(*zone);
    for (int m = 0; m < instrument.mappingCount(); ++m)
        if (Mapping* mapping = instrument.getMapping(m))
            for (int z = 0; Zone* zone = mapping->zoneAt(z); ++z)
                f(*zone);
}
} // namespace

void VEParameterChangeCallback::parameterChanged(Module* module, int row)
{
    VEPub::ParameterChangeListener* l = listener.load(std::memory_order_acquire);
    if (l == nullptr || module == nullptr || module != watched.load(std::memory_order_acquire) || row < 4)
        return;
    const auto& byIndex = facade->paramsByIndex;
    const auto found = byIndex.find(row - 4);
    if (found != byIndex.end())
        l->parameterChanged(found->second);
}

VEPub::VEPub()
    : context(new Context), renderLock(new RenderLock), changeCallback(new VEParameterChangeCallback(this))
{
    // A writer that lets go takes in what other threads' parameter values left waiting.
    renderLock->setReleaseHook([](void* self) { static_cast<VEPub*>(self)->applyInbox(); }, this);
    unloadRunning.store(true);
    unloadThread = std::thread([this] { unloadThreadRun(); });
}

VEPub::~VEPub()
{
    try
    {
        stopUnloadThread();
        if (streamServer != nullptr)
            streamServer->stopThread();
    }
    catch (const std::runtime_error& e)
    {
        std::printf("Catched exception on vepub termination: %s\n", e.what());
        return;
    }
    if (instrument != nullptr)
    {
        instrument->setScriptParameterChangeCallback(nullptr);
        if (auto* runtime = dynamic_cast<ScriptInterface*>(instrument->getScriptInterface()))
            runtime->scriptParamListener = nullptr;
    }
    delete changeCallback;
    delete instrument;
    instrument = nullptr;
    delete samplePool.exchange(nullptr);
    deleteOutputBuses();
    delete context;
    deleteParameters();
    if (contentAdapter != nullptr)
        PreloadSharing_DetachInstance(contentAdapter);
    delete blobAdapter;
    delete contentAdapter;
    delete blobAccess;
    delete contentManager;
    delete[] returnedText;
    delete renderLock;
}

void VEPub::stopUnloadThread()
{
    unloadRunning.exchange(false);
    if (unloadThread.joinable())
        unloadThread.join();
}

void VEPub::unloadThreadRun()
{
    while (unloadRunning.load())
    {
        if (SamplePool* pool = samplePool.load(std::memory_order_acquire))
            pool->updatePreloadIfNeeded();
        for (int i = 0; i < unloadChecksPerPeriod && unloadRunning.load(); ++i)
            std::this_thread::sleep_for(unloadPeriod / unloadChecksPerPeriod);
    }
}

// ---------------------------------------------------------------------------------------------
// Content and instrument

void VEPub::setBlobAccessAdapterDelegate(IBlobAccess* source)
{
    if (source == blobAccess)
        return;
    delete blobAccess;
    blobAccess = source;
    contentPath.clear();
}

void VEPub::setContentAdapterDelegate(IContentManager* reader)
{
    if (reader == contentManager)
        return;
    delete contentManager;
    contentManager = reader;
}

bool VEPub::initialiseFromBlobFile(const std::string& path)
{
    auto* reader = new VEBlobFileReader;
    setBlobAccessAdapterDelegate(reader);
    if (!reader->setPath(path))
    {
        logFailure("Opening the content file", path.c_str());
        return false;
    }
    contentPath = path;
    return loadContent();
}

bool VEPub::loadContent()
{
    try
    {
        return loadContentUnguarded();
    }
    catch (const std::exception& e)
    {
        logFailure("Loading the content", e.what());
    }
    catch (...)
    {
        logFailure("Loading the content", "unknown exception");
    }
    return false;
}

bool VEPub::loadContentUnguarded()
{
    if (blobAccess == nullptr)
        return false;
    if (samplePool.load() != nullptr)
    {
        // The adapters, stream server and pool of one content stay for the facade's life.
        errorText("Content is loaded already");
        return false;
    }
    // Built in local owners first: an exception part-way leaves the facade as it was.
    auto adapter = std::make_unique<BlobAccessAdapter>(blobAccess);
    std::unique_ptr<IContentManager> ownReader;
    IContentManager* reader = contentManager;
    if (reader == nullptr)
    {
        ownReader = std::make_unique<VEContentManager>();
        reader = ownReader.get();
    }
    reader->setBlobAccessAdapter(adapter.get());
    auto content = std::make_unique<ContentAdapter>(reader);
    auto serverOwner = std::make_unique<DiskStreamServer>(content.get());
    DiskStreamServer* server = serverOwner.get();
    auto pool = std::make_unique<SamplePool>(server);
    serverOwner.release(); // the pool owns its stream server
    pool->setSampleFactory(&new_Sample);
    std::unique_ptr<Module> built(deserialize(defaultInstrumentText, pool.get()));
    auto* defaultInstrument = dynamic_cast<Instrument*>(built.get());
    if (defaultInstrument == nullptr)
    {
        errorText("The default instrument could not be built");
        return false;
    }
    built.release();

    blobAdapter = adapter.release();
    if (ownReader)
        contentManager = ownReader.release();
    contentAdapter = content.release();
    streamServer = server;
    SamplePool* published = pool.release();
    defaultInstrument->setVoicePool(published->getVoicePool());
    instrument = defaultInstrument;
    instrument->setAudioRenderLock(renderLock);
    PreloadSharing_AttachInstance(contentAdapter);
    samplePool.store(published, std::memory_order_release);
    return true;
}

std::vector<std::string> VEPub::getInstrumentNames()
{
    if (contentAdapter == nullptr)
        return {};
    try
    {
        return contentAdapter->getInstrumentIdentifiers();
    }
    catch (const std::exception& e)
    {
        logFailure("Reading the instrument names", e.what());
    }
    return {};
}

bool VEPub::loadInstrument(const std::string& name)
{
    try
    {
        return loadInstrumentUnguarded(name);
    }
    catch (const std::exception& e)
    {
        logFailure("Loading the instrument", e.what());
    }
    catch (...)
    {
        logFailure("Loading the instrument", "unknown exception");
    }
    return false;
}

bool VEPub::loadInstrumentUnguarded(const std::string& name)
{
    SamplePool* pool = samplePool.load();
    if (contentAdapter == nullptr || pool == nullptr)
        return false;
    const std::string text = contentAdapter->getInstrumentState(name);
    if (text.empty())
    {
        logFailure("Loading the instrument", name.c_str());
        return false;
    }
    std::unique_ptr<Module> built(deserialize(text.c_str(), pool));
    auto* next = dynamic_cast<Instrument*>(built.get());
    if (next == nullptr)
    {
        logFailure("Reading the instrument text of", name.c_str());
        return false;
    }
    built.release();
    installInstrument(next);
    setupVeParams();
    return fillSampleHeaders();
}

void VEPub::installInstrument(Instrument* next)
{
    Instrument* previous = instrument;
    if (previous != nullptr)
    {
        previous->setScriptParameterChangeCallback(nullptr);
        if (auto* runtime = dynamic_cast<ScriptInterface*>(previous->getScriptInterface()))
            runtime->scriptParamListener = nullptr;
    }
    // The parameters point into the old instrument's first script.
    changeCallback->watched.store(nullptr);
    deleteParameters();
    firstScript = nullptr;
    scriptRows = nullptr;
    scriptValues = nullptr;
    polyphonyMeter = nullptr;
    if (SamplePool* pool = samplePool.load())
    {
        if (pool->getVoicePool() != nullptr)
            pool->getVoicePool()->freeAll();
        next->setVoicePool(pool->getVoicePool());
    }
    instrument = next;
    delete previous;
    // The voice pool still knows the old instrument's voice-group list; the new instrument
    // hands it its own when audio starts.
    if (SamplePool* pool = samplePool.load(); pool != nullptr && pool->getVoicePool() != nullptr)
        pool->getVoicePool()->setVoiceGroups(nullptr);
    instrument->setAudioRenderLock(renderLock);
    lastChangeCount = instrument->internalChangeCounter;
}

bool VEPub::fillSampleHeaders()
{
    SamplePool* pool = samplePool.load();
    missingSamples.clear();
    std::vector<BlobSampleIndex> index;
    if (!contentAdapter->getSampleIndex(index))
    {
        errorText("The content's sample index could not be read");
        return false;
    }
    // Each record's sample is held while the zones link to it, then let go: a sample that no
    // zone plays leaves the pool again.
    std::vector<std::unique_ptr<SampleRef>> held;
    held.reserve(index.size());
    for (size_t n = 0; n < index.size(); ++n)
    {
        const std::string sampleName = index[n].nameText();
        if (sampleName.empty())
            continue;
        held.push_back(std::make_unique<SampleRef>());
        Sample* sample = pool->get(sampleName.c_str(), *held.back());
        if (auto* streamed = dynamic_cast<StreamedSample*>(sample);
            streamed != nullptr &&
            !streamed->fillFromIndex(index[n], static_cast<int32_t>(n), contentAdapter))
        {
            const char* why = StreamedSample::recordProblem(index[n], contentAdapter);
            missingSamples.push_back(sampleName + ": " + (why != nullptr ? why : "refused"));
        }
    }
    forEachZone(*instrument,
                [this, pool](Zone& zone)
                {
                    if (zone.samplePath == nullptr || zone.samplePath[0] == '\0')
                        return;
                    pool->attachZone(zone);
                    const Sample* sample = zone.sampleRef.sample;
                    if (sample == nullptr || sample->state.load() != Sample::NotFound)
                        return;
                    const std::string name = sample->name != nullptr ? sample->name : zone.samplePath;
                    for (const std::string& line : missingSamples)
                        if (line.compare(0, name.size() + 1, name + ":") == 0)
                            return;
                    missingSamples.push_back(name + ": not found");
                });
    for (auto& reference : held)
        pool->release(*reference);
    return true;
}

std::vector<std::string> VEPub::getMissingSamples()
{
    std::vector<std::string> lines = missingSamples;
    if (instrument == nullptr)
        return lines;
    const Instrument::WriterGate gate(*instrument);
    // Damage in the blocks shows only when they are decoded; the loads mark the sample.
    std::vector<const StreamedSample*> damaged;
    forEachZone(*instrument,
                [&damaged](Zone& zone)
                {
                    const auto* sample = dynamic_cast<const StreamedSample*>(zone.sampleRef.sample);
                    if (sample != nullptr && sample->isDamaged() &&
                        std::find(damaged.begin(), damaged.end(), sample) == damaged.end())
                        damaged.push_back(sample);
                });
    for (const StreamedSample* sample : damaged)
        lines.push_back(std::string(sample->name != nullptr ? sample->name : "") +
                        ": lossless blocks that do not decode");
    return lines;
}

std::vector<std::string> VEPub::getUnreadableFiles()
{
    std::vector<std::string> files;
    if (instrument == nullptr)
        return files;
    const Instrument::WriterGate gate(*instrument);
    forEachZone(*instrument,
                [this, &files](Zone& zone)
                {
                    const auto* sample = dynamic_cast<const StreamedSample*>(zone.sampleRef.sample);
                    if (sample == nullptr || !sample->isUnreadable())
                        return;
                    std::string file;
                    if (!sample->isFileSample())
                        file = contentPath.empty() ? "the content" : contentPath;
                    else if (sample->name != nullptr)
                        file = sample->name[0] == '<' || sample->name[0] == '>' ? sample->name + 1
                                                                                : sample->name;
                    if (std::find(files.begin(), files.end(), file) == files.end())
                        files.push_back(file);
                });
    return files;
}

void VEPub::startStreamingSampleData(bool wait)
{
    SamplePool* pool = samplePool.load();
    if (pool == nullptr)
        return;
    pool->updatePreload();
    // Woken by the stream thread as soon as the regions are in: the first block can sound as
    // soon as its data can.
    if (wait && pool->getStreamServer() != nullptr)
        pool->getStreamServer()->waitUntilLoaded();
}

void VEPub::setCustomModuleFactory(CustomModuleFactory* factory)
{
    ModuleFactory::setCustomModuleFactory(factory);
}

// ---------------------------------------------------------------------------------------------
// Host parameters

void VEPub::deleteParameters()
{
    for (auto& entry : paramsByIndex)
        delete entry.second;
    paramsByIndex.clear();
    paramsByKey.clear();
}

void VEPub::setupVeParams()
{
    // Values left for the parameters of the instrument before belong to none of these.
    for (auto& word : inbox.changed)
        word.store(0, std::memory_order_relaxed);
    polyphonyMeter =
        static_cast<const int32_t*>(instrument->getParameterValues()[Instrument::RowVoices].data);
    const ModuleList& scripts = instrument->getScripts();
    if (scripts.size() == 0)
        return;
    auto* script = dynamic_cast<Script*>(scripts[0]);
    if (script == nullptr)
        return;
    firstScript = script;
    changeCallback->watched.store(script);
    instrument->setScriptParameterChangeCallback(changeCallback);
    if (auto* runtime = dynamic_cast<ScriptInterface*>(instrument->getScriptInterface()))
        runtime->scriptParamListener = changeCallback;

    scriptRows = script->getParameterList() + Script::FirstControlRow;
    scriptValues = script->getParameterValues() + Script::FirstControlRow;
    const Variable* controls = script->getUIControls();
    const int controlCount = script->controlCount();
    for (int i = 0; scriptRows[i].name != nullptr; ++i)
    {
        const UIControl* control =
            controls != nullptr && i < controlCount ? controls[i].control.get() : nullptr;
        const char* displayText = control != nullptr ? control->text.get() : nullptr;
        auto* parameter = new VEParameter(
            &scriptRows[i], &scriptValues[i],
            [this](VEParameter* p) { setParamInVE(p->getIndex(), p->getLastSetValue()); }, displayText);
        parameter->setIndex(i);
        int persistence = 0;
        const int f = control != nullptr ? control->setBy : 0;
        if ((f & 0x08) == 0 && (f & 0x20) != 0)
            persistence = 1;
        if ((f & 0x04) != 0)
            persistence |= 4;
        if ((f & 0x10) != 0)
            persistence |= 2;
        parameter->setPersistence(persistence);
        parameter->setAutomatable((persistence & 1) != 0);
        if (control != nullptr && control->midiController >= 1 && control->midiController <= 119)
            parameter->setDefaultCC(control->midiController);
        // Two rows whose names fold to one key: the first keeps the key, both keep their index.
        paramsByKey.emplace(parameter->getKey(), parameter);
        paramsByIndex[i] = parameter;
    }
}

std::vector<VEParameter*> VEPub::getParamsInCategory(const std::string& category) const
{
    std::vector<VEParameter*> found;
    for (const auto& entry : paramsByIndex)
        if (entry.second->getCategory() == category)
            found.push_back(entry.second);
    return found;
}

uint32_t VEPub::nextGeneration(int index) noexcept
{
    if (index >= OwedMidi::parameterCount)
        return 0;
    // 0 marks an empty inbox slot: the count skips it as it wraps.
    uint32_t g = generations.set[index].fetch_add(1, std::memory_order_relaxed) + 1;
    if (g == 0)
        g = generations.set[index].fetch_add(1, std::memory_order_relaxed) + 1;
    return g;
}

void VEPub::setParamInVE(int index, float x)
{
    if (firstScript == nullptr || scriptRows == nullptr || index < 0 || paramsByIndex.count(index) == 0)
        return;
    // Stamped now, as it is set: whichever way it goes in, a value set after it on any thread
    // wins over it.
    setParamInVE(index, x, nextGeneration(index));
}

void VEPub::setParamInVE(int index, float x, uint32_t generation)
{
    if (firstScript == nullptr || scriptRows == nullptr || index < 0 || paramsByIndex.count(index) == 0)
        return;
    // The script's controls are its program's variables, which a structural change (a new
    // source, a callback run on a writer's thread) rebuilds or runs: the value goes in only
    // under the render lock. The audio thread never waits for it: there the value goes the way
    // MIDI goes, straight in when the lock is free and nothing waits, else into the queue in its
    // order and place.
    if (audioThread.load(std::memory_order_relaxed) == std::this_thread::get_id())
    {
        Waiting& w = waiting;
        if (w.midi.empty() && !w.transport && enterAudio())
        {
            cutEffectsAt(blockPlace());
            applyParameter(index, x, generation);
            leaveAudio();
            return;
        }
        followAudioRun();
        w.midi.pushParameter(index, x, blockPlace(), generation);
        if (generation != 0)
            generations.queued[index] = generation;
        return;
    }
    // Any other thread (the editor, a host's other threads, a new audio thread before its first
    // render call) never waits either: it goes in as a guest when no one holds the lock, else the
    // value waits in the inbox for whoever gets the lock next.
    if (renderLock->tryLockGuest())
    {
        applyInbox();
        applyParameter(index, x, generation);
        renderLock->unlockGuest();
        return;
    }
    leaveInInbox(index, x, generation);
    // The holder may have let go before the value went in.
    if (renderLock->tryLockGuest())
    {
        applyInbox();
        renderLock->unlockGuest();
    }
}

void VEPub::leaveInInbox(int index, float x, uint32_t generation) noexcept
{
    if (index < 0 || index >= OwedMidi::parameterCount)
        return;
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const uint64_t mine = (static_cast<uint64_t>(generation) << 32) | bits;
    // Another thread may have put a later value in at the same moment: it stays.
    std::atomic<uint64_t>& slot = inbox.slots[index];
    uint64_t there = slot.load(std::memory_order_relaxed);
    while ((there == 0 || later(generation, static_cast<uint32_t>(there >> 32))) &&
           !slot.compare_exchange_weak(there, mine, std::memory_order_release, std::memory_order_relaxed))
    {
    }
    inbox.changed[index / 32].fetch_or(1u << (index % 32), std::memory_order_release);
}

void VEPub::applyInbox()
{
    for (int w = 0; w < Inbox::words; ++w)
    {
        if (inbox.changed[w].load(std::memory_order_relaxed) == 0)
            continue;
        uint32_t bits = inbox.changed[w].exchange(0, std::memory_order_acquire);
        for (int b = 0; bits != 0; ++b, bits >>= 1)
        {
            if ((bits & 1u) == 0)
                continue;
            // Taken already with the bit of a value set beside it: nothing is left.
            const uint64_t slot = inbox.slots[w * 32 + b].exchange(0, std::memory_order_acq_rel);
            if (slot == 0)
                continue;
            const uint32_t valueBits = static_cast<uint32_t>(slot);
            float x = 0.0f;
            std::memcpy(&x, &valueBits, sizeof x);
            applyParameter(w * 32 + b, x, static_cast<uint32_t>(slot >> 32));
        }
    }
}

void VEPub::applyParameter(int index, float x, uint32_t generation)
{
    if (firstScript == nullptr || scriptRows == nullptr || index < 0 || paramsByIndex.count(index) == 0)
        return;
    const bool counted = generation != 0 && index < OwedMidi::parameterCount;
    if (counted && !later(generation, generations.applied[index].load(std::memory_order_relaxed)))
        return;
    setScriptRow(index, x);
    // Told after the row holds the value: a reader that sees every value in reads this one back.
    if (counted)
        generations.applied[index].store(generation, std::memory_order_release);
}

bool VEPub::valuesSettled(int index) const noexcept
{
    if (index < 0 || index >= OwedMidi::parameterCount)
        return true;
    return generations.applied[index].load(std::memory_order_acquire) ==
           generations.set[index].load(std::memory_order_acquire);
}

void VEPub::setScriptRow(int index, float x)
{
    const Param& row = scriptRows[index];
    const int r = index + Script::FirstControlRow;
    switch (row.type)
    {
    case Param::Normalised:
    {
        double v = x;
        ParamValue value{&v, 0};
        firstScript->setParameter(r, value);
        break;
    }
    case Param::Real:
    {
        double v = row.minimum + (row.maximum - row.minimum) * static_cast<double>(x);
        ParamValue value{&v, 0};
        firstScript->setParameter(r, value);
        break;
    }
    case Param::Int:
    {
        int32_t v = static_cast<int32_t>(row.minimum) +
                    static_cast<int32_t>((row.maximum - row.minimum) * static_cast<double>(x) + 0.5);
        ParamValue value{&v, 0};
        firstScript->setParameter(r, value);
        break;
    }
    default:
        break;
    }
}

bool VEPub::internalParamChangeOccurred()
{
    if (instrument == nullptr)
        return false;
    const int32_t now =
        std::atomic_ref<int32_t>(instrument->internalChangeCounter).load(std::memory_order_relaxed);
    if (now == lastChangeCount)
        return false;
    lastChangeCount = now;
    return true;
}

void VEPub::setParameterChangeListener(ParameterChangeListener* listener)
{
    changeCallback->listener.store(listener, std::memory_order_release);
}

bool VEPub::setMidiCCAssignment(int controller, const char* path)
{
    if (instrument == nullptr)
        return false;
    const Instrument::WriterGate gate(*instrument);
    int row = -1;
    Module* module = path != nullptr ? instrument->find(path, row) : nullptr;
    return instrument->setMidiCCAssignment(controller, module, row);
}

const char* VEPub::getMidiCCAssignment(int controller)
{
    if (instrument == nullptr || controller < 1 || controller > 119)
        return nullptr;
    const Instrument::WriterGate gate(*instrument);
    const Instrument::ControllerBinding& binding = instrument->getMidiCCAssignment(controller);
    if (binding.module == nullptr)
        return nullptr;
    char* text = new char[128];
    if (!instrument->find(text, 128, binding.module, binding.row, -1))
    {
        delete[] text;
        return nullptr;
    }
    text[127] = '\0';
    return storeReturnedStringValue(text);
}

int VEPub::getMidiCCAssignment(const char* path)
{
    if (instrument == nullptr || path == nullptr)
        return 0;
    const Instrument::WriterGate gate(*instrument);
    int row = -1;
    Module* module = instrument->find(path, row);
    if (module == nullptr || row < 0)
        return 0;
    for (int c = 1; c <= 119; ++c)
    {
        const Instrument::ControllerBinding& binding = instrument->getMidiCCAssignment(c);
        if (binding.module == module && binding.row == row)
            return c;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Prepare

void VEPub::setSampleRate(float rate)
{
    if (!(rate > 0.0f))
    {
        // A rate of 0 (or NaN) would make every time and pitch derived from it infinite.
        errorText("Sample rate must be positive");
        return;
    }
    context->sampleRate = rate;
    context->invSampleRate = 1.0f / rate;
    context->setTempo(context->tempo);
}

void VEPub::deleteOutputBuses()
{
    if (context == nullptr || context->outputBuses == nullptr)
        return;
    for (int j = 0; j < context->numOutputBuses; ++j)
        delete context->outputBuses[j];
    delete[] context->outputBuses;
    context->outputBuses = nullptr;
    context->numOutputBuses = 0;
}

void VEPub::setAudioOutputBuffers(float** channels, const int* counts)
{
    deleteOutputBuses();
    if (counts == nullptr)
        return;
    int n = 0;
    while (counts[n] > 0)
        ++n;
    if (n == 0 || channels == nullptr)
        return;
    context->outputBuses = new Bus*[n];
    context->numOutputBuses = n;
    int first = 0;
    for (int j = 0; j < n; ++j)
    {
        context->outputBuses[j] = new Bus(channels + first, counts[j], config::renderBlockSize);
        first += counts[j];
    }
}

void VEPub::startAudio()
{
    // A render call of the last run may still be under way (a host that prepares again from
    // another thread), and a writer may be changing the tree: what follows happens with the
    // writer gate and the render lock held, and what waited for the lock on the audio thread is
    // dropped with the run it belongs to.
    std::optional<Instrument::WriterGate> gate;
    if (instrument != nullptr)
        gate.emplace(*instrument);
    const WriterLock held(*renderLock);
    audioRun.fetch_add(1, std::memory_order_release);
    // The voices of the last run end, then the clocks, every random stream and the instrument's
    // note positions start again where a new engine's start (before the elements draw their
    // first values in initAudio), so a song rendered after another prepare repeats the first
    // render.
    if (instrument != nullptr)
        instrument->restart();
    context->restart();
    if (instrument != nullptr)
        instrument->initAudio(context);
}

int VEPub::getMinBlockSize() const
{
    return instrument != nullptr && instrument->needsFixedBlocks ? context->renderBlockSize : 0;
}

int VEPub::getMaxBlockSize() const
{
    return context->renderBlockSize;
}

bool VEPub::setRenderBlockSize(int size)
{
    if (size != 64 && size != 32)
        return false;
    context->renderBlockSize = size;
    return true;
}

KeyboardState* VEPub::getKeyboardState()
{
    return instrument != nullptr ? &instrument->keyboard : nullptr;
}

void VEPub::setFineTune(double tune)
{
    if (instrument != nullptr)
        instrument->setMasterTune(tune);
}

void VEPub::setPitchBendRange(int semitones)
{
    if (instrument != nullptr)
        instrument->setInt(Instrument::RowPitchBendRange, semitones);
}

void VEPub::setMaxPolyphony(int voices)
{
    if (instrument == nullptr || instrument->getVoiceGroups().size() == 0)
        return;
    instrument->getVoiceGroups()[0]->setInt(VoiceGroup::RowMaxVoices, voices);
}

void VEPub::setStreambufferSizeSeconds(double seconds)
{
    if (SamplePool* pool = samplePool.load())
        pool->setDouble(SamplePool::RowPreload, std::max(seconds, 0.05));
}

void VEPub::setTempo(double tempo)
{
    context->setTempo(tempo);
}

// ---------------------------------------------------------------------------------------------
// Audio thread

void VEPub::noteAudioThread() noexcept
{
    const std::thread::id me = std::this_thread::get_id();
    if (audioThread.load(std::memory_order_relaxed) != me)
        audioThread.store(me, std::memory_order_relaxed);
}

void VEPub::setOfflineRenderingMode(bool offlineMode)
{
    noteAudioThread();
    if (streamServer != nullptr)
        streamServer->offlineRendering(offlineMode);
    offline = offlineMode;
}

void VEPub::followAudioRun() noexcept
{
    Waiting& w = waiting;
    const uint32_t run = audioRun.load(std::memory_order_acquire);
    if (run == w.run)
        return;
    // Audio started again: what waited belongs to the run before, whose voices are gone. What
    // comes after the start waits for the new run.
    w.run = run;
    // A host value is no event of the run: one that waited stays the parameter's latest, left in
    // the inbox for the next holder of the lock (its generation keeps it from going in after a
    // value set since).
    PendingMidi& queue = w.midi;
    for (; queue.size() > 0; queue.pop())
    {
        const PendingMidi::Message& m = queue.front();
        if (m.status == 0)
            leaveInInbox(m.parameter, m.value, m.stamp);
    }
    queue.deliverOwed([](int, int, int) {},
                      [this](int index, float value) { leaveInInbox(index, value, generations.queued[index]); });
    queue.clear();
    w.frames = 0;
    w.beats = w.beatsAfterTransport = 0.0;
    w.transport = w.stopped = false;
    w.midiBeforeTransport = 0;
}

bool VEPub::enterAudio() noexcept
{
    // Offline the audio thread may wait, as it waits for the disk streamer: a bounce renders
    // every block, whatever the writers do beside it. Live, a block that finds a writer renders
    // nothing, and so does one whose own thread keeps the lock from a change (it would wait for
    // itself).
    if (offline && (instrument == nullptr || !instrument->renderLockHeldHere()))
        renderLock->lockAudio();
    else if (!renderLock->tryLock())
        return false;
    followAudioRun();
    applyInbox();
    Waiting& w = waiting;
    if (staleEffectInputs && instrument != nullptr)
    {
        instrument->clearEffectInputs();
        staleEffectInputs = false;
    }
    if (w.frames != 0)
    {
        context->sampleClock += w.frames;
        context->beatPosition += w.beats;
        w.frames = 0;
        w.beats = 0.0;
    }
    if (w.transport)
    {
        // The messages that came before the transport keep their places in the block, after the
        // transport of the block they are played in, unless it stops: then they go first, so
        // that the stop ends their notes.
        if (w.stopped || (context->playing && !w.latest.playing))
            deliverFirst(w.midiBeforeTransport);
        w.midiBeforeTransport = 0;
        w.transport = false;
        // A stop and a start again while the lock was held: the stop's notes end all the same.
        if (w.stopped && w.latest.playing && context->playing && instrument != nullptr)
            instrument->midi(MIDI{0xB0, 123, 0}, 0.0f);
        w.stopped = false;
        applyTransport(w.latest);
        context->beatPosition += w.beatsAfterTransport;
        w.beatsAfterTransport = 0.0;
    }
    return true;
}

int32_t VEPub::blockPlace() const noexcept
{
    // After the block's last span the next message belongs to the next block's start.
    return waiting.position < context->renderBlockSize ? waiting.position : 0;
}

void VEPub::deliver(int status, int data1, int data2, float transpose)
{
    instrument->midi(MIDI{status, data1, data2}, transpose);
}

void VEPub::cutEffectsAt(int frame)
{
    if (frame > 0 && instrument != nullptr)
        instrument->cutEffects(frame);
}

void VEPub::deliver(const PendingMidi::Message& m)
{
    if (changesValues(m.status))
        cutEffectsAt(waiting.deliveryFrame);
    if (m.status == 0)
        applyParameter(m.parameter, m.value, m.stamp);
    else
        deliver(m.status, m.data1, m.data2, m.transpose);
}

void VEPub::deliverOwed()
{
    waiting.midi.deliverOwed(
        [this](int status, int data1, int data2)
        {
            if (changesValues(status))
                cutEffectsAt(waiting.deliveryFrame);
            deliver(status, data1, data2, 0.0f);
        },
        [this](int index, float value)
        {
            cutEffectsAt(waiting.deliveryFrame);
            applyParameter(index, value, generations.queued[index]);
        });
}

void VEPub::deliverFirst(int messages)
{
    PendingMidi& queue = waiting.midi;
    waiting.deliveryFrame = 0;
    for (int i = 0; i < messages && queue.size() > 0; ++i)
    {
        const PendingMidi::Message m = queue.front();
        queue.pop();
        deliver(m);
    }
    deliverOwed();
}

void VEPub::deliverDue(int offset)
{
    PendingMidi& queue = waiting.midi;
    waiting.deliveryFrame = offset;
    while (queue.size() > 0 && queue.front().offset <= offset)
    {
        const PendingMidi::Message m = queue.front();
        queue.pop();
        deliver(m);
    }
    deliverOwed();
}

void VEPub::applyTransport(const TransportInfo& t)
{
    const int32_t syncBefore = context->syncCounter;
    bool changed = false;
    if (t.tempo != context->tempo)
    {
        context->setTempo(t.tempo);
        changed = true;
    }
    if (t.numerator != context->timeSigNumerator || t.denominator != context->timeSigDenominator)
    {
        context->timeSigNumerator = t.numerator;
        context->timeSigDenominator = t.denominator;
        changed = true;
    }
    if (t.barStart != context->barStart)
    {
        context->barStart = t.barStart;
        changed = true;
    }
    if (t.playing != context->playing)
    {
        context->playing = t.playing;
        changed = true;
        if (!t.playing && instrument != nullptr)
            instrument->midi(MIDI{0xB0, 123, 0}, 0.0f);
    }
    if (context->playing)
        context->beatPosition = t.songPosition;
    if (changed)
    {
        // One step per call, however many of the fields changed (setTempo counts its own).
        context->syncCounter = syncBefore + 1;
        // The instrument sees the new state at once, as an empty span.
        if (instrument != nullptr && context->numOutputBuses >= 1 && context->outputBuses != nullptr)
        {
            context->outputBuses[0]->activeMask = 0;
            if (offline && streamServer != nullptr)
                streamServer->waiting();
            instrument->renderVoices(0, 0);
        }
    }
}

void VEPub::syncToHostTransport(const TransportInfo& t)
{
    noteAudioThread();
    if (!(t.tempo > 0.0) || static_cast<int64_t>(t.numerator) * t.denominator < 1)
        return;
    Waiting& w = waiting;
    if (w.midi.empty() && !w.transport && enterAudio())
    {
        applyTransport(t);
        leaveAudio();
        return;
    }
    // Behind the messages that wait: it comes after them.
    followAudioRun();
    if (w.transport)
    {
        w.stopped = w.stopped || !w.latest.playing;
        w.beats += w.beatsAfterTransport;
        w.beatsAfterTransport = 0.0;
    }
    w.transport = true;
    w.latest = t;
    w.midiBeforeTransport = w.midi.size();
    // With the lock free it applies now, the messages before it staying in their places.
    if (enterAudio())
        leaveAudio();
}

void VEPub::receiveMidi(const uint8_t bytes[3], float transpose)
{
    receiveMidi(bytes[0], bytes[1], bytes[2], transpose);
}

void VEPub::receiveMidi(int status, int data1, int data2, float transpose)
{
    noteAudioThread();
    // A status byte has its top bit set; 0 marks a parameter change in the waiting queue.
    if (instrument == nullptr || (status & 0x80) == 0)
        return;
    Waiting& w = waiting;
    if (w.midi.empty() && !w.transport && enterAudio())
    {
        if (changesValues(status))
            cutEffectsAt(blockPlace());
        deliver(status, data1, data2, transpose);
        leaveAudio();
        return;
    }
    followAudioRun();
    w.midi.push(status, data1, data2, transpose, blockPlace());
}

void VEPub::renderVoicesHeld(int offset, int frames)
{
    // Messages that waited start at their place in the block, or where this span starts when
    // that has passed; the span is cut there.
    const int end = offset + frames;
    int at = offset;
    for (;;)
    {
        deliverDue(at);
        const PendingMidi& queue = waiting.midi;
        const int next = queue.size() > 0 ? std::min(static_cast<int>(queue.front().offset), end) : end;
        instrument->renderVoices(at, next - at);
        at = next;
        if (at >= end)
            break;
    }
}

void VEPub::renderVoices(int offset, int count)
{
    noteAudioThread();
    if (context->numOutputBuses < 1 || context->outputBuses == nullptr)
        return; // nothing to render into
    if (offset == 0)
    {
        context->outputBuses[0]->activeMask = 0;
        if (offline && streamServer != nullptr)
            streamServer->waiting();
    }
    // A span never reaches past the engine block the buses were sized for.
    const int frames = std::min(count, context->renderBlockSize - offset);
    // An empty span still lets the instrument see a new transport state at once.
    if (instrument == nullptr || offset < 0 || frames < 0)
        return;
    if (enterAudio())
    {
        renderVoicesHeld(offset, frames);
        waiting.spanRendered = true;
        leaveAudio();
    }
    waiting.position = offset + frames;
}

void VEPub::renderEffects(int count)
{
    if (count <= 0)
        return;
    Waiting& w = waiting;
    if (instrument != nullptr && context->numOutputBuses > 0 && enterAudio())
    {
        instrument->renderEffects(std::min(count, context->renderBlockSize));
        // The engine block is complete: its spans all saw the clock and song position of its
        // first frame, and the next block starts where this one ended.
        context->sampleClock += count;
        context->beatPosition += count * context->beatsPerSample;
        // A message whose place this block's spans passed by without reaching it (the host
        // cut the block otherwise than the one it came in) starts the next block.
        if (w.spanRendered)
            deliverFirst(w.midi.size());
        leaveAudio();
    }
    else
    {
        staleEffectInputs = true;
        // Counted here, added at the next call that gets the lock: a writer reads the clock.
        followAudioRun();
        w.frames += count;
        (w.transport ? w.beatsAfterTransport : w.beats) += count * context->beatsPerSample;
    }
    w.position = 0;
    w.spanRendered = false;
}

bool VEPub::audioInput(const float* const* in, int channels, int frames, int bus)
{
    // The target is one of the instrument's buses, which a structural change may replace: the
    // input of a block whose render a writer keeps out is let go with it.
    if (instrument == nullptr || in == nullptr || !enterAudio())
        return false;
    float gain = 1.0f;
    Bus* target = instrument->getBus(~bus, gain);
    if (target == nullptr)
    {
        leaveAudio();
        return false;
    }
    const int n = std::min(channels, static_cast<int>(target->numChannels));
    frames = std::min(frames, context->renderBlockSize);
    for (int c = 0; c < n; ++c)
    {
        if (in[c] == nullptr)
            continue;
        const uint32_t bit = 1u << c;
        if ((target->activeMask & bit) == 0)
            VectorMath::copy(target->channels[c], in[c], frames, 1.0f, 0.0f);
        else
            VectorMath::mix(target->channels[c], in[c], frames, 1.0f, 0.0f);
        target->activeMask |= bit;
    }
    leaveAudio();
    return true;
}

uint32_t VEPub::getActiveOutputs() const
{
    uint32_t bits = 0;
    for (int j = 0; j < context->numOutputBuses && j < 32; ++j)
        if (context->outputBuses[j]->activeMask != 0)
            bits |= 1u << j;
    return bits;
}

// ---------------------------------------------------------------------------------------------
// Status

bool VEPub::getLoadingStatus() const
{
    SamplePool* pool = samplePool.load();
    return pool != nullptr && pool->loading();
}

int VEPub::getCurrentPolyphony() const
{
    return polyphonyMeter != nullptr ? std::atomic_ref<int32_t>(*const_cast<int32_t*>(polyphonyMeter)).load()
                                     : 0;
}

float VEPub::getWaveformOverview(uint8_t* out, int size, int key, float start, float end, float gain)
{
    if (instrument == nullptr || out == nullptr || size < 1 || !(start < end))
        return 0.0f;
    const Instrument::WriterGate gate(*instrument);
    const Zone* zone = instrument->findZone(key);
    const Sample* sample = zone != nullptr ? zone->sampleRef.sample : nullptr;
    if (sample == nullptr || sample->frames <= 0)
        return 0.0f;
    const int first = static_cast<int>(start * static_cast<float>(sample->frames) + 0.5f);
    const int last = static_cast<int>(end * static_cast<float>(sample->frames) + 0.5f);
    // A span outside the sample (start or end beyond 0..1) draws nothing rather than reading
    // beyond the buffer.
    if (first < 0 || last > sample->frames || last - first < size)
        return 0.0f;
    StreamBuffer* buffer = sample->firstRegion();
    if (buffer == nullptr)
        return 0.0f;
    // Held while it is read, so the stream server does not free it meanwhile.
    buffer->readers.fetch_add(1);
    float result = 0.0f;
    if (buffer->isLoaded() && buffer->data != nullptr && first >= buffer->startFrame &&
        last <= buffer->endFrame)
    {
        // Lossless samples are decoded into float buffers.
        const int format = buffer->isFloat ? 32 : sample->format;
        const int64_t valueBytes = (format < 0 ? -format : format) / 8;
        const int64_t offset =
            static_cast<int64_t>(first - buffer->startFrame) * sample->channels * valueBytes;
        const std::vector<uint8_t> drawn = Overview::calculate(
            buffer->data.get() + offset, (last - first) * sample->channels, format, size, gain);
        if (!drawn.empty())
        {
            std::copy(drawn.begin(), drawn.end(), out);
            result = end;
        }
    }
    buffer->readers.fetch_sub(1);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Paths

char* VEPub::storeReturnedStringValue(char* text)
{
    if (text != returnedText)
        delete[] returnedText;
    returnedText = text;
    return text;
}

bool VEPub::getValueAtPath(const char* path, ValueAtPath& v)
{
    if (instrument == nullptr)
        return false;
    const Instrument::WriterGate gate(*instrument);
    v.count = 1;
    int row = 0, type = 0, elementIndex = 0, elementCount = 0, rowElementCount = 0;
    Module* module = path != nullptr
                         ? instrument->find(path, row, type, elementIndex, elementCount, rowElementCount)
                         : nullptr;
    if (module != nullptr && row >= 0 && elementIndex < elementCount)
    {
        ParamValue& slot = module->getParameterValues()[row];
        int element = elementIndex;
        if (element < 0)
        {
            v.count = elementCount;
            element = 0;
        }
        switch (type)
        {
        case Param::Int:
            v.type = ValueAtPath::Integer;
            v.value = static_cast<const int32_t*>(slot.data) + element;
            return slot.data != nullptr;
        case Param::Text:
            v.type = ValueAtPath::Text;
            v.value = static_cast<const char* const*>(slot.data) + element;
            return slot.data != nullptr;
        case Param::ModuleRow:
        {
            // A module row publishes its children as an array of module pointers.
            const auto* children = static_cast<Module* const*>(slot.data);
            const Module* child = children != nullptr && element < slot.count ? children[element] : nullptr;
            if (child == nullptr)
                return false;
            int length = 0;
            v.type = ValueAtPath::ModuleText;
            v.value = storeReturnedStringValue(serialize(child, length, true));
            return v.value != nullptr;
        }
        default:
            v.type = type == Param::Normalised ? ValueAtPath::Normalised : ValueAtPath::Real;
            v.value = static_cast<const double*>(slot.data) + element;
            return slot.data != nullptr;
        }
    }
    if (path == nullptr || path[0] == '\0' || std::strcmp(path, "/") == 0)
    {
        int length = 0;
        v.type = ValueAtPath::ModuleText;
        v.value = storeReturnedStringValue(serialize(instrument, length, true));
        return v.value != nullptr;
    }
    // As the instrument's own getter reports it: the reason, then the path.
    debugText("Path not found");
    debugText(path);
    return false;
}

bool VEPub::setValueAtPath(const char* path, const ValueAtPath& v)
{
    if (instrument == nullptr || path == nullptr)
        return false;
    const int index = v.count < 2 ? 0 : -v.count;
    switch (v.type)
    {
    case ValueAtPath::Normalised:
    case ValueAtPath::Real:
    case ValueAtPath::Integer:
        return instrument->set(path, v.type, ParamValue{const_cast<void*>(v.value), index}, false);
    case ValueAtPath::Text:
    case ValueAtPath::ModuleText:
        return instrument->set(path, Param::Text, ParamValue{const_cast<const void**>(&v.value), index},
                               false);
    default:
        return false;
    }
}

const char* VEPub::findModulePath(const char* listPath, const char* name)
{
    if (instrument == nullptr || listPath == nullptr || name == nullptr)
        return nullptr;
    const Instrument::WriterGate gate(*instrument);
    int row = 0, type = 0, elementIndex = 0, elementCount = 0, rowElementCount = 0;
    Module* module = instrument->find(listPath, row, type, elementIndex, elementCount, rowElementCount);
    if (module == nullptr || row < 0 || type != Param::ModuleRow || !module->getParameterList()[row].isList())
        return nullptr;
    const ParamValue& slot = module->getParameterValues()[row];
    const auto* children = static_cast<Module* const*>(slot.data);
    if (children == nullptr || slot.count < 1 || children[0] == nullptr)
        return nullptr;
    const int nameRow = Param::find(children[0]->getParameterList(), "Name", 999);
    if (nameRow < 0)
        return nullptr;
    for (int i = 0; i < slot.count; ++i)
    {
        const Module* child = children[i];
        const char* childName =
            child != nullptr && child->rowCount() > nameRow ? child->getText(nameRow) : nullptr;
        if (childName != nullptr && std::strcmp(childName, name) == 0)
        {
            const size_t bytes = std::strlen(listPath) + 16;
            char* text = new char[bytes];
            std::snprintf(text, bytes, "%s/%d", listPath, i);
            return storeReturnedStringValue(text);
        }
    }
    return nullptr;
}
} // namespace VombrixEngine
