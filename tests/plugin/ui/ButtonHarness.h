#pragma once

// The harness of the button and label tests: an editor that builds the script it is given over
// the compiled-in images plus a few plain-coloured test images, and that answers a request for
// the MIDI-learn menu as the real one would without showing it (a pop-up window would need a
// window manager); synthetic mouse events; and pixel helpers.
#include "UIFixtures.h"

#include <gtest/gtest.h>

namespace buttontest
{
// Plain colours the test images are painted in, so a pixel tells which image was drawn.
inline const juce::Colour red{0xffff0000}, green{0xff00ff00}, blue{0xff0000ff}, yellow{0xffffff00};

// A solid image, or a strip of solid frames stacked vertically, one colour each.
inline juce::Image solid(int width, int height, std::initializer_list<juce::Colour> frames)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    const int frameHeight = height / static_cast<int>(frames.size());
    int y = 0;
    for (const auto colour : frames)
    {
        g.setColour(colour);
        g.fillRect(0, y, width, frameHeight);
        y += frameHeight;
    }
    return image;
}

// Adds the test images to a processor's cache, which must already hold the compiled-in ones.
inline void addTestImages(PluginProcessorBase& processor)
{
    auto& cache = processor.imageCache;
    cache["test_on_png"] = EnhancedImage(solid(10, 10, {red}), false);
    cache["test_off_png"] = EnhancedImage(solid(12, 8, {blue}), false);
    cache["test_on_pressed_png"] = EnhancedImage(solid(10, 10, {green}), false);
    cache["test_off_pressed_png"] = EnhancedImage(solid(12, 8, {yellow}), false);
    cache["test_hover_png"] = EnhancedImage(solid(10, 10, {yellow}), false);
    // A two-frame strip at double resolution: on (red) above, off (blue) below.
    cache["test_sprite@2x_png"] = EnhancedImage(solid(40, 96, {red, blue}), true);
    // Push-button strips: normal, hovered, pressed.
    cache["test_strip3_png"] = EnhancedImage(solid(10, 30, {red, green, blue}), false);
    // Segment images of 200 by 20 points, at double resolution.
    cache["test_segments_on@2x_png"] = EnhancedImage(solid(400, 40, {red}), true);
    cache["test_segments_off@2x_png"] = EnhancedImage(solid(400, 40, {blue}), true);
}

// The editor of these tests. The processor's image cache is filled once by a fixture editor,
// as editors of one processor share it; the test images join it.
class ControlEditor final : public PluginEditorBase
{
public:
    ControlEditor(PluginProcessorBase& processor, const juce::String& script)
        : PluginEditorBase(withImages(processor), nullptr), script(script)
    {
        setupUI();
    }

    void retrieveAllImages(ImageCache&) override {}
    void retrieveAllFonts(FontMap& fontMap) override { retrieveFontsFromResources(fontMap); }
    void retrieveAllUIScripts(ScriptSet& scripts) override
    {
        scripts.clear();
        scripts.insert(script);
    }
    bool suppressDefaultUI() override { return true; }
    int getDisplayAreaHeight() override { return 1200; }

    // Builds the menu as the real editor does, and counts it instead of showing it.
    bool showContextMenu(JSControlBase* control) override
    {
        juce::PopupMenu menu;
        int index = -1;
        const bool shown = buildContextMenu(control, menu, index);
        menusShown += shown ? 1 : 0;
        return shown;
    }

    template <typename Control> Control* find(const juce::String& path)
    {
        return dynamic_cast<Control*>(findChildWithIDRecursive(path));
    }

    int menusShown = 0;

private:
    static PluginProcessorBase& withImages(PluginProcessorBase& processor)
    {
        if (processor.imageCache.empty())
            uitest::FixtureEditor warm(processor, {"JSObject.setProperties({});"});
        addTestImages(processor);
        return processor;
    }

    juce::String script;
};

inline const juce::ModifierKeys left{juce::ModifierKeys::leftButtonModifier};
inline const juce::ModifierKeys right{juce::ModifierKeys::rightButtonModifier};
inline const juce::ModifierKeys altLeft{juce::ModifierKeys::leftButtonModifier |
                                        juce::ModifierKeys::altModifier};

// A mouse event at (x, y) in the component's coordinates.
inline juce::MouseEvent mouseAt(juce::Component& component, float x, float y, juce::ModifierKeys mods = left)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods, 0, 0, 0, 0, 0,
                            &component, &component, juce::Time(), {x, y}, juce::Time(), 1, false);
}

// Mouse handlers through the component, where widgets keep theirs protected.
inline void press(juce::Component& component, float x, float y, juce::ModifierKeys mods = left)
{
    component.mouseDown(mouseAt(component, x, y, mods));
}
inline void release(juce::Component& component, float x, float y, juce::ModifierKeys mods = left)
{
    component.mouseUp(mouseAt(component, x, y, mods));
}

// Press and release at one point, as a click.
inline void click(juce::Component& component, float x = 1.0f, float y = 1.0f, juce::ModifierKeys mods = left)
{
    const auto event = mouseAt(component, x, y, mods);
    component.mouseDown(event);
    component.mouseUp(event);
}

// The component painted on its own, at a pixel scale.
inline juce::Image shot(juce::Component& component, float scale = 1.0f)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, scale);
}

// The pixels of one frame of a strip.
inline juce::Image frameOf(const EnhancedImage& strip, int frames, int frame)
{
    const int h = strip.getHeight() / frames;
    return strip.getImage().getClippedImage({0, frame * h, strip.getWidth(), h});
}

// How many pixels of two images of one size differ by more than a little (rounding in scaling);
// every pixel when the sizes differ.
inline int differingPixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight() + 1;
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            const int d = std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen()) +
                          std::abs(p.getBlue() - q.getBlue()) + std::abs(p.getAlpha() - q.getAlpha());
            count += d > 24 ? 1 : 0;
        }
    return count;
}

// Whether two colours are the same but for rounding.
inline bool near(juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance &&
           std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

// How many pixels of an image are not fully transparent.
inline int paintedPixels(const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    return count;
}

// The rectangle around every pixel that is near a colour (empty when there is none).
inline juce::Rectangle<int> areaOf(const juce::Image& image, juce::Colour colour, int tolerance = 60)
{
    juce::Rectangle<int> area;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (near(image.getPixelAt(x, y), colour, tolerance))
            {
                const juce::Rectangle<int> pixel(x, y, 1, 1);
                area = any ? area.getUnion(pixel) : pixel;
                any = true;
            }
    return area;
}
} // namespace buttontest
