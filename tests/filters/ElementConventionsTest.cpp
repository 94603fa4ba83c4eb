#include "filters/ElementHarness.h"

#include "modulation/FakeVoice.h"
#include "state/InstrumentText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// One element of every kind this engine has for per-voice filtering, level and control, with
// rows away from their defaults where the defaults would leave the audio alone.
const char* const everyKind[] = {
    R"({ "Module": "FilterLP6", "Cutoff": 0.4 })",
    R"({ "Module": "FilterHP6", "Cutoff": 0.6 })",
    R"({ "Module": "FilterLP12", "Cutoff": 0.5, "Resonance": 0.6 })",
    R"({ "Module": "FilterBP6", "Cutoff": 0.5, "Resonance": 0.3 })",
    R"({ "Module": "FilterHP12", "Cutoff": 0.6, "Resonance": 0.5 })",
    R"({ "Module": "FilterLP24", "Cutoff": 0.45, "Resonance": 0.8 })",
    R"({ "Module": "FilterMultiMode", "Cutoff": 0.5, "Resonance": 0.9, "Mode": "LP18", "Peak Limit": 6 })",
    R"({ "Module": "FilterMultiMode", "Cutoff": 0.5, "Resonance": 0.9, "Mode": "BP", "Peak Limit": 3 })",
    R"({ "Module": "FilterShelf", "Freq": 0.4, "Low Gain": 0.8, "High Gain": 0.3 })",
    R"({ "Module": "FilterEQ", "Freq": 0.45, "Width": 0.3, "Gain": 0.9 })",
    R"({ "Module": "FilterDamping", "Cutoff": 0.5, "Damping": 0.7 })",
    R"({ "Module": "FilterMS12", "Cutoff": 0.5, "Resonance": 0.7 })",
    R"({ "Module": "FilterMS12", "Cutoff": 0.5, "Resonance": 0.4, "Mode": "HP" })",
    R"({ "Module": "FilterStateVariable", "Cutoff": 0.5, "Resonance": 0.6, "Low/High": 0.3 })",
    R"({ "Module": "FilterLadder", "Cutoff": 0.5, "Resonance": 0.7, "Reso Low Cut": 80 })",
    R"({ "Module": "FilterLadder", "Cutoff": 0.6, "Resonance": 0.5, "Mode": "HP" })",
    R"({ "Module": "FilterGain", "Level": 0.8, "Invert Phase": "On" })",
    R"({ "Module": "FilterMatrix", "Left": 0.3, "Right": 0.6 })",
    R"({ "Module": "FilterMatrix", "Mode": "M-S", "Left": 0.7, "Right": 0.6 })",
    R"({ "Module": "FilterDownmix", "Smooth Start": "On", "Ch1 R": 40, "Ch2 L": -30, "Ch3 L": 50 })",
    R"({ "Module": "FilterSend", "Output": 1, "Send Level": 0.7 })",
    R"({ "Module": "FilterLimiter", "Attack": 0.2, "Release": 0.3 })",
    R"({ "Module": "FilterEnvFollower", "Mode": "RMS", "Range": 48, "Output CC": 20 })",
    R"({ "Module": "FilterModWaveform", "Keytrack": "Off", "Speed": 0.7 })",
};

constexpr float rate = 48000.0f;
constexpr int block = 64;

// Renders `blocks` blocks of two different tones (and silence in any further channels)
// straight through the element, as a voice would, and returns the first two channels.
std::vector<float> renderDirect(Filter& element, int channels, int blocks)
{
    FakeVoice voice;
    FilterState state;
    element.init(&state, &voice, 1.0f / rate);
    std::vector<float> out;
    float data[config::busChannels][block];
    float* pointers[config::busChannels];
    for (int c = 0; c < config::busChannels; ++c)
        pointers[c] = data[c];
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < block; ++i)
        {
            const double t = (b * block + i) / static_cast<double>(rate);
            data[0][i] = 0.6f * static_cast<float>(std::sin(2.0 * 3.14159265 * 440.0 * t));
            data[1][i] = 0.4f * static_cast<float>(std::sin(2.0 * 3.14159265 * 1530.0 * t + 1.0));
            for (int c = 2; c < config::busChannels; ++c)
                data[c][i] = 0.0f;
        }
        int n = channels;
        element.render(&state, pointers, block, n);
        out.insert(out.end(), data[0], data[0] + block);
        out.insert(out.end(), data[1], data[1] + block);
    }
    element.free(&state);
    return out;
}

std::unique_ptr<Filter> makeElement(const char* text)
{
    Module* m = deserialize(text, nullptr);
    auto* f = dynamic_cast<Filter*>(m);
    if (f == nullptr)
        delete m;
    return std::unique_ptr<Filter>(f);
}
} // namespace

// Every kind is a type the factory knows and the text format reads and writes back as it was.
TEST(ElementConventions, EveryKindReadsAndWritesAsText)
{
    for (const char* text : everyKind)
    {
        auto element = makeElement(text);
        ASSERT_NE(element, nullptr) << text;
        int length = 0;
        std::unique_ptr<char[]> written(serialize(element.get(), length, false));
        auto back = makeElement(written.get());
        ASSERT_NE(back, nullptr) << written.get();
        std::unique_ptr<char[]> again(serialize(back.get(), length, false));
        EXPECT_STREQ(written.get(), again.get());
    }
}

// The two-channel path and the path for any other channel count give the same samples.
TEST(ElementConventions, StereoPathEqualsThePerChannelPath)
{
    for (const char* text : everyKind)
    {
        auto stereo = makeElement(text);
        auto wider = makeElement(text);
        ASSERT_NE(stereo, nullptr) << text;
        EXPECT_EQ(renderDirect(*stereo, 2, 8), renderDirect(*wider, 3, 8)) << text;
    }
}

// Elements keep what they work out from their rows (coefficients, kernels) for the next block
// and the next voice with the same rows. An element whose normalised rows move one at a time,
// and back, renders each new note bit for bit as a fresh element with those rows does.
TEST(ElementConventions, KeptCoefficientsFollowTheirRows)
{
    for (const char* text : everyKind)
    {
        auto used = makeElement(text);
        ASSERT_NE(used, nullptr) << text;
        const auto freshWith = [text](int row, double value)
        {
            auto fresh = makeElement(text);
            if (row > 0)
                fresh->setDouble(row, value);
            return renderDirect(*fresh, 2, 6);
        };
        const Param* rows = used->getParameterList();
        for (int row = 3; row < used->rowCount(); ++row)
        {
            if (rows[row].type != Param::Normalised)
                continue;
            const double held = used->getDouble(row), moved = 1.0 - 0.8 * held;
            used->setDouble(row, moved);
            EXPECT_EQ(renderDirect(*used, 2, 6), freshWith(row, moved))
                << text << ", row " << row << " moved";
            used->setDouble(row, held);
            EXPECT_EQ(renderDirect(*used, 2, 6), freshWith(0, 0.0)) << text << ", row " << row << " back";
        }
    }
}

// A bypassed element leaves every channel bit for bit as the voice would play it without one.
TEST(ElementConventions, BypassPassesEveryChannelBitForBit)
{
    ToneSetup tone;
    tone.channels = 2;
    tone.channelPhase = 0.7;
    const auto plain = ElementHarness::capture("", tone, 0.05);
    for (const char* text : everyKind)
    {
        const auto bypassed = ElementHarness::capture(text, tone, 0.05, true);
        EXPECT_EQ(bypassed.left, plain.left) << text;
        EXPECT_EQ(bypassed.right, plain.right) << text;
    }
}

// A block of no frames changes no audio, and the next blocks render as if it had not been there.
TEST(ElementConventions, EmptyBlockOnlyFlushes)
{
    for (const char* text : everyKind)
    {
        auto element = makeElement(text);
        ASSERT_NE(element, nullptr) << text;
        FakeVoice voice;
        FilterState withEmpty, without;
        element->init(&withEmpty, &voice, 1.0f / rate);
        element->init(&without, &voice, 1.0f / rate);
        float a[2][block], b[2][block];
        float* pa[config::busChannels] = {a[0], a[1]};
        float* pb[config::busChannels] = {b[0], b[1]};
        for (int round = 0; round < 3; ++round)
        {
            for (int i = 0; i < block; ++i)
                a[0][i] = a[1][i] = b[0][i] = b[1][i] =
                    0.5f * static_cast<float>(std::sin(0.07 * (round * block + i)));
            int n = 2;
            float untouched = 0.25f;
            float* empty[config::busChannels] = {&untouched, &untouched};
            element->render(&withEmpty, empty, 0, n);
            EXPECT_EQ(untouched, 0.25f) << text;
            n = 2;
            element->render(&withEmpty, pa, block, n);
            n = 2;
            element->render(&without, pb, block, n);
            for (int i = 0; i < block; ++i)
                ASSERT_NEAR(a[0][i], b[0][i], 1e-6f) << text << " round " << round;
        }
    }
}

// Rows show their values as the user reads them, the special values by name.
TEST(ElementConventions, RowsShowTheirValuesByTheirDisplay)
{
    const struct
    {
        const char* type;
        const char* row;
        double value;
        const char* text;
    } cases[] = {
        {"FilterLP12", "Cutoff", 0.0, "20.00 Hz"},
        {"FilterMultiMode", "Mode", 3, "LP12"},
        {"FilterMultiMode", "Peak Limit", 0, "Off"},
        {"FilterLadder", "Mode", 0, "HP"},
        {"FilterMS12", "Mode", 1, "HP"},
        {"FilterGain", "Level", 0.629960525, "0.0 dB"},
        {"FilterGain", "Invert Phase", 1, "On"},
        {"FilterMatrix", "Mode", 4, "L-R"},
        {"FilterDownmix", "To Bus", 0, "-"},
        {"FilterSend", "Output", 0, "Inst"},
        {"FilterSend", "Scaling", 2, "Volume+Pan"},
        {"FilterEnvFollower", "Mode", 2, "Mod Input"},
        {"FilterEnvFollower", "Range", 0, "Linear"},
        {"FilterEnvFollower", "Dest", 3, "Event Param 3"},
        {"FilterEnvFollower", "Output CC", 0, "-"},
        {"FilterModWaveform", "Key", -1, "As Played"},
        {"FilterModWaveform", "Keytrack", 0, "Off"},
    };
    for (const auto& c : cases)
    {
        auto element = makeElement((std::string("{ \"Module\": \"") + c.type + "\" }").c_str());
        ASSERT_NE(element, nullptr) << c.type;
        const Param* rows = element->getParameterList();
        const int row = Param::find(rows, c.row, static_cast<int>(std::strlen(c.row)));
        ASSERT_GE(row, 0) << c.type << " " << c.row;
        char text[Param::ValueTextSize];
        rows[row].valueToString(text, c.value);
        EXPECT_STREQ(text, c.text) << c.type << " " << c.row;
    }
}
