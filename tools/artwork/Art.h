#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <string>
#include <vector>

// The editor's artwork: every image is one vector drawing in points, rendered once at its normal
// size and once at twice that size for double-resolution displays. The drawings use only the
// colours below and two fonts, so that the whole editor reads as one dark instrument panel.
namespace art
{
namespace colour
{
// The panel family (back to front) and the two text greys.
inline const juce::Colour base{0xff1b1b21};
inline const juce::Colour well{0xff17171c};
inline const juce::Colour divider{0xff23232c};
inline const juce::Colour field{0xff282831};
inline const juce::Colour panel{0xff31313a};
inline const juce::Colour raised{0xff3b3b45};
inline const juce::Colour rim{0xff4a4a55};
inline const juce::Colour text{0xffb4b4b7};
inline const juce::Colour textBright{0xffd8d8d9};
inline const juce::Colour textDim{0xff6e6e78};
// The lamps: one-shot instruments, phrases and styles, solo, mute.
inline const juce::Colour cyan{0xff00eeff};
inline const juce::Colour pink{0xffff5cf4};
inline const juce::Colour orange{0xffff8533};
inline const juce::Colour red{0xffff0066};
// Light keys and knob caps.
inline const juce::Colour keyLight{0xffc9c9ce};
inline const juce::Colour keyLightShade{0xffa7a7ae};
} // namespace colour

// Fonts the drawings print with (the labels of the panel, the button captions, the logo).
struct Fonts
{
    juce::Typeface::Ptr regular, bold, black;
    // Loaded from the font folder; false when a file is missing.
    bool load(const juce::File& folder, juce::String& error);
};
const Fonts& fonts();
// Loads the fonts once, before anything is drawn.
bool loadFonts(const juce::File& folder, juce::String& error);
// Releases them before the framework shuts down.
void unloadFonts();

juce::Font boldFont(float height, float kerning = 0.08f);
juce::Font blackFont(float height, float kerning = 0.06f);
juce::Font regularFont(float height, float kerning = 0.0f);

// One frame of an image, drawn in points into (0, 0, width, height).
using Drawing = std::function<void(juce::Graphics&, int frame, float width, float height)>;

// An image as the resource tables hold it: its normal size in pixels, its frames stacked
// vertically, whether it has a double-resolution twin, and which table it belongs to.
struct ImageSpec
{
    std::string key;     // the normalised resource stem, e.g. "icon_close"
    int width = 0;       // of one frame, in points (= normal pixels)
    int frameHeight = 0; // in points
    int frames = 1;
    bool twin = true;
    bool fallbackTable = false; // the fallback editor's table rather than the product's
    int twinExtraRows = 0;      // rows the twin has beyond twice the normal height
    Drawing draw;
};

// The full list, in the order the generator writes them.
std::vector<ImageSpec> allImages();

// Image groups, one file each.
void addKnobs(std::vector<ImageSpec>& out);
void addButtons(std::vector<ImageSpec>& out);
void addSelectors(std::vector<ImageSpec>& out);
void addKeys(std::vector<ImageSpec>& out);
void addIcons(std::vector<ImageSpec>& out);
void addBackground(std::vector<ImageSpec>& out);
void addFallback(std::vector<ImageSpec>& out);

// Drawing helpers shared by the groups.
// A soft glow around a path: the path's shadow in the lamp colour, spread by the radius.
void glow(juce::Graphics& g, const juce::Path& path, juce::Colour colour, float radius, float opacity = 0.7f);
// A rounded rectangle panel with a one-point highlight along its upper edge.
void raisedPanel(juce::Graphics& g, juce::Rectangle<float> area, float corner, juce::Colour top,
                 juce::Colour bottom, juce::Colour outline);
// A sunken well: darker inside with a light lower lip.
void sunkenWell(juce::Graphics& g, juce::Rectangle<float> area, float corner, juce::Colour fill);
// An arc of a knob, angles in radians clockwise from twelve o'clock.
juce::Path arc(float cx, float cy, float radius, float from, float to);
// The product's emblem: a drum head with two sticks, centred on (cx, cy) with radius r.
void emblem(juce::Graphics& g, float cx, float cy, float r);
// Text fitted on one line into an area, no squeezing.
void label(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, const juce::Font& font,
           juce::Colour colour, juce::Justification justification = juce::Justification::centred);
} // namespace art
