#pragma once

// What the tests of the generic controls share: an editor over the compiled-in resources that
// runs the scripts it is given and shows what it registered, synthetic mouse gestures, pictures
// of controls and of strip frames, and a watcher of a parameter's host gestures.
#include "UIFixtures.h"

#include <vector>

namespace controltest
{
// A base editor running the given scripts (none for no script at all). Unless suppressed, a
// script that binds nothing gets the fallback editor, as any editor on the base does.
class ControlsEditor final : public PluginEditorBase
{
public:
    ControlsEditor(PluginProcessorBase& processor, juce::StringArray scripts, bool suppress = true);
    ~ControlsEditor() override;

    void retrieveAllImages(ImageCache& cache) override;
    void retrieveAllFonts(FontMap& fonts) override { retrieveFontsFromResources(fonts); }
    void retrieveAllUIScripts(ScriptSet& scripts) override;
    bool suppressDefaultUI() override { return suppress; }
    bool needsScrolling(int) override { return false; }

    bool isTicked(const ITimerCallback* control) const;
    bool isRetinaEnabled(const JSControlBase* control) const;

    // The first control of a type, in the order they were added.
    template <typename Control> Control* first() const
    {
        for (const auto& record : unboundControls)
            if (auto* control = dynamic_cast<Control*>(record.control))
                return control;
        for (const auto& [index, record] : boundControls)
            if (auto* control = dynamic_cast<Control*>(record.control))
                return control;
        return nullptr;
    }

private:
    juce::StringArray scripts;
    bool suppress;
};

// One control entry in a script.
juce::String addControl(const juce::String& json);

constexpr int left = juce::ModifierKeys::leftButtonModifier;
constexpr int right = juce::ModifierKeys::rightButtonModifier;
constexpr int alt = juce::ModifierKeys::altModifier;

juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position, int modifiers,
                            juce::Point<float> downAt, bool dragged);
// A press, moves with the button held, and the release, as the component would get them.
void press(juce::Component& component, float x, float y, int modifiers = left);
void dragTo(juce::Component& component, float fromX, float fromY, float x, float y, int modifiers = left);
void release(juce::Component& component, float x, float y, int modifiers = left);
void wheel(juce::Component& component, float deltaY);

// The component painted offscreen at a pixel scale.
juce::Image picture(juce::Component& component, float scale = 1.0f);
// Paints the editor at a pixel scale, so that it switches its controls' images, and delivers
// the switch.
void paintEditorAt(PluginEditorBase& editor, float scale);
// The pixels of one frame of a strip.
juce::Image frameOf(const EnhancedImage& strip, int frames, int frame);
// How many pixels of two images of one size differ by more than scaling's rounding.
int differingPixels(const juce::Image& a, const juce::Image& b);

// Records a parameter's host gestures: "begin" and "end" in order.
struct GestureWatcher final : juce::AudioProcessorParameter::Listener
{
    explicit GestureWatcher(juce::AudioProcessorParameter& parameter);
    ~GestureWatcher() override;
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool starting) override { gestures.add(starting ? "begin" : "end"); }
    juce::AudioProcessorParameter& parameter;
    juce::StringArray gestures;
};
} // namespace controltest
