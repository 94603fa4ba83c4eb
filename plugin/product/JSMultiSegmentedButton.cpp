#include "JSMultiSegmentedButton.h"

#include "DSPParameter.h"
#include "PluginEditorBase.h"

#include <algorithm>

Registrar JSMultiSegmentedButton::registrar("multi_segmented_button", JSMultiSegmentedButton::create);

namespace
{
// The choices each picture shows, one frame apiece.
constexpr int kitChoices = 5;
constexpr int characterChoices = 6;

// The kit's picture goes with the kit's five choices. Without content there is no parameter to
// count them, and the script's name for the parameter tells the kit selector from the character
// selector instead.
bool showsKits(DSPParameter* parameter, juce::DynamicObject* properties)
{
    if (parameter != nullptr)
        return static_cast<int>(parameter->getMaxValue()) == kitChoices - 1;
    return properties != nullptr && properties->getProperty("param_identifier").toString() == "kit";
}
} // namespace

JSMultiSegmentedButton::JSMultiSegmentedButton(PluginEditorBase* editor, juce::DynamicObject* properties,
                                               DSPParameter* parameter)
    : JSSegmentedButton(editor, properties, parameter),
      highestIndex(parameter != nullptr ? static_cast<int>(parameter->getMaxValue()) : 0),
      kits(showsKits(parameter, properties)),
      // Unbound, the picture's own frames: its first frame shows, however tall the strip.
      frames(parameter != nullptr ? highestIndex + 1 : (kits ? kitChoices : characterChoices))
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
    selectorImage = editor->lookupImage(kits ? "Kit Selector.png" : "Character Selector.png");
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
    if (selectorImage == nullptr || !selectorImage->isValid() || currentIndex < 0 || frames <= 0)
        return;
    const int frameHeight = selectorImage->getLogicalHeight() / frames;
    const int pixelFrameHeight = selectorImage->getHeight() / frames;
    g.drawImage(*selectorImage, 0, 0, selectorImage->getLogicalWidth(), frameHeight, 0,
                currentIndex * pixelFrameHeight, selectorImage->getWidth(), pixelFrameHeight);
}
