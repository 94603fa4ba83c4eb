#include "FacadeRig.h"
#include "VEContentManager.h"
#include "audio/Context.h"
#include "audio/Instrument.h"
#include "audio/Overview.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "audio/Zone.h"
#include "platform/multi/IContentManager.h"
#include "state/Param.h"
#include "support/AllocationCounter.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

using facade::FacadeRig;
using VombrixEngine::VEParameter;
using VombrixEngine::VEPub;

namespace
{
VEParameter* byKey(VEPub& pub, const std::string& key)
{
    const auto& all = pub.getParamsByKey();
    const auto found = all.find(key);
    return found != all.end() ? found->second : nullptr;
}

int intAt(VEPub& pub, const char* path)
{
    VEPub::ValueAtPath v;
    if (!pub.getValueAtPath(path, v) || v.type != VEPub::ValueAtPath::Integer)
        return -9999;
    return *static_cast<const int32_t*>(v.value);
}

// A content reader whose instrument text cannot be had without an exception.
class ThrowingReader : public VombrixEngine::IContentManager
{
public:
    void setBlobAccessAdapter(VombrixEngine::BlobAccessAdapter* adapter) override
    {
        inner.setBlobAccessAdapter(adapter);
    }
    int getNumSamples() override { return inner.getNumSamples(); }
    std::string getContentSetUUID() override { return inner.getContentSetUUID(); }
    std::vector<std::string> getInstrumentIdentifiers() override { return inner.getInstrumentIdentifiers(); }
    std::string getInstrumentState(const std::string&) override { throw std::runtime_error("disk vanished"); }
    bool getSampleIndex(std::vector<VombrixEngine::BlobSampleIndex>& index) override
    {
        return inner.getSampleIndex(index);
    }
    bool readBlob(void* destination, uint64_t offset, uint32_t size) override
    {
        return inner.readBlob(destination, offset, size);
    }
    VombrixEngine::VEContentManager inner;
};

class RecordingListener : public VEPub::ParameterChangeListener
{
public:
    void parameterChanged(VEParameter* parameter) override { keys.push_back(parameter->getKey()); }
    std::vector<std::string> keys;
};
} // namespace

TEST(VEPub, WithoutContentNothingLoadsAndRenderingIsSafe)
{
    LogCapture log;
    VEPub pub;
    EXPECT_FALSE(pub.loadContent());
    EXPECT_TRUE(pub.getInstrumentNames().empty());
    EXPECT_FALSE(pub.loadInstrument("Facade Kit"));
    EXPECT_TRUE(pub.getParamsByIndex().empty());
    // No instrument and no output bus: the audio calls return without touching either.
    pub.renderVoices(0, 64);
    pub.renderEffects(64);
    pub.receiveMidi(0x90, 60, 100, 0.0f);
    EXPECT_FALSE(pub.initialiseFromBlobFile("/nonexistent/dir/content.vmbx"));
    EXPECT_TRUE(pub.getInstrumentNames().empty());
}

TEST(VEPub, ContentThatListsNoInstrumentKeepsTheSilentDefault)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {{"no instrument", facade::kitContent(false)},
                          {"not a content file", "garbage bytes here"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture log;
        FacadeRig rig(c.bytes);
        EXPECT_TRUE(rig.loaded);
        EXPECT_TRUE(rig.pub.getInstrumentNames().empty());
        EXPECT_FALSE(rig.pub.loadInstrument("Facade Kit"));
        ASSERT_NE(rig.pub.getInstrument(), nullptr);
        EXPECT_TRUE(rig.pub.getParamsByIndex().empty());
        rig.note(60);
        for (int b = 0; b < 8; ++b)
            rig.renderBlock();
        EXPECT_EQ(rig.firstSound(), -1);
    }
}

TEST(VEPub, HostParametersComeFromTheFirstScriptOnly)
{
    FacadeRig rig;
    ASSERT_TRUE(rig.instrumentLoaded);
    const auto& params = rig.pub.getParamsByIndex();
    ASSERT_EQ(params.size(), 5u);
    struct Expected
    {
        int index;
        const char* key;
        const char* name;
        const char* unit;
        int persistence;
        int defaultCC;
        int resolution;
    };
    const Expected expected[] = {
        {0, "reverb_mix", "Drum Volume", "%", 7, -1, 0},
        {1, "mode", "Mode", "", 7, -1, 3},
        {2, "trigger", "Trigger", "", 7, -1, 1},
        {3, "hold", "Hold", "", 0, 64, 2},
        {4, "muted", "Muted", "", 3, -1, 2},
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.key);
        ASSERT_EQ(params.count(e.index), 1u);
        VEParameter* p = params.at(e.index);
        EXPECT_EQ(p, byKey(rig.pub, e.key));
        EXPECT_EQ(p->getIndex(), e.index);
        EXPECT_EQ(p->getName(), e.name);
        EXPECT_EQ(p->getUnit(), e.unit);
        EXPECT_EQ(p->getPersistence(), e.persistence);
        EXPECT_EQ(p->isAutomatable(), (e.persistence & 1) != 0);
        EXPECT_EQ(p->getDefaultCC(), e.defaultCC);
        EXPECT_EQ(p->getResolution(), e.resolution);
    }
    EXPECT_EQ(byKey(rig.pub, "second"), nullptr);
    EXPECT_EQ(params.at(1)->getStepNames(), (std::vector<std::string>{"Soft", "Mid", "Hard"}));
    // A button's range is empty; its value is still a number.
    EXPECT_EQ(params.at(2)->getValue(), 0.0f);
}

TEST(VEPub, HostValuesReachTheScriptByTheRowLaw)
{
    FacadeRig rig;
    ASSERT_TRUE(rig.instrumentLoaded);
    struct Case
    {
        float x;
        int mode;
    };
    const Case cases[] = {{0.0f, 1}, {0.5f, 2}, {0.74f, 2}, {0.76f, 3}, {1.0f, 3}};
    for (const Case& c : cases)
    {
        rig.pub.setParamInVE(1, c.x);
        EXPECT_EQ(intAt(rig.pub, "Scripts/0/Mode"), c.mode) << c.x;
    }
    VEParameter* knob = byKey(rig.pub, "reverb_mix");
    knob->setValue(0.25f);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.25f);
    // Indexes without a parameter are ignored.
    rig.pub.setParamInVE(99, 0.5f);
    rig.pub.setParamInVE(-1, 0.5f);
}

TEST(VEPub, EngineChangesReachTheHostOncePerChange)
{
    FacadeRig rig;
    ASSERT_TRUE(rig.instrumentLoaded);
    RecordingListener listener;
    rig.pub.setParameterChangeListener(&listener);
    rig.renderBlock();
    rig.pub.internalParamChangeOccurred();
    EXPECT_FALSE(rig.pub.internalParamChangeOccurred());
    // The host moves Mode; its ui_control callback, run in the next block, moves Muted.
    byKey(rig.pub, "mode")->setValue(1.0f);
    rig.renderBlock();
    EXPECT_TRUE(rig.pub.internalParamChangeOccurred());
    EXPECT_FALSE(rig.pub.internalParamChangeOccurred());
    EXPECT_EQ(intAt(rig.pub, "Scripts/0/Muted"), 1);
    EXPECT_NE(std::find(listener.keys.begin(), listener.keys.end(), "muted"), listener.keys.end());
    rig.pub.setParameterChangeListener(nullptr);
}

TEST(VEPub, HostTransport)
{
    FacadeRig rig;
    Context& context = *rig.pub.getContext();
    Instrument& instrument = *rig.pub.getInstrument();
    VEPub::TransportInfo t;
    t.tempo = 0.0;
    t.playing = true;
    const int sync0 = context.syncCounter;
    rig.pub.syncToHostTransport(t);
    EXPECT_FALSE(context.playing) << "a record with tempo 0 is ignored whole";
    t.tempo = 100.0;
    t.numerator = 0;
    rig.pub.syncToHostTransport(t);
    EXPECT_FALSE(context.playing);
    EXPECT_EQ(context.syncCounter, sync0);

    t.numerator = 3;
    t.denominator = 4;
    t.songPosition = 8.0;
    rig.pub.syncToHostTransport(t);
    EXPECT_TRUE(context.playing);
    EXPECT_EQ(context.syncCounter, sync0 + 1) << "several changes count once";
    EXPECT_DOUBLE_EQ(context.tempo, 100.0);
    EXPECT_EQ(context.timeSigNumerator, 3);
    EXPECT_DOUBLE_EQ(context.beatPosition, 8.0);
    t.songPosition = 9.0;
    rig.pub.syncToHostTransport(t);
    EXPECT_EQ(context.syncCounter, sync0 + 1) << "the position alone is no change";
    EXPECT_DOUBLE_EQ(context.beatPosition, 9.0);

    // Stopping sends all notes off once; the position is no longer copied.
    const int midi0 = instrument.changeCounter;
    t.playing = false;
    t.songPosition = 20.0;
    rig.pub.syncToHostTransport(t);
    rig.pub.syncToHostTransport(t);
    EXPECT_EQ(instrument.changeCounter, midi0 + 1);
    EXPECT_DOUBLE_EQ(context.beatPosition, 9.0);
    EXPECT_EQ(context.syncCounter, sync0 + 2);
}

TEST(VEPub, OutputBusesAndBlockSizes)
{
    VEPub pub;
    Context& context = *pub.getContext();
    float a[64], b[64], c[64], d[64];
    float* channels[] = {a, b, c, d};
    const int two[] = {2, 2, 0};
    pub.setAudioOutputBuffers(channels, two);
    ASSERT_EQ(context.numOutputBuses, 2);
    EXPECT_EQ(context.outputBuses[0]->channels, channels);
    EXPECT_EQ(context.outputBuses[1]->channels, channels + 2);
    EXPECT_EQ(context.outputBuses[1]->numChannels, 2);
    const int none[] = {0};
    pub.setAudioOutputBuffers(channels, none);
    EXPECT_EQ(context.numOutputBuses, 0);

    EXPECT_FALSE(pub.setRenderBlockSize(48));
    EXPECT_EQ(pub.getMaxBlockSize(), 64);
    EXPECT_TRUE(pub.setRenderBlockSize(32));
    EXPECT_EQ(pub.getMaxBlockSize(), 32);
    EXPECT_EQ(pub.getMinBlockSize(), 0);
}

TEST(VEPub, AnEmptySpanClearsTheFirstBusActivity)
{
    FacadeRig rig;
    Context& context = *rig.pub.getContext();
    context.outputBuses[0]->activeMask = 3;
    rig.pub.renderVoices(0, 0);
    EXPECT_EQ(context.outputBuses[0]->activeMask, 0u);
    EXPECT_EQ(rig.pub.getActiveOutputs(), 0u);
}

TEST(VEPub, NotesSoundFromTheirOwnFrame)
{
    // The click is at 0.8 of full scale from its first frame, so its first audible frame is the
    // frame where the note-on fell in the block. Direct mode renders each span as an engine block
    // of its own; fixed-block mode fills one engine block with spans at rising offsets.
    const int offsets[] = {0, 1, 37, 63};
    for (const bool fixed : {false, true})
        for (int offset : offsets)
        {
            SCOPED_TRACE(fixed ? "fixed blocks" : "direct");
            FacadeRig rig;
            ASSERT_TRUE(rig.instrumentLoaded);
            if (fixed)
            {
                rig.pub.getInstrument()->needsFixedBlocks = true;
                EXPECT_EQ(rig.pub.getMinBlockSize(), FacadeRig::block);
                rig.fixedBlocks = true;
            }
            for (int b = 0; b < 3; ++b)
                rig.renderBlock();
            ASSERT_EQ(rig.firstSound(), -1);
            // The host block is cut at the event: frames before it, the event, frames after it.
            std::fill(rig.left, rig.left + FacadeRig::block, 0.0f);
            std::fill(rig.right, rig.right + FacadeRig::block, 0.0f);
            if (offset > 0)
                rig.renderSpan(0, offset);
            rig.note(60);
            rig.renderSpan(offset, FacadeRig::block - offset);
            rig.capturedLeft.insert(rig.capturedLeft.end(), rig.left, rig.left + FacadeRig::block);
            rig.capturedRight.insert(rig.capturedRight.end(), rig.right, rig.right + FacadeRig::block);
            rig.renderBlock();
            EXPECT_EQ(rig.firstSound(), 3 * FacadeRig::block + offset) << offset;
            EXPECT_GT(std::abs(rig.capturedLeft[3 * FacadeRig::block + offset + 4]), 0.1f) << offset;
            EXPECT_EQ(rig.pub.getContext()->sampleClock, 5 * FacadeRig::block);
        }
}

TEST(VEPub, ARenderCrossingTwoToTheThirtyOneFramesSoundsTheSame)
{
    // The same notes from a sample clock of 0 and from just below 2^31 (12.4 hours at 48 kHz):
    // the second render crosses the boundary while the notes sound and are released.
    std::vector<float> outputs[2];
    for (const int64_t start : {int64_t(0), (int64_t(1) << 31) - 5 * FacadeRig::block - 17})
    {
        FacadeRig rig;
        ASSERT_TRUE(rig.instrumentLoaded);
        rig.pub.getContext()->sampleClock = start;
        rig.note(60);
        for (int b = 0; b < 4; ++b)
            rig.renderBlock(b == 2 ? 17 : -1);
        rig.pub.receiveMidi(0x80, 60, 0, 0.0f);
        rig.note(64);
        for (int b = 0; b < 8; ++b)
            rig.renderBlock();
        EXPECT_EQ(rig.pub.getContext()->sampleClock, start + 12 * FacadeRig::block);
        outputs[start == 0 ? 0 : 1] = rig.capturedLeft;
    }
    EXPECT_GT(*std::max_element(outputs[0].begin(), outputs[0].end()), 0.1f);
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(VEPub, RenderingAllocatesNothing)
{
    FacadeRig rig;
    ASSERT_TRUE(rig.instrumentLoaded);
    rig.capturedLeft.reserve(200 * FacadeRig::block);
    rig.capturedRight.reserve(200 * FacadeRig::block);
    rig.renderBlock();
    VEPub::TransportInfo t;
    t.playing = true;
    AllocationScope scope;
    for (int b = 0; b < 150; ++b)
    {
        t.songPosition = b * 0.05;
        t.tempo = b < 75 ? 120.0 : 90.0;
        rig.pub.syncToHostTransport(t);
        if (b % 10 == 0)
            rig.note(60 + b % 7);
        if (b % 10 == 5)
            rig.pub.receiveMidi(0x80, 60 + (b - 5) % 7, 0, 0.0f);
        rig.renderBlock(b % 64);
    }
    t.playing = false;
    rig.pub.syncToHostTransport(t);
    rig.renderBlock();
    EXPECT_EQ(scope.count(), 0);
    EXPECT_GE(rig.firstSound(), 0);
}

// A structural change that holds the render lock while the engine block's effects should run
// skips them; what the block's voices sent into the effect buses goes with them, not into the
// next block on top of its own. Here the voices play only through an effect bus without
// effects, so the output is what the bus heard.
TEST(VEPub, AStructuralChangeBetweenVoicesAndEffectsHearsNoBlockTwice)
{
    const char* text = R"({
      "Module": "Instrument",
      "Voice Groups": [ { "Module": "VoiceGroup", "Name": "All", "Max Voices": 16 } ],
      "FX Busses": [ { "Module": "EffectBus", "Name": "Room" } ],
      "Groups": [ { "Module": "Group", "Name": "Click", "Quality": "Eco", "Output": -1,
        "Zones": [ { "Module": "Zone", "Sample": "click", "Root Key": 60, "End": 4800 } ] } ],
      "Scripts": [ { "Module": "Script" } ] })";
    VombrixEngine::ContentDescription d;
    d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff0b1";
    d.instruments.push_back({"Through A Bus", text});
    d.samples.push_back(facade::click(4800));
    std::string content, error;
    ASSERT_TRUE(VombrixEngine::VEContentWriter::write(d, content, error)) << error;

    FacadeRig plain(content), torn(content);
    ASSERT_TRUE(plain.instrumentLoaded);
    ASSERT_TRUE(torn.instrumentLoaded);
    constexpr int tornBlock = 4, blocks = 8;
    for (FacadeRig* rig : {&plain, &torn})
    {
        rig->note(60, 127);
        for (int b = 0; b < blocks; ++b)
        {
            if (rig != &torn || b != tornBlock)
            {
                rig->renderBlock();
                continue;
            }
            // The voices render; a data file goes in and out under one hold of the lock, which
            // the block's effects find held.
            std::fill(rig->left, rig->left + FacadeRig::block, 0.0f);
            std::fill(rig->right, rig->right + FacadeRig::block, 0.0f);
            rig->pub.renderVoices(0, FacadeRig::block);
            const char* dataFile = "{ 'Module': 'DataFile' }";
            const char* none = nullptr;
            Instrument* instrument = rig->pub.getInstrument();
            ASSERT_TRUE(instrument->set("Data Files/0", Param::Text, ParamValue{&dataFile, 0}, true));
            rig->pub.renderEffects(FacadeRig::block);
            ASSERT_TRUE(instrument->set("Data Files/0", Param::Text, ParamValue{&none, 0}, false));
            rig->capturedLeft.insert(rig->capturedLeft.end(), rig->left, rig->left + FacadeRig::block);
            rig->capturedRight.insert(rig->capturedRight.end(), rig->right, rig->right + FacadeRig::block);
        }
    }
    const size_t from = tornBlock * FacadeRig::block, to = from + FacadeRig::block;
    EXPECT_GT(std::abs(plain.capturedLeft[from]), 0.1f);
    for (size_t i = from; i < to; ++i)
        ASSERT_EQ(torn.capturedLeft[i], 0.0f) << "the skipped block is silent, frame " << i;
    for (size_t i = to; i < plain.capturedLeft.size(); ++i)
    {
        ASSERT_EQ(torn.capturedLeft[i], plain.capturedLeft[i]) << "frame " << i;
        ASSERT_EQ(torn.capturedRight[i], plain.capturedRight[i]) << "frame " << i;
    }
}

TEST(VEPub, AnExceptionWhileLoadingLeavesTheFacadeUsable)
{
    LogCapture log;
    VEPub pub;
    pub.setBlobAccessAdapterDelegate(new MemoryBlob(facade::kitContent()));
    pub.setContentAdapterDelegate(new ThrowingReader);
    ASSERT_TRUE(pub.loadContent());
    ASSERT_EQ(pub.getInstrumentNames().size(), 1u);
    Instrument* before = pub.getInstrument();
    EXPECT_FALSE(pub.loadInstrument("Facade Kit"));
    EXPECT_EQ(pub.getInstrument(), before);
    EXPECT_NE(log.text().find("disk vanished"), std::string::npos);
    float l[64] = {}, r[64] = {};
    float* outs[] = {l, r};
    const int counts[] = {2, 0};
    pub.setAudioOutputBuffers(outs, counts);
    pub.startAudio();
    pub.receiveMidi(0x90, 60, 100, 0.0f);
    pub.renderVoices(0, 64);
    pub.renderEffects(64);
}

TEST(VEPub, AnInstrumentThatCannotBeLoadedKeepsTheCurrentOne)
{
    LogCapture log;
    VombrixEngine::ContentDescription d;
    d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff002";
    d.instruments.push_back({"Facade Kit", facade::kitText()});
    d.instruments.push_back({"Broken Kit", "{ 'Module':'Instrument', 'Groups':[ {"});
    d.instruments.push_back({"Not An Instrument", "{ 'Module':'Group', 'Name':'Loose' }"});
    d.samples.push_back(facade::click());
    std::string bytes, error;
    ASSERT_TRUE(VombrixEngine::VEContentWriter::write(d, bytes, error)) << error;
    FacadeRig rig(bytes);
    ASSERT_TRUE(rig.instrumentLoaded);
    Instrument* current = rig.pub.getInstrument();
    const size_t params = rig.pub.getParamsByIndex().size();
    for (const char* name : {"No Such Kit", "Broken Kit", "Not An Instrument"})
    {
        EXPECT_FALSE(rig.pub.loadInstrument(name)) << name;
        EXPECT_EQ(rig.pub.getInstrument(), current) << name;
        EXPECT_EQ(rig.pub.getParamsByIndex().size(), params) << name;
    }
    // Loading the same instrument again replaces it and rebuilds its parameters.
    EXPECT_TRUE(rig.pub.loadInstrument("Facade Kit"));
    EXPECT_EQ(rig.pub.getParamsByIndex().size(), params);
}

TEST(VEPub, MissingSamplesAreNamedInTheStatus)
{
    // Two samples, the second last in the file: cutting the file short loses its data, a zone
    // may name a sample the content lacks, and a record may be one the engine refuses.
    auto content = [](const std::string& zoneSample, bool refusedRecord)
    {
        VombrixEngine::ContentDescription d;
        d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff003";
        std::string text = facade::kitText();
        text.replace(text.find("\"click\""), 7, "\"" + zoneSample + "\"");
        d.instruments.push_back({"Facade Kit", text});
        d.samples.push_back(facade::click());
        VombrixEngine::ContentSample last = facade::click();
        last.name = "last";
        if (refusedRecord)
            last.sampleRate = 0.0f;
        d.samples.push_back(last);
        std::string bytes, error;
        VombrixEngine::VEContentWriter::write(d, bytes, error);
        return bytes;
    };
    struct Case
    {
        const char* what;
        std::string bytes;
        std::vector<std::string> missing;
    } cases[] = {
        {"whole", content("click", false), {}},
        {"last sample cut short",
         content("click", false).substr(0, content("click", false).size() - 1),
         {"last: data past the end of the content file"}},
        {"zone names an absent sample", content("absent", false), {"absent: not found"}},
        {"refused record", content("click", true), {"last: no valid sample rate"}},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        FacadeRig rig(c.bytes);
        ASSERT_TRUE(rig.instrumentLoaded) << c.what;
        EXPECT_EQ(rig.pub.getMissingSamples(), c.missing) << c.what;
    }
}

TEST(VEPub, DamagedContentNamesTheSampleItDamages)
{
    // What the index shows is known when the instrument loads; blocks that do not decode are
    // known once the preload, or a voice's stream request, has decoded them.
    for (const facade::DamagedKit& c : facade::damagedKits())
    {
        LogCapture log;
        FacadeRig rig(c.bytes);
        ASSERT_TRUE(rig.instrumentLoaded) << c.what;
        const std::vector<std::string> damaged{std::string("click: ") + c.reason};
        if (c.played)
        {
            EXPECT_TRUE(rig.pub.getMissingSamples().empty()) << c.what;
            rig.note(60);
            for (int b = 0; b < 48000 / FacadeRig::block; ++b)
                rig.renderBlock();
        }
        EXPECT_EQ(rig.pub.getMissingSamples(), damaged) << c.what;
    }
    // The undamaged kit, plain and lossless, plays in full.
    for (const bool lossless : {false, true})
    {
        VombrixEngine::ContentDescription d;
        d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff0d1";
        d.instruments.push_back({"Facade Kit", facade::kitText()});
        d.samples.push_back(facade::click());
        d.samples.back().lossless = lossless;
        std::string bytes, error;
        ASSERT_TRUE(VombrixEngine::VEContentWriter::write(d, bytes, error)) << error;
        LogCapture log;
        FacadeRig rig(bytes);
        EXPECT_TRUE(rig.pub.getMissingSamples().empty()) << lossless;
        rig.note(60);
        for (int b = 0; b < 4; ++b)
            rig.renderBlock();
        EXPECT_EQ(rig.firstSound(), 0) << lossless;
    }
}

// The content file cut short on disk while the instrument plays (truncated, or being written
// over): the sample data read after it are missing, and the facade names the file they were to
// come from. The click sample, made two seconds long, streams after its half second of preload.
TEST(VEPub, AContentFileCutShortWhilePlayingIsNamed)
{
    VombrixEngine::ContentDescription d;
    d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff0c5";
    std::string text = facade::kitText();
    text.replace(text.find("\"End\": 4800"), 12, "\"End\": 96000");
    d.instruments.push_back({"Facade Kit", text});
    d.samples.push_back(facade::click());
    VombrixEngine::ContentSample& long_ = d.samples.back();
    long_.frames = 96000;
    long_.data.resize(long_.frames * 2);
    // Noise at about a quarter of full scale, which the lossless codec cannot pack much.
    uint32_t noise = 1;
    for (size_t i = 0; i < long_.data.size(); i += 2)
    {
        noise = noise * 1664525u + 1013904223u;
        long_.data[i] = static_cast<char>(noise >> 24);
        long_.data[i + 1] = static_cast<char>(((noise >> 16) & 0x3F) - 0x20);
    }
    for (const bool lossless : {false, true})
        for (const bool cut : {false, true})
        {
            SCOPED_TRACE(std::string(lossless ? "lossless" : "plain") + (cut ? ", cut" : ", whole"));
            long_.lossless = lossless;
            std::string bytes, error;
            ASSERT_TRUE(VombrixEngine::VEContentWriter::write(d, bytes, error)) << error;
            const ScratchFolder folder;
            const std::string file = folder / "content.blob";
            LogCapture log;
            facade::FacadeRig rig(bytes, 48000.0f, file);
            ASSERT_TRUE(rig.instrumentLoaded);
            ASSERT_TRUE(rig.pub.getUnreadableFiles().empty());
            // Most of the second second of the sample, the last thing in the file, is gone.
            if (cut)
            {
                ASSERT_GT(bytes.size(), 100000u);
                ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(bytes.size() - 60000)), 0);
            }
            rig.note(60);
            for (int b = 0; b < 2 * 48000 / facade::FacadeRig::block; ++b)
                rig.renderBlock();
            EXPECT_GE(rig.firstSound(), 0);
            EXPECT_EQ(rig.pub.getUnreadableFiles(),
                      cut ? std::vector<std::string>{file} : std::vector<std::string>{});
            EXPECT_TRUE(rig.pub.getMissingSamples().empty()) << "the content itself is sound";
        }
}

TEST(VEPub, OverviewSizeIsTheSamplePoolsSetting)
{
    // The instrument's row is where the pool reads how fine an overview to make of a file
    // sample read whole; a path change reaches it too.
    std::string text = facade::kitText();
    text.insert(text.find("\"Name\""), "\"Overview Size\": 120, ");
    VombrixEngine::ContentDescription d;
    d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff004";
    d.instruments.push_back({"Facade Kit", text});
    d.samples.push_back(facade::click());
    std::string bytes, error;
    ASSERT_TRUE(VombrixEngine::VEContentWriter::write(d, bytes, error)) << error;
    FacadeRig rig(bytes);
    ASSERT_TRUE(rig.instrumentLoaded);
    EXPECT_EQ(rig.pub.getSamplePool()->overviewPoints, 120);
    VEPub::ValueAtPath v;
    int32_t points = 300;
    v.type = 2;
    v.count = 1;
    v.value = &points;
    ASSERT_TRUE(rig.pub.setValueAtPath("Overview Size", v));
    EXPECT_EQ(rig.pub.getSamplePool()->overviewPoints, 300);
    ASSERT_TRUE(rig.pub.getValueAtPath("Overview Size", v));
    EXPECT_EQ(*static_cast<const int32_t*>(v.value), 300);
}

TEST(VEPub, GetAndSetByPath)
{
    LogCapture log;
    FacadeRig rig;
    ASSERT_TRUE(rig.instrumentLoaded);
    VEPub& pub = rig.pub;
    VEPub::ValueAtPath v;
    ASSERT_TRUE(pub.getValueAtPath("Volume", v));
    EXPECT_EQ(v.type, VEPub::ValueAtPath::Normalised);
    EXPECT_EQ(v.count, 1);
    const double half = 0.5;
    VEPub::ValueAtPath set;
    set.type = VEPub::ValueAtPath::Normalised;
    set.value = &half;
    EXPECT_TRUE(pub.setValueAtPath("Volume", set));
    ASSERT_TRUE(pub.getValueAtPath("Volume", v));
    EXPECT_DOUBLE_EQ(*static_cast<const double*>(v.value), 0.5);

    ASSERT_TRUE(pub.getValueAtPath("Groups/0/Name", v));
    EXPECT_EQ(v.type, VEPub::ValueAtPath::Text);
    EXPECT_STREQ(*static_cast<const char* const*>(v.value), "Click");
    ASSERT_TRUE(pub.getValueAtPath("", v));
    EXPECT_EQ(v.type, VEPub::ValueAtPath::ModuleText);
    EXPECT_NE(std::strstr(static_cast<const char*>(v.value), "Facade Kit"), nullptr);
    ASSERT_TRUE(pub.getValueAtPath("Groups/0", v));
    EXPECT_EQ(v.type, VEPub::ValueAtPath::ModuleText);
    EXPECT_NE(std::strstr(static_cast<const char*>(v.value), "Click"), nullptr);
    // A path that names nothing says so, and which path it was; an index past a list says that
    // first.
    const struct
    {
        const char* path;
        const char* log;
    } missing[] = {
        {"No Such Row", "Path not found\nNo Such Row\n"},
        {"Groups/5/Name", "Invalid index in path\nPath not found\nGroups/5/Name\n"},
        {"Groups/x", "Expected index in path\nPath not found\nGroups/x\n"},
    };
    for (const auto& m : missing)
    {
        log.clear();
        EXPECT_FALSE(pub.getValueAtPath(m.path, v)) << m.path;
        EXPECT_EQ(log.text(), m.log);
    }
    EXPECT_FALSE(pub.setValueAtPath("No Such Row", set));

    EXPECT_STREQ(pub.findModulePath("Groups", "Click"), "Groups/0");
    EXPECT_EQ(pub.findModulePath("Groups", "Snare"), nullptr);

    EXPECT_EQ(pub.getMidiCCAssignment(0), nullptr);
    EXPECT_EQ(pub.getMidiCCAssignment(120), nullptr);
    EXPECT_TRUE(pub.setMidiCCAssignment(119, "Volume"));
    EXPECT_STREQ(pub.getMidiCCAssignment(119), "Volume");
    EXPECT_EQ(pub.getMidiCCAssignment("Volume"), 119);
    // The processor's call after binding its own controllers: the engine's table is emptied.
    pub.setMidiCCAssignment(-1, nullptr);
    EXPECT_EQ(pub.getMidiCCAssignment(119), nullptr);
    EXPECT_EQ(pub.getMidiCCAssignment("Volume"), 0);
}

TEST(VEPub, WaveformOverviewOfAZonesSample)
{
    FacadeRig rig;
    ASSERT_TRUE(rig.instrumentLoaded);
    std::vector<uint8_t> out(static_cast<size_t>(Overview::sizeInBytes(100)), 0);
    // Zone id 1 is the first zone of the first group.
    EXPECT_FLOAT_EQ(rig.pub.getWaveformOverview(out.data(), 100, 1, 0.0f, 1.0f, 0.0f), 1.0f);
    EXPECT_EQ(out[0], 1) << "the record's version byte";
    struct Case
    {
        int size, key;
        float start, end;
    };
    const Case nothing[] = {
        {100, 1, 0.5f, 0.5f},  // empty span
        {100, 9, 0.0f, 1.0f},  // no such zone
        {4000, 1, 0.0f, 0.5f}, // fewer frames than points
        {100, 1, -0.5f, 0.5f}, // outside the sample
        {100, 1, 0.5f, 1.5f},  {0, 1, 0.0f, 1.0f},
    };
    for (const Case& c : nothing)
        EXPECT_EQ(rig.pub.getWaveformOverview(out.data(), c.size, c.key, c.start, c.end, 0.0f), 0.0f)
            << c.size << " " << c.key << " " << c.start << " " << c.end;
}

TEST(VEPub, TheUnloadThreadAppliesRequestedPreloadChanges)
{
    FacadeRig rig;
    ASSERT_TRUE(rig.instrumentLoaded);
    const Zone* zone = rig.pub.getInstrument()->findZone(1);
    ASSERT_NE(zone, nullptr);
    const Sample* sample = zone->sampleRef.sample;
    ASSERT_NE(sample, nullptr);
    ASSERT_NE(sample->firstRegion(), nullptr);
    const int before = sample->firstRegion()->endFrame;
    // A shorter preload time asks the pool to recompute; the unload thread applies it. Later
    // changes come while the thread works on earlier ones (the ThreadSanitizer build watches
    // the two threads share the pool's settings).
    // Waited for, not timed: the bound only stops a thread that never applies it.
    auto regionEndWhen = [&](auto done)
    {
        for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < giveUp;)
        {
            const StreamBuffer* region = sample->firstRegion();
            if (region != nullptr && done(region->endFrame))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    rig.pub.setStreambufferSizeSeconds(0.0);
    // Not watched meanwhile: looking at the regions would order the two threads by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    rig.pub.setStreambufferSizeSeconds(0.5);
    rig.pub.setStreambufferSizeSeconds(0.0);
    EXPECT_TRUE(regionEndWhen([&](int end) { return end < before; })) << "preload end stayed at " << before;
    EXPECT_DOUBLE_EQ(rig.pub.getSamplePool()->preloadSeconds, 0.05);
}
