#pragma once

#include "JSSegmentedButton.h"

// "multi_segmented_button": the kit and character selectors, a grid of three by two cells bound
// to one stepped parameter, one cell per choice from the top left. Its picture is a strip with a
// frame per choice, each showing the whole selector with that cell lit: "Kit Selector.png" for
// the kit's five choices, "Character Selector.png" otherwise. Without content (no parameter) the
// script's parameter name "kit" picks the kits' picture, and its first frame shows. A release on
// a cell beyond the last choice changes nothing.
class JSMultiSegmentedButton final : public JSSegmentedButton
{
public:
    JSMultiSegmentedButton(PluginEditorBase* editor, juce::DynamicObject* properties,
                           DSPParameter* parameter);
    ~JSMultiSegmentedButton() override;

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    void mouseUp(const juce::MouseEvent& event) override;
    void paintButton(juce::Graphics& g, bool over, bool down) override;
    int getCurrentState() override { return currentIndex; }
    using JSSegmentedButton::update;
    // The choice nearest the value, at most the last.
    void update(float value) override;
    void reLookupImages() override;

    // The cell under a point inside the control (which may be beyond the last choice).
    int cellAt(int x, int y) const;
    int getHighestIndex() const noexcept { return highestIndex; }

private:
    void lookUpSelectorImage();

    const int columns = 3;
    const int rows = 2;
    int highestIndex = 0;
    // Whether it shows the kits' picture, and how many frames that picture is cut into.
    bool kits = false;
    int frames = 1;
    int currentIndex = 0;
    // Looked up at construction and when the display's scale switches, never while painting.
    EnhancedImage* selectorImage = nullptr;

    static Registrar registrar;
};
