/*
 * Holds what the image groups share: the loaded typefaces, the assembled image list and the
 * drawing helpers. A successful loadFonts has to come before drawing, because the font makers read
 * the shared typefaces at the moment they are called. The helpers draw straight into the caller's
 * graphics context; where they narrow the clip or change the transform they restore it, but the
 * last colour or gradient set may stay behind.
 */
#include "Art.h"

namespace art
{
namespace
{
// The one shared set. Its three pointers are null until loadFonts fills them and again after
// unloadFonts.
Fonts loadedFonts;

// Returns null for an unreadable file and also for an empty one, so callers have a single failure
// to test.
juce::Typeface::Ptr loadTypeface(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes) || bytes.getSize() == 0)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(bytes.getData(), bytes.getSize());
}
} // namespace

bool Fonts::load(const juce::File& folder, juce::String& error)
{
    // Stores the face even when it is null, and touches the error text only on failure.
    const auto one = [&](const char* name, juce::Typeface::Ptr& into)
    {
        const auto file = folder.getChildFile(name);
        into = loadTypeface(file);
        if (into == nullptr)
            error = "cannot read the font " + file.getFullPathName();
        return into != nullptr;
    };
    // The && stops at the first failure, so the error names that file. If the bold file fails,
    // regular is already replaced and black keeps its former value.
    return one("Lato-Regular.ttf", regular) && one("Lato-Bold.ttf", bold) && one("Lato-Black.ttf", black);
}

const Fonts& fonts()
{
    return loadedFonts;
}

bool loadFonts(const juce::File& folder, juce::String& error)
{
    return loadedFonts.load(folder, error);
}

void unloadFonts()
{
    loadedFonts = {};
}

// Kerning is a proportion of the height, not points: 0.24 at height 16 adds about 3.8 points
// between letters.
static juce::Font make(const juce::Typeface::Ptr& face, float height, float kerning)
{
    juce::Font font(face);
    font.setHeight(height);
    font.setExtraKerningFactor(kerning);
    return font;
}

juce::Font boldFont(float height, float kerning)
{
    return make(fonts().bold, height, kerning);
}

juce::Font blackFont(float height, float kerning)
{
    return make(fonts().black, height, kerning);
}

juce::Font regularFont(float height, float kerning)
{
    return make(fonts().regular, height, kerning);
}

std::vector<ImageSpec> allImages()
{
    std::vector<ImageSpec> all;
    addBackground(all);
    addKnobs(all);
    addButtons(all);
    addSelectors(all);
    addKeys(all);
    addIcons(all);
    addFallback(all);
    return all;
}

void glow(juce::Graphics& g, const juce::Path& path, juce::Colour colour, float radius, float opacity)
{
    // A shadow without offset is a blurred copy of the shape: in a lamp colour it reads as light.
    // It is drawn in the context's own scale, so the double-resolution twin glows alike.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // At scale 2 a radius of 4 becomes a blur of 8 on a path twice as large, and the context is
    // halved to put it back in place. The blur takes whole numbers, hence the rounding after
    // scaling.
    juce::Path scaled(path);
    scaled.applyTransform(juce::AffineTransform::scale(scale));
    juce::Graphics::ScopedSaveState state(g);
    g.addTransform(juce::AffineTransform::scale(1.0f / scale));
    juce::DropShadow(colour.withMultipliedAlpha(opacity), juce::roundToInt(radius * scale), {})
        .drawForPath(g, scaled);
}

void raisedPanel(juce::Graphics& g, juce::Rectangle<float> area, float corner, juce::Colour top,
                 juce::Colour bottom, juce::Colour outline)
{
    g.setGradientFill(
        juce::ColourGradient(top, area.getX(), area.getY(), bottom, area.getX(), area.getBottom(), false));
    g.fillRoundedRectangle(area, corner);
    g.setColour(outline);
    // Inset by half the line width, so the one-point outline stays inside the area.
    g.drawRoundedRectangle(area.reduced(0.5f), corner, 1.0f);
    // The upper lip catches the light.
    juce::Path lip;
    lip.addRoundedRectangle(area.reduced(1.0f), corner);
    juce::Graphics::ScopedSaveState state(g);
    // Without this clip the highlight would run round the whole panel. A corner of 8 leaves the
    // top 10 points.
    g.reduceClipRegion(area.withHeight(corner + 2.0f).toNearestInt());
    g.setColour(juce::Colours::white.withAlpha(0.07f));
    g.strokePath(lip, juce::PathStrokeType(1.0f));
}

void sunkenWell(juce::Graphics& g, juce::Rectangle<float> area, float corner, juce::Colour fill)
{
    g.setColour(fill);
    g.fillRoundedRectangle(area, corner);
    // The shade fades out over 8 points, or over the full height of a shallower well.
    g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.35f), area.getX(), area.getY(),
                                           juce::Colours::transparentBlack, area.getX(),
                                           area.getY() + juce::jmin(8.0f, area.getHeight()), false));
    g.fillRoundedRectangle(area, corner);
    juce::Path lip;
    lip.addRoundedRectangle(area.reduced(0.5f), corner);
    juce::Graphics::ScopedSaveState state(g);
    // Keeps only the bottom strip: height 24 with corner 4 trims 18 and leaves 6.
    g.reduceClipRegion(area.withTrimmedTop(area.getHeight() - corner - 2.0f).toNearestInt());
    g.setColour(juce::Colours::white.withAlpha(0.06f));
    g.strokePath(lip, juce::PathStrokeType(1.0f));
}

juce::Path arc(float cx, float cy, float radius, float from, float to)
{
    juce::Path p;
    // Sorting the angles lets callers pass them in either order; from 0 to -2 is drawn as -2 to 0.
    p.addCentredArc(cx, cy, radius, radius, 0.0f, juce::jmin(from, to), juce::jmax(from, to), true);
    return p;
}

// The drum emblem: a drum head seen from the front, two sticks crossed behind it.
void emblem(juce::Graphics& g, float cx, float cy, float r)
{
    // Drawn first because the sticks cross about a third of r above the centre, where the opaque
    // head then covers them.
    juce::Path sticks;
    sticks.startNewSubPath(cx - r * 0.55f, cy + r * 0.1f);
    sticks.lineTo(cx + r * 1.05f, cy - r * 1.15f);
    sticks.startNewSubPath(cx + r * 0.55f, cy + r * 0.1f);
    sticks.lineTo(cx - r * 1.05f, cy - r * 1.15f);
    g.setColour(colour::text);
    g.strokePath(sticks,
                 juce::PathStrokeType(r * 0.1f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // The sticks' round tips.
    for (const float side : {-1.0f, 1.0f})
        g.fillEllipse(cx + side * r * 1.05f - r * 0.1f, cy - r * 1.15f - r * 0.1f, r * 0.2f, r * 0.2f);
    juce::Path head;
    head.addEllipse(cx - r, cy - r, 2 * r, 2 * r);
    // Must precede the head's fill, which hides the inner part of the blur and leaves a halo.
    glow(g, head, colour::cyan, r * 0.25f, 0.35f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff3e3e48), cx, cy - r, juce::Colour(0xff24242b), cx,
                                           cy + r, false));
    g.fillPath(head);
    g.setColour(colour::cyan);
    g.strokePath(head, juce::PathStrokeType(r * 0.08f));
    juce::Path inner;
    inner.addEllipse(cx - r * 0.5f, cy - r * 0.5f, r * 1.0f, r * 1.0f);
    g.setColour(colour::pink.withAlpha(0.9f));
    g.strokePath(inner, juce::PathStrokeType(r * 0.06f));
    // Eight lamps round the rim, as a step sequencer's.
    for (int i = 0; i < 8; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * i / 8.0f;
        // Sine for x and minus cosine for y start at the top and run clockwise: i = 2 lands at the
        // right. The even, cyan lamps therefore sit at top, right, bottom and left.
        const float x = cx + r * 0.76f * std::sin(a), y = cy - r * 0.76f * std::cos(a);
        juce::Path dot;
        dot.addEllipse(x - r * 0.07f, y - r * 0.07f, r * 0.14f, r * 0.14f);
        g.setColour(i % 2 == 0 ? colour::cyan : colour::textDim);
        g.fillPath(dot);
    }
}

void label(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, const juce::Font& font,
           juce::Colour colour, juce::Justification justification)
{
    g.setFont(font);
    g.setColour(colour);
    // With false, text too wide for the area is cut off without an ellipsis.
    g.drawText(text, area, justification, false);
}
} // namespace art
