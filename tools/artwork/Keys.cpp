#include "Art.h"

// The keyboard's pieces. Every semitone has a pad 24 points wide along the top row (light for
// the white notes, dark for the black ones), leaving room at its top for the lamp the keyboard
// draws itself; the lower halves of the white keys belong to the panel. A selected key lights the
// upper part of its lower half with a focus image: cyan for the one-shot instruments, pink for
// the phrase styles; a black key's focus is a short bar under its pad.
namespace art
{
namespace
{
void drawPad(juce::Graphics& g, bool light, bool pressed)
{
    auto pad = juce::Rectangle<float>(1.0f, 0.0f, 22.0f, 30.0f);
    juce::Path shape;
    shape.addRoundedRectangle(pad.getX(), pad.getY(), pad.getWidth(), pad.getHeight(), 3.0f, 3.0f, false,
                              false, true, true);
    if (!pressed)
        juce::DropShadow(juce::Colours::black.withAlpha(0.55f), 3, {0, 2}).drawForPath(g, shape);
    juce::Colour top, bottom;
    if (light)
    {
        top = pressed ? juce::Colour(0xffa4a4ab) : colour::keyLight;
        bottom = pressed ? juce::Colour(0xff8d8d95) : colour::keyLightShade;
    }
    else
    {
        top = pressed ? juce::Colour(0xff25252c) : juce::Colour(0xff383841);
        bottom = pressed ? juce::Colour(0xff1d1d23) : juce::Colour(0xff27272e);
    }
    g.setGradientFill(juce::ColourGradient(top, 0.0f, pad.getY(), bottom, 0.0f, pad.getBottom(), false));
    g.fillPath(shape);
    if (pressed)
    {
        // Pressed in: the upper edge falls into shadow.
        g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.3f), 0.0f, 0.0f,
                                               juce::Colours::transparentBlack, 0.0f, 6.0f, false));
        g.fillPath(shape);
    }
    else
    {
        // A lit bottom edge, as of a key rounded towards the player.
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(juce::Rectangle<int>(0, 26, 24, 5));
        g.setColour(juce::Colours::white.withAlpha(light ? 0.35f : 0.08f));
        g.strokePath(shape, juce::PathStrokeType(1.0f));
    }
    g.setColour(juce::Colour(0xff141418).withAlpha(0.8f));
    g.strokePath(shape, juce::PathStrokeType(0.8f));
}

void drawFocus(juce::Graphics& g, float width, float height, juce::Colour lamp)
{
    if (height <= 6.0f)
    {
        juce::Path bar;
        bar.addRoundedRectangle(2.0f, 2.0f, width - 4.0f, 2.5f, 1.25f);
        glow(g, bar, lamp, 2.5f, 0.9f);
        g.setColour(lamp);
        g.fillPath(bar);
        return;
    }
    // A wash over the upper part of the key's lower half, with a bright edge where it starts.
    const auto wash = juce::Rectangle<float>(1.0f, 6.5f, width - 2.0f, height - 6.5f);
    g.setGradientFill(juce::ColourGradient(lamp.withAlpha(0.55f), 0.0f, wash.getY(), lamp.withAlpha(0.0f),
                                           0.0f, wash.getBottom(), false));
    g.fillRoundedRectangle(wash, 2.0f);
    juce::Path edge;
    edge.addRoundedRectangle(2.0f, 5.0f, width - 4.0f, 2.0f, 1.0f);
    glow(g, edge, lamp, 3.0f, 0.9f);
    g.setColour(lamp);
    g.fillPath(edge);
}
} // namespace

void addKeys(std::vector<ImageSpec>& out)
{
    const struct
    {
        const char* key;
        bool light, pressed;
    } pads[] = {{"key_light_normal", true, false},
                {"key_light_pressed", true, true},
                {"key_dark_normal", false, false},
                {"key_dark_pressed", false, true}};
    for (const auto& pad : pads)
        out.push_back({pad.key, 24, 37, 1, true, false, 0,
                       [pad](juce::Graphics& g, int, float, float) { drawPad(g, pad.light, pad.pressed); }});

    // The focus images of both rows: the key names as the keyboard asks for them ("#" for every
    // black key, "h" for the white keys E and B, and two Cs per row).
    const struct
    {
        const char* note;
        int width, height;
    } focus[] = {{"", 22, 6},   {"a", 42, 24}, {"c", 38, 25}, {"d", 38, 24},
                 {"e", 38, 24}, {"f", 38, 24}, {"g", 42, 24}, {"h", 38, 24}};
    for (const auto& f : focus)
        for (const bool styles : {false, true})
        {
            const juce::Colour lamp = styles ? colour::pink : colour::cyan;
            const auto draw = [lamp](juce::Graphics& g, int, float w, float h) { drawFocus(g, w, h, lamp); };
            const std::string row = styles ? "_style_fokused" : "_instrument_fokused";
            if (std::string(f.note) == "c")
            {
                out.push_back({(styles ? "c3" : "c1") + row, f.width, f.height, 1, true, false, 0, draw});
                out.push_back({(styles ? "c4" : "c2") + row, f.width, f.height, 1, true, false, 0, draw});
            }
            else
                out.push_back({f.note + row, f.width, f.height, 1, true, false, 0, draw});
        }
}
} // namespace art
