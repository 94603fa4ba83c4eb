#pragma once

// Fixtures of the editor framework's tests: a processor that declares the product's parameter
// keys, an editor that runs the scripts it is given over the compiled-in images and fonts, and
// small controls registered under test-only type names.
#include "ControlFactory.h"
#include "DSPParameter.h"
#include "JSControlBase.h"
#include "JSListeners.h"
#include "PluginEditorBase.h"
#include "PluginProcessorBase.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace juce
{
// JUCE's own step of its Linux message loop: delivers one pending message, or returns false.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace uitest
{
// Delivers every message posted so far, as the host's message loop would.
inline void drainMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

struct ParameterSpec
{
    ParameterSpec(juce::String key, float minValue = 0.0f, float maxValue = 1.0f, int resolution = 0,
                  float initValue = 0.0f, juce::String unit = {}, bool automatable = true,
                  int flags = DSPParameter::flagHostVisible | DSPParameter::flagSession |
                              DSPParameter::flagPreset)
        : key(std::move(key)), minValue(minValue), maxValue(maxValue), resolution(resolution),
          initValue(initValue), unit(std::move(unit)), automatable(automatable), flags(flags)
    {
    }
    juce::String key;
    float minValue, maxValue;
    int resolution;
    float initValue;
    juce::String unit;
    bool automatable;
    int flags;
};

// The product's parameter keys with the demo content's ranges.
std::vector<ParameterSpec> productParameters();

// A processor without an engine: its parameters record changes in the change set, as the real
// one does.
class FixtureProcessor final : public PluginProcessorBase
{
public:
    explicit FixtureProcessor(std::vector<ParameterSpec> specs = productParameters());
    ~FixtureProcessor() override;

    void retrieveAllDspParameters() override;
    void setParameterInDspLib(int, float) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    DSPParameter* parameter(const juce::String& key) { return getDSPParameter(getParameterIndex(key)); }

private:
    std::vector<ParameterSpec> specs;
};

// An editor over the compiled-in images and fonts that runs the scripts it is given (the
// product's own when none are).
class FixtureEditor final : public PluginEditorBase
{
public:
    FixtureEditor(PluginProcessorBase& processor, juce::StringArray scripts,
                  ProgramManagerBase* programs = nullptr, bool suppress = true, int displayHeight = 1200);
    ~FixtureEditor() override;

    void retrieveAllImages(ImageCache& cache) override;
    void retrieveAllFonts(FontMap& fonts) override { retrieveFontsFromResources(fonts); }
    void retrieveAllUIScripts(ScriptSet& scripts) override;
    bool suppressDefaultUI() override { return suppress; }
    int getDisplayAreaHeight() override { return displayHeight; }
    std::vector<jsUIControl> generateDefaultUI() override
    {
        ++defaultUIGenerated;
        return {};
    }

    int imagesDecoded = 0;
    int defaultUIGenerated = 0;

private:
    juce::StringArray scripts;
    bool suppress;
    int displayHeight;
};

// "fixture_knob": a slider bound through JSSliderListener that draws the frame of its strip
// ("images": {"file_name_sprite", "sprite_frames"}) for its value, looked up again when the pixel
// scale switches.
class FixtureKnob final : public juce::Slider, public JSControlBase
{
public:
    FixtureKnob(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);
    bool isTextual() override { return false; }
    void update(float value) override { setValue(value, juce::dontSendNotification); }
    void applyProperties() override;
    void reLookupImages() override;
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

    EnhancedImage* sprite = nullptr;
    int frames = 1;
    int lookups = 0;

private:
    JSSliderListener listener;
};

// "fixture_toggle": an on/off button that persists its state without a parameter and switches
// its state trigger (second state when on, first when off).
class FixtureToggle final : public juce::ToggleButton, public JSControlBase
{
public:
    FixtureToggle(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);
    bool isTextual() override { return false; }
    void update(float value) override;
    void triggerUIStateChanges() override;
    juce::var getValueToPersist() override { return getToggleState(); }
    void setPersistedValue(const juce::var& value) override;
    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }
    void applyProperties() override;

private:
    JSToggleListener listener;
};

// "fixture_text": a label showing its parameter's text.
class FixtureText final : public juce::Label, public JSControlBase
{
public:
    FixtureText(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter)
        : JSControlBase(editor, properties, parameter)
    {
    }
    bool isTextual() override { return true; }
    void update(const juce::String& text) override { setText(text, juce::dontSendNotification); }
    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }
    void applyProperties() override;
};

// "fixture_box": a plain container other controls can be placed in, counting its destruction.
class FixtureBox final : public juce::Component, public JSControlBase
{
public:
    FixtureBox(PluginEditorBase* editor, juce::DynamicObject* properties) : JSControlBase(editor, properties)
    {
        ++alive;
    }
    ~FixtureBox() override { --alive; }
    bool isTextual() override { return false; }
    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }
    void applyProperties() override;
    static int alive;
};

// A script entry as the interpreter would make it, from JSON text.
juce::DynamicObject::Ptr entry(const juce::String& json);
} // namespace uitest
