#pragma once

#include "IEngineBridge.h"
#include "IUserDialogs.h"
#include "PluginProcessorVE.h"
#include "audio/KeyboardState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// An engine that records what the processor asks of it. Its voices write, at each frame they
// render, the engine's running frame number plus one into the right output, and a 1 into the left
// output at the first frame after each note-on: so a test can tell which engine frame reached
// which host frame, and where a note lands.
class FakeEngine final : public IEngineBridge
{
public:
    struct Call
    {
        std::string what; // "voices", "effects", "midi", "sync", "offline", ...
        int a = 0, b = 0, c = 0;
        long long engineFrame = 0; // frames rendered when the call came
        EngineTransport transport{};
        bool operator==(const Call& o) const { return what == o.what && a == o.a && b == o.b && c == o.c; }
    };

    class Parameter final : public IEngineParameter
    {
    public:
        std::string key, name;
        int index = 0;
        float minValue = 0, maxValue = 1;
        int resolution = 0;
        float initValue = 0, defaultValue = 0, value = 0;
        int persistence = 7;
        bool inverted = false;
        bool switchKind = false;
        std::vector<std::string> steps;
        int defaultCC = -1;
        std::vector<float> setCalls;
        // False while the engine holds a value set back (a writer holds its render lock).
        bool settled = true;
        bool valuesSettled() const noexcept override { return settled; }

        std::string getKey() const override { return key; }
        std::string getName() const override { return name; }
        int getIndex() const override { return index; }
        float getMinValue() const override { return minValue; }
        float getMaxValue() const override { return maxValue; }
        int getResolution() const override { return resolution; }
        float getInitValue() const override { return initValue; }
        float getDefaultValue() const override { return defaultValue; }
        float getValue() const override { return value; }
        int getPersistence() const override { return persistence; }
        bool isAutomatable() const override { return (persistence & 1) != 0; }
        bool isInverted() const override { return inverted; }
        bool isSwitch() const override { return switchKind; }
        std::vector<std::string> getStepNames() const override { return steps; }
        int getDefaultCC() const override { return defaultCC; }
        // Runs once, at the next value set (a test acts in the middle of a restore there).
        std::function<void()> onNextSet;
        void setValue(float x) override
        {
            setCalls.push_back(x);
            value = x;
            if (auto once = std::move(onNextSet))
            {
                onNextSet = nullptr;
                once();
            }
        }
        std::string getText(float x) const override { return "text " + std::to_string(x); }
        // A number in units over the range; anything else keeps the value.
        float getValueForText(const std::string& text) const override
        {
            char* end = nullptr;
            const float x = std::strtof(text.c_str(), &end);
            if (end == text.c_str() || maxValue <= minValue)
                return value;
            return std::clamp((x - minValue) / (maxValue - minValue), 0.0f, 1.0f);
        }
        // With persistent step names given, the name of step i (of the current value for i < 0);
        // otherwise "step" and the number.
        std::vector<std::string> persistentSteps;
        std::string getPersistentStepName(int step) const override
        {
            if (persistentSteps.empty())
                return "step" + std::to_string(step);
            const int count = static_cast<int>(persistentSteps.size());
            if (step < 0)
                step = static_cast<int>(value * static_cast<float>(count - 1) + 0.5f);
            return step < count ? persistentSteps[static_cast<size_t>(step)] : std::string();
        }
    };

    bool contentOpens = true;
    std::vector<std::string> names{"Kit"};
    bool instrumentLoads = true;
    int minBlock = 0;
    std::vector<std::unique_ptr<Parameter>> ownedParameters;
    std::map<int, IEngineParameter*> parameters;
    bool internalChange = false;

    std::vector<Call> calls;
    int preloadWaits = 0;
    float** outputs = nullptr;
    long long framesRendered = 0;
    bool noteArmed = false;
    KeyboardState keyboard;

    Parameter& addParameter(int index)
    {
        ownedParameters.push_back(std::make_unique<Parameter>());
        auto& p = *ownedParameters.back();
        p.index = index;
        parameters[index] = &p;
        return p;
    }

    // Calls of the given kinds, in order.
    std::vector<Call> only(std::initializer_list<const char*> kinds) const
    {
        std::vector<Call> result;
        for (const auto& call : calls)
            for (const char* k : kinds)
                if (call.what == k)
                    result.push_back(call);
        return result;
    }

    void log(const char* what, int a = 0, int b = 0, int c = 0)
    {
        Call call;
        call.what = what;
        call.a = a;
        call.b = b;
        call.c = c;
        call.engineFrame = framesRendered;
        calls.push_back(call);
    }

    void setBlobAccessAdapterDelegate(VombrixEngine::IBlobAccess*) override { log("blob"); }
    bool initialiseFromBlobFile(const std::string&) override
    {
        log("open");
        return contentOpens;
    }
    bool loadContent() override
    {
        log("loadContent");
        return contentOpens;
    }
    std::vector<std::string> getInstrumentNames() override
    {
        log("names");
        return names;
    }
    bool loadInstrument(const std::string&) override
    {
        log("load");
        return instrumentLoads;
    }
    void startStreamingSampleData(bool wait) override
    {
        log("preload");
        preloadWaits += wait ? 1 : 0;
    }
    void setSampleRate(float rate) override { log("rate", static_cast<int>(rate)); }
    void setAudioOutputBuffers(float** channels, const int* counts) override
    {
        log("buffers", counts[0], counts[1]);
        outputs = channels;
    }
    // Runs inside startAudio, on the preparing thread (a test holds a prepare there).
    std::function<void()> onStartAudio;
    void startAudio() override
    {
        log("start");
        if (onStartAudio)
            onStartAudio();
    }
    int getMinBlockSize() override { return minBlock; }
    int getMaxBlockSize() override { return 64; }
    const KeyboardState* getKeyboardState() override
    {
        log("keyboard");
        return &keyboard;
    }
    void setOfflineRenderingMode(bool offline) override { log("offline", offline ? 1 : 0); }
    void syncToHostTransport(const EngineTransport& transport) override
    {
        log("sync");
        calls.back().transport = transport;
    }
    void receiveMidi(uint8_t status, uint8_t data1, uint8_t data2, float) override
    {
        log("midi", status, data1, data2);
        if ((status & 0xF0) == 0x90 && data2 > 0)
            noteArmed = true;
    }
    void renderVoices(int offset, int count) override
    {
        log("voices", offset, count);
        for (int i = offset; i < offset + count; ++i)
        {
            outputs[0][i] += noteArmed ? 1.0f : 0.0f;
            noteArmed = false;
            outputs[1][i] += static_cast<float>(++framesRendered);
        }
    }
    void renderEffects(int count) override { log("effects", count); }
    const std::map<int, IEngineParameter*>& getParamsByIndex() override { return parameters; }
    bool setMidiCCAssignment(int controller, const char*) override
    {
        log("cc", controller);
        return true;
    }
    bool internalParamChangeOccurred() override
    {
        const bool changed = internalChange;
        internalChange = false;
        return changed;
    }
};

// Dialogs that answer from a script and count what was shown. Posted work waits until the test
// runs it, as it would wait for the message thread; the dialogs themselves answer at once.
class FakeDialogs final : public IUserDialogs
{
public:
    std::vector<juce::String> answers; // paths the file chooser returns in turn; then cancel
    bool display = true;
    int warnings = 0, notices = 0, choosers = 0;
    juce::String lastWarning, lastNotice;
    std::vector<std::function<void()>> pending;

    // Runs the posted work, and what it posts in turn.
    void runPending()
    {
        while (!pending.empty())
        {
            auto work = std::move(pending.front());
            pending.erase(pending.begin());
            work();
        }
    }

    void post(std::function<void()> work) override { pending.push_back(std::move(work)); }
    void showWarning(const juce::String&, const juce::String& text, Done done) override
    {
        ++warnings;
        lastWarning = text;
        if (done)
            done();
    }
    void showNotice(const juce::String&, const juce::String& text, Done done) override
    {
        ++notices;
        lastNotice = text;
        if (done)
            done();
    }
    void chooseFileToOpen(const juce::String&, const juce::String&, Chosen chosen) override
    {
        ++choosers;
        juce::String next;
        if (!answers.empty())
        {
            next = answers.front();
            answers.erase(answers.begin());
        }
        chosen(next);
    }
    bool canChooseFiles() const override { return display; }
};

// The engine-bound processor with the fake engine and no editor of its own.
class TestProcessor final : public PluginProcessorVE
{
public:
    TestProcessor(std::unique_ptr<FakeEngine> fake, IUserDialogs& dialogs, VombrixEngine::IBlobAccess* blob)
        : PluginProcessorVE(std::move(fake), dialogs, blob)
    {
    }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    FakeEngine& fake() { return static_cast<FakeEngine&>(getEngine()); }
    using PluginProcessorVE::getChangeSet;
};
