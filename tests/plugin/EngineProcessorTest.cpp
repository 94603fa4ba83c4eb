// The product's processor over the real engine, created the way a host creates it, with its
// content found through the per-user settings file.
#include "ContentLocation.h"
#include "DSPParameterVE.h"
#include "PluginTestSupport.h"
#include "TromlekAudioProcessor.h"
#include "VEPubEngineBridge.h"
#include "ve-pub/FacadeRig.h"

#include <gtest/gtest.h>

#include <cstdlib>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// Writes the click kit to a temporary content file and names it in a temporary per-user
// settings file for the life of the test.
class EngineProcessorTest : public testing::Test
{
protected:
    juce::File root;
    juce::String savedHome;
    bool hadHome = false;
    std::unique_ptr<TromlekAudioProcessor> processor;

    void SetUp() override
    {
        root = plugintest::newTemporaryFolder("tromlek-engine-");
        const auto content = root.getChildFile("kit.blob");
        const std::string bytes = facade::kitContent();
        ASSERT_TRUE(content.replaceWithData(bytes.data(), bytes.size()));
        // Unset and empty are different states of the variable, so TearDown needs the flag as well
        // as the text.
        hadHome = std::getenv("XDG_CONFIG_HOME") != nullptr;
        savedHome = hadHome ? std::getenv("XDG_CONFIG_HOME") : "";
        // Set before the content path is written and the processor created, as both go by the
        // per-user settings folder.
        setenv("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);
        ContentLocation::updateContentPath(true, content.getFullPathName());
        processor.reset(dynamic_cast<TromlekAudioProcessor*>(createPluginFilter()));
        ASSERT_NE(processor, nullptr);
        ASSERT_TRUE(processor->hasInstrument());
    }

    void TearDown() override
    {
        // The processor goes first, while its content file and the environment it was created
        // under still exist.
        processor.reset();
        if (hadHome)
            setenv("XDG_CONFIG_HOME", savedHome.toRawUTF8(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        root.deleteRecursively();
    }

    // The cast is unchecked: it holds only while createPluginFilter builds the processor over a
    // VEPubEngineBridge.
    VombrixEngine::VEPub& pub() { return static_cast<VEPubEngineBridge&>(processor->getEngine()).getVEPub(); }

    // A path that is missing or holds no integer gives -9999, so that a comparison fails instead
    // of reading a value of another type.
    int intAt(const char* path)
    {
        VombrixEngine::VEPub::ValueAtPath v;
        if (!pub().getValueAtPath(path, v) || v.type != VombrixEngine::VEPub::ValueAtPath::Integer)
            return -9999;
        return *static_cast<const int32_t*>(v.value);
    }

    // Host blocks of the given sizes, a note-on of key 60 at the run's frame `noteFrame`; the
    // louder channel of each frame.
    std::vector<float> play(const std::vector<int>& sizes, int noteFrame)
    {
        std::vector<float> out;
        int start = 0;
        for (const int size : sizes)
        {
            juce::AudioBuffer<float> buffer(2, size);
            juce::MidiBuffer midi;
            // The run's frame becomes an offset in its block: with sizes 100, 37, 900 and frame
            // 136, the second block covers 100 to 136 and gets the note at offset 36, its last
            // frame. A noteFrame of -1 falls in no block, so the run plays no new note.
            if (noteFrame >= start && noteFrame < start + size)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)),
                              noteFrame - start);
            processor->processBlock(buffer, midi);
            for (int i = 0; i < size; ++i)
                out.push_back(std::max(std::abs(buffer.getSample(0, i)), std::abs(buffer.getSample(1, i))));
            start += size;
        }
        return out;
    }
};

// Index of the first frame louder than 1e-4, or -1 when none is.
int firstSound(const std::vector<float>& frames)
{
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i] > 1e-4f)
            return static_cast<int>(i);
    return -1;
}
} // namespace

TEST_F(EngineProcessorTest, HostParametersAreTheEngineParametersUnderTheirHostIndexes)
{
    const std::pair<const char*, int> keys[] = {
        {"reverb_mix", 0}, {"mode", 1}, {"trigger", 2}, {"muted", 3}, {"hold", 4}};
    EXPECT_EQ(processor->getDSPParameters().size(), 5u);
    EXPECT_EQ(processor->getParameters().size(), 4) << "hold is kept nowhere and hidden";
    for (const auto& [key, mapKey] : keys)
    {
        SCOPED_TRACE(key);
        EXPECT_EQ(processor->getParameterIndex(key), mapKey);
        auto* host = dynamic_cast<DSPParameterVE*>(processor->getDSPParameter(mapKey));
        ASSERT_NE(host, nullptr);
        const VombrixEngine::VEParameter* engine = pub().getParamsByKey().at(key);
        EXPECT_EQ(host->getName(), juce::String(engine->getName()));
        EXPECT_EQ(host->getIndex(), engine->getIndex());
        EXPECT_EQ(host->getMinValue(), engine->getMinValue());
        EXPECT_EQ(host->getMaxValue(), engine->getMaxValue());
        EXPECT_EQ(host->getResolution(), engine->getResolution());
        // The engine's persistence bits serve as the host parameter's flags; the visibility test
        // below reads one of them.
        EXPECT_EQ(host->getFlags(), engine->getPersistence());
        EXPECT_EQ(host->isAutomatable(), engine->isAutomatable());
        EXPECT_EQ(host->getDefaultCC(), engine->getDefaultCC());
        EXPECT_EQ(host->getStepNames().size(), static_cast<int>(engine->getStepNames().size()));
        for (const float x : {0.0f, 0.25f, 0.5f, 1.0f})
            EXPECT_EQ(host->getText(x, 0), juce::String(engine->getText(x)));
        if ((host->getFlags() & DSPParameter::flagHostVisible) != 0)
        {
            // The host numbers only the parameters it is given. The indexes agree because the
            // hidden one, hold, comes last at 4, leaving 0 to 3 without a gap.
            EXPECT_EQ(host->getParameterIndex(), mapKey);
        }
    }
    auto* mode = processor->getDSPParameter(1);
    EXPECT_EQ(mode->getNumSteps(), 3);
    // Three steps lie at 0, 0.5 and 1 of the normalized range, so 0.5 is the middle one and the
    // text "Hard" leads back to 1.
    EXPECT_EQ(mode->getText(0.5f, 0), "Mid");
    EXPECT_FLOAT_EQ(mode->getValueForText("Hard"), 1.0f);
    EXPECT_EQ(processor->getDSPParameter(0)->getNumSteps(), DSPParameter::continuousSteps);
}

TEST_F(EngineProcessorTest, HostAutomationReachesTheEngineAndScriptChangesComeBack)
{
    // Whatever loading and preparing reported is taken out of the change set here, so that the
    // next set holds the automated parameter alone.
    processor->prepareToPlay(48000.0, 512);
    (void)processor->getChangeSet();
    // Index 1 is mode: normalized 1.0 is the last of its three steps, which the script's control
    // holds as 3. No block is rendered before the check, so the value must arrive with the call
    // itself.
    processor->getParameters()[1]->setValueNotifyingHost(1.0f);
    EXPECT_EQ(intAt("Scripts/0/Mode"), 3);
    EXPECT_EQ(processor->getChangeSet(), std::set<int>{1});

    // The script answers the change in the next block by switching "muted" on: every parameter
    // is re-read and reported.
    play({256}, -1);
    // Index 4, hold, is reported too, although the host has no parameter for it.
    EXPECT_EQ(processor->getChangeSet(), (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(processor->getDSPParameter(3)->getStoredValue(), 1.0f);
}

TEST_F(EngineProcessorTest, ANoteSoundsFromItsExactSampleWhateverTheHostBlocks)
{
    struct Case
    {
        std::vector<int> sizes;
        int noteFrame;
    };
    // The notes fall on a run's first frame, inside a block, on a block's last frame (136), in a
    // block of a single frame (2) and on a block's first frame (145 = 63 + 65 + 17). The 900-frame
    // block is longer than the 512 announced to prepareToPlay.
    const Case cases[] = {
        {{512, 512}, 0},     {{512, 512}, 333},        {{100, 37, 900}, 136},
        {{1, 1, 1, 500}, 2}, {{63, 65, 17, 400}, 145},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.noteFrame);
        processor->prepareToPlay(48000.0, 512);
        // With no latency reported, a note's frame in the input is also its frame in the output,
        // and the comparison below needs no offset.
        EXPECT_EQ(processor->getLatencySamples(), 0);
        const auto frames = play(c.sizes, c.noteFrame);
        EXPECT_EQ(firstSound(frames), c.noteFrame);
        // Four frames on, the level must be well above firstSound's threshold, so a faint stray
        // sample at the right frame is not enough to pass.
        EXPECT_GT(frames[static_cast<size_t>(c.noteFrame + 4)], 0.1f);
        play({4800}, -1); // the click ends before the next case
    }
}
