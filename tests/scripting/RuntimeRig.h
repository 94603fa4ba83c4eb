#pragma once

#include "audio/Context.h"
#include "audio/Instrument.h"
#include "scripting/Script.h"
#include "scripting/ScriptInterface.h"
#include "state/InstrumentText.h"
#include "support/LogCapture.h"

#include <memory>
#include <string>
#include <vector>

// Instrument text holding the given script sources in its "Scripts" list (and `extraRows`,
// complete rows with their trailing comma, before it).
inline std::string instrumentWithScripts(const std::vector<std::string>& sources, const std::string& extraRows = "")
{
    std::string text = "{ \"Module\": \"Instrument\", \"Name\": \"Rig\", " + extraRows + "\"Scripts\": [";
    for (size_t i = 0; i < sources.size(); ++i)
    {
        text += i > 0 ? ", " : "";
        text += "{ \"Module\": \"Script\", \"Script\": \"";
        for (char c : sources[i])
        {
            if (c == '\n')
                text += "\\n";
            else if (c == '"' || c == '\\')
                text += std::string("\\") + c;
            else
                text += c;
        }
        text += "\" }";
    }
    return text + "] }";
}

// One instrument with scripts, started on its own context, driven through its MIDI entry and
// render loop. Every line a script writes with message is kept with its sample time.
struct RuntimeRig
{
    struct Line
    {
        int64_t sample;
        std::string text;
    };

    explicit RuntimeRig(const std::string& instrumentText, float sampleRate = 48000.0f)
    {
        ScriptInterface::installFactory();
        context.setSampleRate(sampleRate);
        Module* m = deserialize(instrumentText.c_str(), nullptr);
        instrument.reset(dynamic_cast<Instrument*>(m));
        if (instrument == nullptr)
        {
            delete m;
            return;
        }
        runtime()->setMessageListener(
            [](void* user, const char* text, int64_t sample) {
                static_cast<RuntimeRig*>(user)->lines.push_back({sample, text});
            },
            this);
        instrument->initAudio(&context);
        // Starting audio sends the scripts an all-notes-off; tests look at what follows.
        lines.clear();
    }

    ScriptInterface* runtime() const { return dynamic_cast<ScriptInterface*>(instrument->getScriptInterface()); }
    Script* script(int i) const { return dynamic_cast<Script*>(instrument->getScripts()[i]); }

    void midi(int status, int data1, int data2, float transpose = 0.0f)
    {
        instrument->midi(MIDI{status, data1, data2}, transpose);
    }
    // Renders in engine blocks, advancing the sample clock as the engine does.
    void render(int frames)
    {
        while (frames > 0)
        {
            const int n = std::min(frames, config::renderBlockSize);
            instrument->renderVoices(0, n);
            instrument->renderEffects(n);
            context.sampleClock += n;
            frames -= n;
        }
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const Line& l : lines)
            out.push_back(l.text);
        return out;
    }

    LogCapture log;
    Context context;
    std::unique_ptr<Instrument> instrument;
    std::vector<Line> lines;
};
