// The processor's fixed-block mode over the real engine: an instrument holding a convolution
// makes the engine ask for whole 64-frame blocks, the processor reports them as latency, and
// whatever blocks the host renders, its output is the engine's own output exactly 64 frames
// late, without a gap or a repeated frame.
#include "FakeEngine.h"
#include "VEPubEngineBridge.h"
#include "ve-pub/FacadeRig.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

namespace
{
constexpr int block = 64;
constexpr double rate = 48000.0;

// The facade's click kit with its group playing into an effect bus that holds a convolution:
// an impulse of a click 100 frames in, so the wet signal is each click once more, later.
std::string convolutionKit(bool withConvolution)
{
    nlohmann::ordered_json kit = nlohmann::ordered_json::parse(facade::kitText());
    if (withConvolution)
    {
        kit["Groups"][0]["Output"] = -1;
        kit["FX Busses"] = nlohmann::ordered_json::parse(
            R"([ { "Module": "EffectBus", "Effects": [ { "Module": "EffectConvolution", "Impulse": "room",
                   "Dry": 1.0, "Wet": 1.0 } ] } ])");
    }
    VombrixEngine::ContentDescription d;
    d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff0a2";
    d.instruments.push_back({"Facade Kit", kit.dump()});
    d.samples.push_back(facade::click());
    VombrixEngine::ContentSample impulse;
    impulse.name = "room";
    impulse.sampleRate = static_cast<float>(rate);
    impulse.channels = 1;
    impulse.format = 32;
    impulse.frames = 512;
    std::vector<float> frames(512, 0.0f);
    frames[100] = 1.0f;
    impulse.data.assign(reinterpret_cast<const char*>(frames.data()), frames.size() * sizeof(float));
    d.samples.push_back(impulse);
    std::string out, error;
    EXPECT_TRUE(VombrixEngine::VEContentWriter::write(d, out, error)) << error;
    return out;
}

class EngineProcessor final : public PluginProcessorVE
{
public:
    EngineProcessor(IUserDialogs& dialogs, const std::string& content)
        : PluginProcessorVE(std::make_unique<VEPubEngineBridge>(), dialogs, new MemoryBlob(content))
    {
    }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
};

// The processor fed host blocks of the given sizes (cycled) for `frames` frames, with key-60
// notes at the given frames; the left output.
std::vector<float> throughProcessor(const std::string& content, const std::vector<int>& sizes,
                                    const std::vector<int>& notes, int frames, int& latency)
{
    FakeDialogs dialogs;
    EngineProcessor processor(dialogs, content);
    EXPECT_TRUE(processor.hasInstrument());
    processor.prepareToPlay(rate, 512);
    latency = processor.getLatencySamples();
    std::vector<float> out;
    for (size_t k = 0; static_cast<int>(out.size()) < frames; ++k)
    {
        const int start = static_cast<int>(out.size());
        const int size = std::min(sizes[k % sizes.size()], frames - start);
        juce::AudioBuffer<float> buffer(2, size);
        buffer.clear();
        juce::MidiBuffer midi;
        for (const int n : notes)
            if (n >= start && n < start + size)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), n - start);
        processor.processBlock(buffer, midi);
        for (int i = 0; i < size; ++i)
            out.push_back(buffer.getSample(0, i));
    }
    return out;
}

// The engine alone in whole blocks, each note at its frame: what the host must hear 64 frames
// later.
std::vector<float> engineBlocks(const std::string& content, const std::vector<int>& notes, int frames)
{
    facade::FacadeRig rig(content, static_cast<float>(rate));
    EXPECT_EQ(rig.pub.getMinBlockSize(), block);
    std::vector<float> out;
    for (int start = 0; start < frames; start += block)
    {
        std::fill(rig.left, rig.left + block, 0.0f);
        std::fill(rig.right, rig.right + block, 0.0f);
        int at = 0;
        for (const int n : notes)
            if (n >= start && n < start + block)
            {
                if (n - start > at)
                    rig.pub.renderVoices(at, n - start - at);
                at = n - start;
                rig.note(60);
            }
        rig.pub.renderVoices(at, block - at);
        rig.pub.renderEffects(block);
        out.insert(out.end(), rig.left, rig.left + block);
    }
    return out;
}
} // namespace

TEST(FixedBlockLatency, AConvolutionMakesTheProcessorReportOneEngineBlock)
{
    int latency = -1;
    throughProcessor(convolutionKit(true), {512}, {}, 512, latency);
    EXPECT_EQ(latency, block);
    throughProcessor(convolutionKit(false), {512}, {}, 512, latency);
    EXPECT_EQ(latency, 0);
}

TEST(FixedBlockLatency, OddHostBlocksHearTheEngineExactlyOneBlockLateWithoutGaps)
{
    const std::string content = convolutionKit(true);
    const std::vector<int> notes = {100, 1000, 2345, 4099};
    const int frames = 6000;
    const std::vector<float> engine = engineBlocks(content, notes, frames);
    // The clicks and their echoes 100 frames later.
    ASSERT_GT(std::fabs(engine[100]), 0.1f);
    ASSERT_GT(std::fabs(engine[200]), 0.1f);

    const std::vector<std::vector<int>> runs = {
        {1, 1, 1, 200}, {63, 65}, {64}, {17, 300, 1, 64, 129, 5, 511, 33}, {4096}, {97}};
    for (const auto& sizes : runs)
    {
        SCOPED_TRACE(testing::Message() << "host blocks from " << sizes[0]);
        int latency = -1;
        const std::vector<float> heard = throughProcessor(content, sizes, notes, frames, latency);
        ASSERT_EQ(latency, block);
        for (int n = 0; n < frames; ++n)
        {
            const float expected = n < block ? 0.0f : engine[static_cast<size_t>(n - block)];
            ASSERT_NEAR(heard[static_cast<size_t>(n)], expected, 1e-6f) << "host frame " << n;
        }
    }
}
