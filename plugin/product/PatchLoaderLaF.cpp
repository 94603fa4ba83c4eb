/*
 * Paints and measures the preset menu: flat background, rows, section headers and scroll arrows.
 * Sizing and painting depend on the same fixed numbers, so these have to change together: a row is
 * 24 high, its text starts 24 in, and the 48 added to the text's width makes room for the tick at
 * the left and the arrow at the right. Without an editor the icons are left out and a default font
 * is used.
 */
#include "PatchLoaderLaF.h"

#include "EnhancedImage.h"
#include "PluginEditorBase.h"

namespace
{
constexpr const char* fontName = "Poppins-Regular.ttf";
constexpr float fontHeight = 16.0f;

juce::Font editorFont(PluginEditorBase* editor)
{
    if (editor != nullptr)
        if (const auto* font = editor->lookupFont(fontName))
            return font->withHeight(fontHeight);
    return juce::Font(fontHeight);
}
} // namespace

// The header font adds 0.08 of its height between letters: 1.28 at a height of 16.
PatchLoaderLaF::PatchLoaderLaF(PluginEditorBase* editor)
    : editor(editor), itemFont(editorFont(editor)),
      headerFont(editorFont(editor).withExtraKerningFactor(0.08f))
{
    // The menu draws its background itself; the window under it stays clear at the corners.
    setColour(juce::PopupMenu::backgroundColourId, juce::Colours::transparentBlack);
}

PatchLoaderLaF::~PatchLoaderLaF() = default;

void PatchLoaderLaF::drawAtPointSize(juce::Graphics& g, const EnhancedImage& image, int x, int y)
{
    if (!image.isValid())
        return;
    // The whole image is scaled into its logical size: 48 pixels with a logical width of 24 cover
    // 24 points.
    g.drawImage(image, x, y, image.getLogicalWidth(), image.getLogicalHeight(), 0, 0, image.getWidth(),
                image.getHeight());
}

void PatchLoaderLaF::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    g.setColour(juce::Colour(backgroundColour));
    g.fillRect(0, 0, width, height);
}

void PatchLoaderLaF::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                       bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                       const juce::String& text, const juce::String&, const juce::Drawable*,
                                       const juce::Colour*)
{
    if (isSeparator)
    {
        // Filled with the background colour, so a separator shows as a gap and not as a line.
        g.setColour(juce::Colour(backgroundColour));
        g.fillRect(area);
        return;
    }
    juce::Colour colour;
    // Ticked is tested before highlighted, so the current entry keeps its tick and grey text under
    // the mouse and gets no highlight fill.
    if (isTicked)
    {
        // Centres the icon 12 in from the left and top: one 16 wide spans 4 to 20 and stays clear
        // of the text at 24.
        if (const auto* tick = editor != nullptr ? editor->lookupImage("Icon Selected.png") : nullptr)
            drawAtPointSize(g, *tick, area.getX() + 12 - tick->getLogicalWidth() / 2,
                            area.getY() + 12 - tick->getLogicalHeight() / 2);
        colour = juce::Colour(textColour);
    }
    else if (isHighlighted)
    {
        g.setColour(juce::Colour(highlightColour));
        g.fillRect(area);
        colour = juce::Colour(backgroundColour);
    }
    else
        colour = juce::Colour(isActive ? textColour : inactiveTextColour);

    g.setColour(colour);
    g.setFont(itemFont);
    g.drawText(text, area.getX() + 24, area.getY(), area.getWidth(), area.getHeight(),
               juce::Justification::centredLeft, true);

    if (isActive && hasSubMenu && editor != nullptr)
        if (const auto* arrow =
                editor->lookupImage(isHighlighted ? "Icon Next Level Pos.png" : "Icon Next Level Neg.png"))
            drawAtPointSize(g, *arrow, area.getX() + area.getWidth() - 24,
                            area.getY() + (area.getHeight() - arrow->getLogicalHeight()) / 2);
}

void PatchLoaderLaF::drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area,
                                                const juce::String& sectionName)
{
    g.setColour(juce::Colour(backgroundColour));
    g.fillRect(area);
    g.setColour(juce::Colour(textColour));
    g.setFont(headerFont);
    g.drawText(sectionName.toUpperCase(), area.getX() + 10, area.getY() + 5, area.getWidth(),
               area.getHeight() - 10, juce::Justification::centredLeft, true);
}

void PatchLoaderLaF::drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool isScrollUpArrow)
{
    g.setColour(juce::Colour(backgroundColour));
    g.fillRect(0, 0, width, height);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float y1 = isScrollUpArrow ? 0.6f * h : 0.3f * h;
    const float y2 = isScrollUpArrow ? 0.3f * h : 0.6f * h;
    juce::Path arrow;
    // For 100 by 20 pointing up, the base runs from 44 to 56 at y 12 and the tip is at (50, 6);
    // pointing down swaps the two heights.
    arrow.addTriangle(w / 2.0f - 0.3f * h, y1, w / 2.0f + 0.3f * h, y1, w / 2.0f, y2);
    g.setColour(juce::Colour(textColour));
    g.fillPath(arrow);
}

void PatchLoaderLaF::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator,
                                               int standardMenuItemHeight, int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        // Half a standard row, so 12 for a standard height of 24, or 10 when no standard height is
        // given.
        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight / 2 : 10;
        return;
    }
    idealHeight = 24;
    idealWidth = getPopupMenuFont().getStringWidth(text) + 48;
}

int PatchLoaderLaF::getMenuWindowFlags()
{
    return juce::ComponentPeer::windowHasDropShadow;
}
