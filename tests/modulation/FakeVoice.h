#pragma once

// A stand-in voice for driving generators, routings and elements directly: it offers the two
// voice interfaces and a minimal version of the voice's modulation order (generators advance,
// then the generator-stage records, then the rest).

#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "filters/Filter.h"
#include "modulation/Mod.h"
#include "modulation/ModRouting.h"
#include "modulation/ModSource.h"
#include "modulation/ModSrc.h"
#include "modulation/ModVoice.h"
#include "state/EngineConfig.h"
#include "state/Module.h"
#include "state/ModuleFactory.h"
#include "state/Param.h"

#include <cstdint>
#include <memory>
#include <vector>

// Controller floats as the instrument keeps them: 197 values, then 16 channel blocks of 130.
constexpr int numControllerFloats =
    config::numControllerValues + config::midiChannels * config::channelControllerValues;

class FakeVoice : public VoiceInfo, public ModVoice
{
public:
    Context* ctx = nullptr;
    int keyNumber = 60;
    int velocityValue = 100;
    int channel = 0;
    float values[ModVoice::NumValues] = {};
    ModSrc generators[config::maxModSourcesPerVoice];
    int generatorCount = 0;
    ModSrc* envelope = nullptr;
    alignas(16) unsigned char memory[256] = {};
    bool memoryTaken = false;
    float controllerSet[config::numControllerValues] = {};
    float eventParams[4] = {};

    void setKey(int key)
    {
        keyNumber = key;
        values[ModVoice::KeyTrack] = (key - 60) / 12.0f;
        values[ModVoice::Pitch] = values[ModVoice::KeyTrack];
    }
    void setVelocity(int v)
    {
        velocityValue = v;
        values[ModVoice::Velocity] = (v - 1) / 126.0f;
    }

    float* getPitch(bool) override { return &values[ModVoice::Pitch]; }
    intptr_t getInfo(int kind) const override
    {
        switch (kind)
        {
        case InfoContext:
            return reinterpret_cast<intptr_t>(ctx);
        case InfoKey:
            return keyNumber;
        case InfoVelocity:
            return velocityValue;
        default:
            return 0;
        }
    }
    void* getMemoryBuffer(int bytes) override
    {
        if (memoryTaken || bytes > static_cast<int>(sizeof(memory)))
            return nullptr;
        memoryTaken = true;
        return memory;
    }
    void setModSource(int index, float x) override
    {
        if (index >= 0 && index < config::numControllerValues)
            controllerSet[index] = x;
        else if (index < 0 && -index - 1 < 4)
            eventParams[-index - 1] = x;
    }

    const float* modValue(Value which) override { return &values[which]; }
    ModSrc* modGenerator(int index) override
    {
        return index >= 0 && index < generatorCount ? &generators[index] : nullptr;
    }
    int midiChannel() const override { return channel; }
    ModSrc* amplitudeEnvelope() const override { return envelope; }
    void setAmplitudeEnvelope(ModSrc* generator) override { envelope = generator; }
    RandomGenerator& random() override { return randomValues; }
    RandomGenerator randomValues;
};

// An instrument holding one group, for routings that belong to a group.
struct GroupSetup
{
    Instrument instrument{nullptr};
    Group* group = static_cast<Group*>(ModuleFactory::create("Group", &instrument, Instrument::RowGroups));

    void setBendRange(int semitones) { instrument.setInt(Instrument::RowPitchBendRange, semitones); }
};

// Runs generators and routings of one note in the voice's order, at 44.1 kHz, 64-frame blocks.
class ModHarness
{
public:
    static constexpr float sampleRate = 44100.0f;
    static constexpr double blockSeconds = 64.0 / 44100.0;

    ModHarness() { controllers.assign(numControllerFloats, 0.0f); }

    // Starts generator `source` as generator n of the voice (its own Intensity routings apply).
    ModSrc& addGenerator(ModSource* source)
    {
        ModSrc& g = voice.generators[voice.generatorCount++];
        g.preInit(source, &context);
        return g;
    }
    // A record aimed at destination `slot` array (a generator's slots, an element's or the
    // fake voice's group slots), applied in order every block.
    Mod& route(ModRouting* routing, float* base, bool generatorStage = false)
    {
        auto& list = generatorStage ? stageMods : mods;
        list.emplace_back(std::make_unique<Mod>());
        list.back()->init(routing, &voice, base, controllers.data(),
                          controllers.data() + config::numControllerValues, static_cast<float>(blockSeconds));
        return *list.back();
    }
    // The rest of the note start, once the generator stage is set up.
    void start()
    {
        for (auto& m : stageMods)
            m->apply();
        for (int i = 0; i < voice.generatorCount; ++i)
        {
            int highest = 0;
            for (auto& m : stageMods)
                for (int s = 1; s < ModSrc::numSlots; ++s)
                    if (m->getDestination() == voice.generators[i].slots() + s && s > highest)
                        highest = s;
            voice.generators[i].setInputCount(highest);
            voice.generators[i].startSegments();
        }
    }
    // One control block: generators advance, then every record applies. `slots` are reset to
    // their neutral values first, as the voice rewrites its own slots.
    void block(double seconds = blockSeconds)
    {
        for (int i = 0; i < voice.generatorCount; ++i)
            voice.generators[i].update(seconds, seconds * context.beatsPerSample * context.sampleRate);
        for (auto& m : stageMods)
            m->apply();
        for (float& s : groupSlots)
            s = 0.0f;
        groupSlots[ModRouting::DestVolume] = 1.0f;
        for (auto& m : mods)
            m->apply();
    }

    Context context;
    FakeVoice voice;
    std::vector<float> controllers;
    float groupSlots[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<std::unique_ptr<Mod>> stageMods;
    std::vector<std::unique_ptr<Mod>> mods;
};

template <class T> std::unique_ptr<T> makeModule(const char* typeName, Module* parent = nullptr)
{
    return std::unique_ptr<T>(static_cast<T*>(ModuleFactory::create(typeName, parent)));
}
