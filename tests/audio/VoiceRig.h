#pragma once

#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "audio/SamplePool.h"
#include "audio/ScriptEvent.h"
#include "audio/Voice.h"
#include "audio/VoiceGroup.h"
#include "audio/VoicePool.h"
#include "audio/Zone.h"
#include "state/InstrumentText.h"

#include "audio/MemoryStreamServer.h"
#include "audio/SampleFixture.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// An instrument under a sample pool with an in-memory stream server, rendering 64-frame blocks
// into one stereo output. Notes go straight to Instrument::noteEvent, as the script runtime
// hands them on.
struct VoiceRig
{
    static constexpr int block = 64;

    explicit VoiceRig(float rate = 48000.0f)
        : server(new MemoryStreamServer), pool(server), output(outs, 2, block)
    {
        pool.setSampleFactory(&SampleFixture::make);
        context.setSampleRate(rate);
        outs[0] = left;
        outs[1] = right;
        outputList[0] = &output;
        context.outputBuses = outputList;
        context.numOutputBuses = 1;
    }
    ~VoiceRig()
    {
        if (pool.getVoicePool() != nullptr)
            pool.getVoicePool()->freeAll();
        instrument.reset();
    }

    static std::string fixture(const char* name)
    {
        std::ifstream in(std::string(VOMBRIX_FIXTURES) + "/voices/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Reads the instrument, links its zones to their samples, loads the preload regions and
    // starts audio.
    bool load(const char* name)
    {
        const std::string text = fixture(name);
        Module* m = deserialize(text.c_str(), &pool);
        instrument.reset(dynamic_cast<Instrument*>(m));
        if (!instrument)
        {
            delete m;
            return false;
        }
        instrument->setVoicePool(pool.getVoicePool());
        for (int g = 0; g < instrument->groupCount(); ++g)
            for (int z = 0; instrument->getGroup(g)->zoneAt(z) != nullptr; ++z)
                pool.attachZone(*instrument->getGroup(g)->zoneAt(z));
        return start();
    }
    bool start()
    {
        pool.updatePreload();
        if (!server->waitIdle())
            return false;
        instrument->initAudio(&context);
        return true;
    }

    Group* group(int i) const { return instrument->getGroup(i); }
    VoiceGroup* voiceGroup(int i) const { return static_cast<VoiceGroup*>(instrument->getVoiceGroups()[i]); }
    VoicePool& voices() { return *pool.getVoicePool(); }

    ScriptEvent* note(int key, int velocity = 127)
    {
        events.push_back(std::make_unique<ScriptEvent>());
        ScriptEvent* e = events.back().get();
        *e = ScriptEvent{};
        e->type = 1;
        e->note = key;
        e->value = velocity;
        e->gain = 1.0f;
        e->timeStamp = context.sampleClock;
        instrument->noteEvent(e);
        return e;
    }
    void release(ScriptEvent* e)
    {
        e->released = true;
        e->releaseVelocity = 64;
        instrument->noteEvent(e);
    }

    // Renders blocks and appends them to the captured channels.
    void render(int blocks = 1)
    {
        for (int b = 0; b < blocks; ++b)
        {
            std::fill(left, left + block, 0.0f);
            std::fill(right, right + block, 0.0f);
            instrument->renderVoices(0, block);
            context.sampleClock += block;
            capturedLeft.insert(capturedLeft.end(), left, left + block);
            capturedRight.insert(capturedRight.end(), right, right + block);
        }
    }

    // Renders one span of up to a block into cleared outputs and appends it to `out`, its left
    // frames first, then its right ones.
    void spanInto(std::vector<float>& out, int frames)
    {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        instrument->renderVoices(0, frames);
        context.sampleClock += frames;
        out.insert(out.end(), left, left + frames);
        out.insert(out.end(), right, right + frames);
    }

    int activeVoices()
    {
        int n = 0;
        for (Voice* v = voices().activeVoices(); v != nullptr; v = v->next)
            ++n;
        return n;
    }

    MemoryStreamServer* server; // owned by the pool
    SamplePool pool;
    Context context;
    float left[block] = {};
    float right[block] = {};
    float* outs[2] = {};
    Bus output;
    Bus* outputList[1] = {};
    std::unique_ptr<Instrument> instrument;
    std::vector<std::unique_ptr<ScriptEvent>> events;
    std::vector<float> capturedLeft, capturedRight;
};
