// The host-facing parameters the facade makes of the demo kit's first script: the keys the
// product's editor binds to, with the ranges, steps, texts and defaults a host shows.

#include "VEParameter.h"
#include "VEPub.h"
#include "demo/DemoFiles.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace VombrixEngine;

namespace
{
struct LoadedDemo
{
    LoadedDemo()
    {
        ok = pub.initialiseFromBlobFile((demofiles::dir() / "demo.blob").string());
        const auto names = pub.getInstrumentNames();
        ok = ok && !names.empty() && pub.loadInstrument(names.front());
    }
    LogCapture log;
    VEPub pub;
    bool ok = false;
};
} // namespace

TEST(DemoParameters, EveryEditorKeyIsAParameterInDeclarationOrder)
{
    LoadedDemo demo;
    ASSERT_TRUE(demo.ok) << demo.log.text();
    std::vector<std::string> keys = {"kit",    "character", "characteramount", "special",   "filter",
                                     "reverb", "phrase",    "pitchwheel",      "modhwheel", "latch",
                                     "speed",  "swing",     "volume",          "style"};
    for (const char* family : {"volume", "tune", "decay", "mute", "solo"})
        for (int i = 1; i <= 16; ++i)
            keys.push_back(family + std::to_string(i));
    keys.push_back("phraseinque");
    for (int i = 1; i <= 16; ++i)
        keys.push_back("solostate" + std::to_string(i));

    const auto& byIndex = demo.pub.getParamsByIndex();
    ASSERT_EQ(byIndex.size(), keys.size());
    int i = 0;
    for (const auto& [index, parameter] : byIndex)
    {
        EXPECT_EQ(index, i);
        EXPECT_EQ(parameter->getKey(), keys[i]);
        EXPECT_EQ(demo.pub.getParamsByKey().at(keys[i]), parameter);
        ++i;
    }
}

TEST(DemoParameters, RangesStepsTextsAndDefaults)
{
    LoadedDemo demo;
    ASSERT_TRUE(demo.ok) << demo.log.text();
    const std::vector<std::string> offOn = {"Off", "On"};
    const struct
    {
        const char* key;
        const char* name; // what a host shows
        float min, max;
        int resolution;
        float initValue; // the default in the parameter's own range
        std::vector<std::string> steps;
    } cases[] = {
        // Knobs are normalised rows shown in their control's units (the value over its ratio).
        {"volume", "Volume", 0, 100, 0, 63, {}},
        {"volume1", "Volume 1", 0, 100, 0, 50, {}},
        {"tune7", "Tune 7", -12, 12, 0, 0, {}},
        {"decay16", "Decay 16", 0, 100, 0, 100, {}},
        {"swing", "Swing", 0, 100, 0, 0, {}},
        {"special", "Kit Tune", -6, 6, 0, 0, {}},
        {"filter", "Filter", -100, 100, 0, 0, {}},
        {"phrase", "Phrase", -1, 23, 0, -1, {}},
        {"phraseinque", "Queued Phrase", -1, 23, 0, -1, {}},
        {"characteramount", "Character Amount", 0, 100, 0, 50, {}},
        // Menus and switches are integer rows with their step names; a menu's range is the values
        // of its items.
        {"kit", "Kit", 0, 4, 5, 0, {"Analog", "Acoustic", "Electro", "Lo-Fi", "Industrial"}},
        {"character", "Character", 0, 5, 6, 0, {"Clean", "Warm", "Crunch", "Lo-Fi", "Tape", "Noise"}},
        {"speed", "Speed", 0, 2, 3, 0, {"Half", "Normal", "Double"}},
        {"style", "Style", 0, 2, 3, 0, {"Boom Bap", "House", "Trap"}},
        {"latch", "Latch", 0, 1, 2, 0, offOn},
        {"mute4", "Mute 4", 0, 1, 2, 0, offOn},
        {"solo12", "Solo 12", 0, 1, 2, 0, offOn},
        {"solostate1", "Solo State 1", 0, 1, 2, 0, offOn},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        const VEParameter* p = demo.pub.getParamsByKey().at(c.key);
        EXPECT_EQ(p->getName(), c.name);
        EXPECT_FLOAT_EQ(p->getMinValue(), c.min);
        EXPECT_FLOAT_EQ(p->getMaxValue(), c.max);
        EXPECT_EQ(p->getResolution(), c.resolution);
        EXPECT_NEAR(p->getInitValue(), c.initValue, 1e-4);
        EXPECT_EQ(p->getStepNames(), c.steps);
        EXPECT_FALSE(p->isInverted());
    }
    // The values the script starts with: normal speed, no phrase, every instrument audible.
    auto ui = [&](const char* key) { return demo.pub.getParamsByKey().at(key)->currentUIValue(); };
    EXPECT_FLOAT_EQ(ui("speed"), 1.0f);
    EXPECT_NEAR(ui("phrase"), -1.0f, 1e-4);
    EXPECT_NEAR(ui("phraseinque"), -1.0f, 1e-4);
    EXPECT_FLOAT_EQ(ui("solostate5"), 1.0f);
    EXPECT_EQ(demo.pub.getParamsByKey().at("speed")->getText(0.5f), "Normal");
    EXPECT_EQ(demo.pub.getParamsByKey().at("swing")->getLabel(), "%");
    EXPECT_EQ(demo.pub.getParamsByKey().at("tune1")->getLabel(), "semi");
    EXPECT_EQ(demo.pub.getParamsByKey().at("volume3")->getText(0.5f), "50.0 %");
}
