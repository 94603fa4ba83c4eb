// What the product processor tells its format wrapper's listeners when it is first prepared. JUCE's
// LV2 wrapper passes a value on to its host only when the processor reports a change, so there
// the first prepare reports every host-visible value, once; the other formats' hosts ask the values
// themselves and hear nothing then.
#include "ProductFixture.h"

#include <gtest/gtest.h>

#include <map>

using namespace plugintest;

namespace
{
struct Told final : juce::AudioProcessorListener
{
    std::map<int, float> values;
    int reports = 0;

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        ++reports;
        values[index] = value;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

TEST(LoadReport, OnlyTheFirstLV2PrepareReportsEveryHostVisibleValue)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        bool reports;
    };
    const Case cases[] = {
        {juce::AudioProcessor::wrapperType_LV2, true},
        {juce::AudioProcessor::wrapperType_VST3, false},
        {juce::AudioProcessor::wrapperType_Standalone, false},
        {juce::AudioProcessor::wrapperType_Undefined, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::AudioProcessor::getWrapperTypeDescription(c.wrapper));
        ProductFixture f;
        juce::AudioProcessor::setTypeOfNextNewPlugin(c.wrapper);
        auto processor = f.makeProcessor();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        // A value the metadata's default would not show, as a session or preset leaves it.
        processor->getDSPParameter(processor->getParameterIndex("volume"))->setValue(0.75f);
        Told told;
        processor->addListener(&told);
        processor->prepareToPlay(48000.0, 512);
        processor->prepareToPlay(44100.0, 256);
        processor->removeListener(&told);

        std::map<int, float> expected;
        for (const auto& [key, parameter] : processor->getDSPParameters())
            if ((parameter->getFlags() & DSPParameter::flagHostVisible) != 0)
                expected[parameter->getParameterIndex()] = parameter->getValue();
        ASSERT_EQ(expected.size(), 6u) << "the hidden parameter is no host's";
        const std::map<int, float> none;
        EXPECT_EQ(told.values, c.reports ? expected : none);
        EXPECT_EQ(told.reports, c.reports ? 6 : 0) << "each value once, in the first prepare only";
    }
}
} // namespace
