#pragma once

#include "audio/AudioRenderLock.h"
#include "audio/Bus.h"
#include "audio/EffectBusBase.h"
#include "audio/Instrument.h"
#include "state/InstrumentText.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

// Instrument texts of the audio tests live under tests/fixtures/audio.
inline std::string readAudioFixture(const char* name)
{
    // A file that cannot be opened yields an empty string, not an error. Binary mode keeps the
    // line endings as they are on disk.
    std::ifstream in(std::string(VOMBRIX_FIXTURES) + "/audio/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::unique_ptr<Instrument> loadInstrument(const char* fixture)
{
    const std::string text = readAudioFixture(fixture);
    Module* module = deserialize(text.c_str(), nullptr);
    // The cast gives null both for a null module and for one of another type; the latter is
    // deleted here because nobody else would own it. The caller then receives an empty pointer.
    auto* instrument = dynamic_cast<Instrument*>(module);
    if (instrument == nullptr)
        delete module;
    return std::unique_ptr<Instrument>(instrument);
}

inline std::string writeCompact(const Module& module)
{
    int length = 0;
    // The array form of unique_ptr frees the text with delete[]. A null result becomes an empty
    // string.
    std::unique_ptr<char[]> text(serialize(&module, length, false));
    return text ? std::string(text.get(), static_cast<size_t>(length)) : std::string();
}

// A render lock that records how it is used.
class CountingLock : public AudioRenderLock
{
public:
    bool audioRenderLock_lock() override
    {
        // The count and held change even when grant is false and the lock is refused.
        ++locks;
        held = true;
        return grant;
    }
    void audioRenderLock_unlock() override
    {
        ++unlocks;
        held = false;
    }
    int locks = 0;
    int unlocks = 0;
    bool held = false;
    bool grant = true;
};

// The smallest effect bus the instrument can route to: an input bus and an "Output" row.
class TestEffectBus : public EffectBusBase
{
public:
    explicit TestEffectBus(Module* parent) : EffectBusBase(parent), input(nullptr, 8, 64)
    {
        static const Param rows[] = {
            {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "EffectBus", nullptr},
            {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, nullptr, nullptr},
            {"Volume", "dB", -100, 0.629960525, 12.04, 0, 1, Param::Normalised, 6, nullptr, nullptr},
            {"Output", nullptr, -999, 0, 999, 0, 1, Param::Int, 8, nullptr, nullptr},
            {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
        };
        // Matched to the rows above by position, one address for each row before the closing null
        // row, so a new row needs its storage at the same place.
        void* const storage[] = {&typeNameStorage, &name, &volume, &output};
        initParams(rows, storage, true);
    }
    Bus* getInputBus() override { return &input; }
    void initAudio(Context*) override { ++initCount; }
    void renderAudio(int) override { ++renderCount; }

    Bus input;
    const char* typeNameStorage = nullptr;
    const char* name = nullptr;
    double volume = 0.0;
    int32_t output = 0;
    int initCount = 0;
    int renderCount = 0;
};

// Appends a module to a list row the way the text reader does.
inline void appendChild(Module& parent, int row, Module* child)
{
    // The row's current count goes along as the position, so a row that already has two children
    // passes 2.
    ParamValue value{child, parent.getParameterValues()[row].count};
    parent.setParameter(row, value);
}
