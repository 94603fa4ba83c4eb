#include "JSMultiSegmentedButton.h"

#include "DSPParameter.h"
#include "PluginEditorBase.h"

#include <algorithm>

Registrar JSMultiSegmentedButton::registrar("multi_segmented_button", JSMultiSegmentedButton::create);

JSMultiSegmentedButton::JSMultiSegmentedButton(PluginEditorBase* editor, juce::DynamicObject* properties,
                                               DSPParameter* parameter)
    : JSSegmentedButton(editor, properties, parameter),
      highestIndex(parameter != nullptr ? static_cast<int>(parameter->getMaxValue()) : 0)
{
    lookUpSelectorImage();
    if (parameter != nullptr)
        update(parameter->currentUIValue());
}

JSMultiSegmentedButton::~JSMultiSegmentedButton() = default;

juce::Component* JSMultiSegmentedButton::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                                DSPParameter* parameter)
{
    auto* button = new JSMultiSegmentedButton(editor, properties, parameter);
    button->setup();
    return button;
}

void JSMultiSegmentedButton::lookUpSelectorImage()
{
    selectorImage = editor->lookupImage(highestIndex == 4 ? "Kit Selector.png" : "Character Selector.png");
}

void JSMultiSegmentedButton::reLookupImages()
{
    JSSegmentedButton::reLookupImages();
    lookUpSelectorImage();
}

void JSMultiSegmentedButton::update(float value)
{
    currentIndex = std::min(static_cast<int>(value + 0.5f), highestIndex);
    repaint();
}

int JSMultiSegmentedButton::cellAt(int x, int y) const
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return -1;
    return y * rows / getHeight() * columns + x * columns / getWidth();
}

void JSMultiSegmentedButton::mouseUp(const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    const auto at = event.getEventRelativeTo(this).getPosition();
    if (getLocalBounds().contains(at))
    {
        const int cell = cellAt(at.x, at.y);
        if (cell > highestIndex || cell < 0)
        {
            // No choice there: the press ends without a click.
            setState(isMouseOver() ? buttonOver : buttonNormal);
            return;
        }
        currentIndex = cell;
        repaint();
    }
    // The button's own release clicks, which sends the selected index.
    juce::TextButton::mouseUp(event);
}

void JSMultiSegmentedButton::paintButton(juce::Graphics& g, bool, bool)
{
    const int frames = highestIndex + 1;
    if (selectorImage == nullptr || !selectorImage->isValid() || currentIndex < 0 || frames <= 0)
        return;
    const int frameHeight = selectorImage->getLogicalHeight() / frames;
    const int pixelFrameHeight = selectorImage->getHeight() / frames;
    g.drawImage(*selectorImage, 0, 0, selectorImage->getLogicalWidth(), frameHeight, 0,
                currentIndex * pixelFrameHeight, selectorImage->getWidth(), pixelFrameHeight);
}
