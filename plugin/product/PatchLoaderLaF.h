#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class EnhancedImage;
class PluginEditorBase;

// The look of the preset menu, and the base of the product's combo-box looks: a dark menu with
// grey entries, a tick icon before the current entry and an arrow after entries that open a
// sub-menu. Its icons are the editor's images, looked up on every paint, so they follow the
// display's resolution; its fonts are the editor's as of construction.
class PatchLoaderLaF : public juce::LookAndFeel_V2
{
public:
    explicit PatchLoaderLaF(PluginEditorBase* editor);
    ~PatchLoaderLaF() override;

    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                           bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                           const juce::String& text, const juce::String& shortcutKeyText,
                           const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area,
                                    const juce::String& sectionName) override;
    void drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool isScrollUpArrow) override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    // The drop shadow only.
    int getMenuWindowFlags() override;

    static constexpr juce::uint32 backgroundColour = 0xFF31313A;
    static constexpr juce::uint32 textColour = 0xFFB4B4B7;
    static constexpr juce::uint32 inactiveTextColour = 0xFF666666;
    static constexpr juce::uint32 highlightColour = 0xFFA1A0A5;

    const juce::Font& getItemFont() const noexcept { return itemFont; }
    const juce::Font& getHeaderFont() const noexcept { return headerFont; }

protected:
    // The image at its size in points, its top left at (x, y).
    static void drawAtPointSize(juce::Graphics& g, const EnhancedImage& image, int x, int y);

    PluginEditorBase* const editor;
    juce::Font itemFont;
    juce::Font headerFont;
};
