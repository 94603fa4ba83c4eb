#include "audio/VoiceRig.h"

#include "filters/Filter.h"

#include <gtest/gtest.h>

namespace
{
// A per-voice element for the tests: it doubles the signal, can turn mono into stereo, can keep
// its voice alive as a generator does, and counts its note starts and ends.
class FilterTestDoubler : public Filter
{
public:
    explicit FilterTestDoubler(Module* parent) : Filter(parent)
    {
        static const Param rows[] = {
            Filter::moduleRow("FilterTestDoubler"),
            Filter::bypassRow(),
            Filter::modRoutingsRow(),
            {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
        };
        void* const storage[] = {&typeNameStorage, &bypass, nullptr};
        initParams(rows, storage);
    }
    void init(FilterState* state, VoiceInfo* voice, float) override
    {
        ++starts;
        lastVoice = voice;
        if (generates)
            voice->getPitch(true);
        (void)state;
    }
    void render(FilterState*, float** channels, int count, int& channelCount) override
    {
        for (int i = 0; i < count; ++i)
            channels[0][i] *= 2.0f;
        if (widen && channelCount == 1)
        {
            for (int i = 0; i < count; ++i)
                channels[1][i] = -channels[0][i];
            channelCount = 2;
        }
    }
    void free(FilterState*) override { ++ends; }

    const char* typeNameStorage = nullptr;
    int starts = 0, ends = 0;
    bool widen = false, generates = false;
    VoiceInfo* lastVoice = nullptr;
};

struct ElementRig : VoiceRig
{
    ElementRig()
    {
        SampleFixture::defineFloat(*server, "tone.wav", 48000.0f, 1, std::vector<float>(4800, 0.5f));
        load("one-group.txt");
        group(0)->zoneAt(0)->setInt(Zone::RowEnd, 4800);
        element = new FilterTestDoubler(group(0));
        ParamValue v{element, 0};
        group(0)->setParameter(Group::RowFilters, v);
    }
    FilterTestDoubler* element;
};
} // namespace

TEST(VoiceElements, RunInTheVoiceAndMayWidenItsChannels)
{
    struct Case
    {
        bool widen;
        float left, right; // per unit of sample times the centre gains
    };
    for (const Case& c : {Case{false, 2.0f, 2.0f}, Case{true, 2.0f, -2.0f}})
    {
        ElementRig rig;
        rig.element->widen = c.widen;
        ScriptEvent* e = rig.note(60);
        EXPECT_EQ(rig.element->starts, 1);
        EXPECT_EQ(rig.element->lastVoice->key(), 60);
        EXPECT_EQ(rig.element->lastVoice->velocity(), 127);
        EXPECT_EQ(rig.element->lastVoice->event(), e);
        rig.render(4);
        const float unit = 0.5f * 0.5f; // sample level x fade gain x centre pan law
        EXPECT_NEAR(rig.capturedLeft[200], c.left * unit, 1e-4f);
        EXPECT_NEAR(rig.capturedRight[200], c.right * unit, 1e-4f);
        // The sample ends after 4800 frames; the voice ends and frees its element state.
        rig.render(100);
        EXPECT_EQ(rig.activeVoices(), 0);
        EXPECT_EQ(rig.element->ends, 1);
    }
}

TEST(VoiceElements, AnElementThatTakesThePitchKeepsTheVoiceSounding)
{
    ElementRig rig;
    rig.element->generates = true;
    ScriptEvent* e = rig.note(60);
    rig.render(120); // well past the sample's end
    EXPECT_EQ(rig.activeVoices(), 1);
    rig.release(e);
    rig.render(10); // the 10 ms release fade ends it
    EXPECT_EQ(rig.activeVoices(), 0);
    EXPECT_EQ(rig.element->ends, 1);
}

// With a sustain level of 0 the envelope ends during its decay, and the voice ends with it,
// without a release.
TEST(VoiceElements, AnEnvelopeWithoutSustainEndsTheVoice)
{
    VoiceRig rig;
    SampleFixture::defineFloat(*rig.server, "tone.wav", 48000.0f, 1, std::vector<float>(480000, 0.5f));
    ASSERT_TRUE(rig.load("envelope.txt"));
    rig.note(60);
    rig.render(4);
    const float early = std::fabs(rig.capturedLeft[64]);
    EXPECT_GT(early, 0.01f);
    int blocks = 0;
    while (rig.activeVoices() > 0 && blocks < 5000)
    {
        rig.render(1);
        ++blocks;
    }
    EXPECT_LT(blocks, 5000) << "the voice ends by itself";
    EXPECT_LT(std::fabs(rig.capturedLeft.back()), 0.001f);
    EXPECT_LT(std::fabs(rig.capturedLeft[rig.capturedLeft.size() / 2]), early);
}
