#include "Art.h"

// The editor's background, 1096 by 632 points: the panels, the printed names of the controls and
// the lower halves of the keyboard's white keys. Every position below is taken from where the UI
// script places its controls, so the names sit under or beside them; nothing is printed where a
// control draws text of its own (the preset name, Save, Save as..., the style, the selected
// instrument).
namespace art
{
namespace
{
// The keyboard control's origin and its pixel geometry.
constexpr float keyboardX = 48.0f, keyboardY = 397.0f, keyboardHeight = 81.0f, blackHeight = 37.0f;
// Left edges of the four key blocks: one-shot notes 36-47 and 48-51, styles 60-71 and 72-83.
constexpr float blockOffsets[] = {0.0f, 288.0f, 426.0f, 714.0f};
// The lower halves of the white keys within a block (C, D, E, F, G, A, B): where the keyboard
// draws their focus images, which are as wide.
constexpr struct
{
    float x, width;
} whiteKeys[] = {{0, 38}, {40, 38}, {80, 38}, {120, 38}, {160, 42}, {204, 42}, {248, 38}};

juce::Font heading()
{
    return boldFont(11.0f, 0.22f);
}

juce::Font caption()
{
    return boldFont(9.5f, 0.16f);
}

// A section heading with its lamp dot in front.
void sectionHeading(juce::Graphics& g, const juce::String& text, float x, float y, juce::Colour lamp)
{
    juce::Path dot;
    dot.addEllipse(x, y + 5.0f, 5.0f, 5.0f);
    glow(g, dot, lamp, 3.0f, 0.8f);
    g.setColour(lamp);
    g.fillPath(dot);
    label(g, text, {x + 11.0f, y, 240.0f, 15.0f}, heading(), colour::text, juce::Justification::centredLeft);
}

// A control's name centred under it.
void nameUnder(juce::Graphics& g, const juce::String& text, float centreX, float y)
{
    label(g, text, {centreX - 40.0f, y, 80.0f, 12.0f}, caption(), colour::text);
}

void panel(juce::Graphics& g, juce::Rectangle<float> area)
{
    juce::Path shape;
    shape.addRoundedRectangle(area, 8.0f);
    juce::DropShadow(juce::Colours::black.withAlpha(0.5f), 10, {0, 3}).drawForPath(g, shape);
    raisedPanel(g, area, 8.0f, colour::panel, juce::Colour(0xff2c2c34), juce::Colour(0xff1a1a1f));
}

void verticalDivider(juce::Graphics& g, float x, float top, float bottom)
{
    g.setColour(colour::divider);
    g.fillRect(juce::Rectangle<float>(x, top, 1.0f, bottom - top));
    g.setColour(juce::Colours::white.withAlpha(0.04f));
    g.fillRect(juce::Rectangle<float>(x + 1.0f, top, 1.0f, bottom - top));
}

void topBar(juce::Graphics& g, float width)
{
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff2d2d35), 0.0f, 0.0f, juce::Colour(0xff26262d),
                                           0.0f, 40.0f, false));
    g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, width, 40.0f));
    g.setColour(juce::Colour(0xff141418));
    g.fillRect(juce::Rectangle<float>(0.0f, 40.0f, width, 1.0f));
    g.setColour(juce::Colours::white.withAlpha(0.03f));
    g.fillRect(juce::Rectangle<float>(0.0f, 41.0f, width, 1.0f));

    // The product's mark at the left.
    emblem(g, 56.0f, 20.0f, 9.0f);
    label(g, "TROMLEK", {72.0f, 11.0f, 140.0f, 18.0f}, blackFont(16.0f, 0.24f), colour::textBright,
          juce::Justification::centredLeft);

    // The preset field: the preset's name (drawn by its control) and the two arrows.
    sunkenWell(g, {228.0f, 8.0f, 236.0f, 24.0f}, 4.0f, colour::well);
    verticalDivider(g, 392.0f, 12.0f, 28.0f);
    // Between "Save" and "Save as...".
    verticalDivider(g, 538.0f, 13.0f, 27.0f);
}

void drumKitPanel(juce::Graphics& g)
{
    panel(g, {36.0f, 56.0f, 384.0f, 256.0f});
    sectionHeading(g, "DRUM KIT", 48.0f, 72.0f, colour::cyan);
    // The kit's kick-snare wheel under the selector.
    label(g, "KICK", {48.0f, 282.0f, 44.0f, 12.0f}, caption(), colour::text,
          juce::Justification::centredLeft);
    label(g, "SNARE", {260.0f, 282.0f, 44.0f, 12.0f}, caption(), colour::text,
          juce::Justification::centredRight);
    verticalDivider(g, 316.0f, 72.0f, 298.0f);

    // The tune selector at (328, 96), 40 by 192: its detents lie 14 points apart from +6 at
    // y 108 down to -6 at y 276.
    label(g, "TUNE", {318.0f, 72.0f, 60.0f, 15.0f}, heading(), colour::text);
    const char* const marks[] = {"-6", "-3", "0", "+3", "+6"};
    for (int i = 0; i < 5; ++i)
    {
        const float y = 96.0f + 180.0f - 14.0f * (3 * i);
        label(g, marks[i], {372.0f, y - 6.0f, 30.0f, 12.0f}, caption(),
              i == 2 ? colour::text : colour::textDim, juce::Justification::centredLeft);
    }
}

void effectsPanel(juce::Graphics& g)
{
    panel(g, {432.0f, 56.0f, 232.0f, 256.0f});
    emblem(g, 548.0f, 138.0f, 46.0f);
    // "EFFECTS" between two rules, above the filter and reverb knobs at y 232.
    g.setColour(colour::divider);
    g.fillRect(juce::Rectangle<float>(448.0f, 214.0f, 64.0f, 1.0f));
    g.fillRect(juce::Rectangle<float>(584.0f, 214.0f, 64.0f, 1.0f));
    label(g, "EFFECTS", {512.0f, 207.0f, 72.0f, 15.0f}, heading(), colour::text);
    nameUnder(g, "FILTER", 480.0f + 28.0f, 292.0f);
    nameUnder(g, "REVERB", 560.0f + 28.0f, 292.0f);
}

void characterPanel(juce::Graphics& g)
{
    panel(g, {676.0f, 56.0f, 384.0f, 256.0f});
    // The amount fader at (736, 106), 24 by 174: its thumb runs from y 268 (none) to y 118 (all).
    label(g, "AMOUNT", {708.0f, 72.0f, 80.0f, 15.0f}, heading(), colour::text);
    for (int i = 0; i <= 10; ++i)
    {
        const float y = 106.0f + 162.0f - 15.0f * i;
        const float length = i % 5 == 0 ? 5.0f : 3.0f;
        g.setColour(i % 5 == 0 ? colour::text : colour::textDim);
        g.fillRect(juce::Rectangle<float>(730.0f - length, y - 0.5f, length, 1.0f));
        g.fillRect(juce::Rectangle<float>(766.0f, y - 0.5f, length, 1.0f));
    }
    verticalDivider(g, 780.0f, 72.0f, 298.0f);
    sectionHeading(g, "CHARACTER", 792.0f, 72.0f, colour::pink);
    // The intensity wheel at (880, 276).
    label(g, "INTENSITY", {792.0f, 282.0f, 84.0f, 12.0f}, caption(), colour::text,
          juce::Justification::centredLeft);
}

void keyboardSection(juce::Graphics& g)
{
    // Headings of the two key groups; the style selector (its text, arrows) sits on the same line.
    sectionHeading(g, "INSTRUMENTS", 48.0f, 343.0f, colour::cyan);
    sectionHeading(g, "PHRASES", 474.0f, 343.0f, colour::pink);
    label(g, "STYLE", {680.0f, 343.0f, 60.0f, 15.0f}, heading(), colour::text,
          juce::Justification::centredRight);
    sunkenWell(g, {748.0f, 334.0f, 300.0f, 32.0f}, 5.0f, colour::well);
    verticalDivider(g, 970.0f, 340.0f, 360.0f);

    // The keyboard's bed.
    sunkenWell(g, {36.0f, 386.0f, 1024.0f, 102.0f}, 8.0f, juce::Colour(0xff131317));
    for (int block = 0; block < 4; ++block)
    {
        // The second one-shot block holds only C to D sharp (notes 48 to 51).
        const int whites = block == 1 ? 2 : 7;
        for (int i = 0; i < whites; ++i)
        {
            const float x = keyboardX + blockOffsets[block] + whiteKeys[i].x;
            const auto key = juce::Rectangle<float>(x, keyboardY + blackHeight,
                                                    juce::jmin(whiteKeys[i].width, keyboardX + 1000.0f - x),
                                                    keyboardHeight - blackHeight);
            juce::Path shape;
            shape.addRoundedRectangle(key.getX(), key.getY(), key.getWidth(), key.getHeight(), 3.0f, 3.0f,
                                      false, false, true, true);
            juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 3, {0, 2}).drawForPath(g, shape);
            g.setGradientFill(juce::ColourGradient(colour::keyLightShade, 0.0f, key.getY(), colour::keyLight,
                                                   0.0f, key.getBottom(), false));
            g.fillPath(shape);
            juce::Graphics::ScopedSaveState state(g);
            g.reduceClipRegion(key.withTrimmedTop(key.getHeight() - 5.0f).toNearestInt());
            g.setColour(juce::Colours::white.withAlpha(0.35f));
            g.strokePath(shape, juce::PathStrokeType(1.0f));
        }
    }
}

void bottomPanel(juce::Graphics& g)
{
    panel(g, {36.0f, 496.0f, 1024.0f, 128.0f});
    // The selected instrument: its name (drawn by a label at (48, 506)), volume, decay and tune
    // knobs at x 60, 140 and 220, mute and solo at x 302 and 362.
    nameUnder(g, "VOLUME", 60.0f + 28.0f, 603.0f);
    nameUnder(g, "DECAY", 140.0f + 28.0f, 603.0f);
    nameUnder(g, "TUNE", 220.0f + 28.0f, 603.0f);
    verticalDivider(g, 470.0f, 510.0f, 612.0f);

    // The phrase player: latch at x 522, the speed knob at (607, 552), the swing knob at x 680.
    sectionHeading(g, "PHRASE PLAYER", 522.0f, 512.0f, colour::pink);
    nameUnder(g, "SPEED", 607.0f + 21.0f, 603.0f);
    const auto speedMark = [&](const char* text, float x, float y) {
        label(g, text, {x - 8.0f, y - 5.0f, 16.0f, 10.0f}, boldFont(8.0f, 0.0f), colour::textDim);
    };
    speedMark("1/2", 603.0f, 559.0f);
    speedMark("1", 628.0f, 546.0f);
    speedMark("2", 653.0f, 559.0f);
    nameUnder(g, "SWING", 680.0f + 28.0f, 603.0f);

    // The master volume at x 980.
    verticalDivider(g, 952.0f, 510.0f, 612.0f);
    label(g, "MASTER", {964.0f, 512.0f, 84.0f, 15.0f}, heading(), colour::text,
          juce::Justification::centredRight);
    nameUnder(g, "VOLUME", 980.0f + 28.0f, 603.0f);
}

void drawBackground(juce::Graphics& g, float width, float height)
{
    g.setGradientFill(
        juce::ColourGradient(juce::Colour(0xff23232a), 0.0f, 0.0f, colour::base, 0.0f, height, false));
    g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, width, height));
    topBar(g, width);
    drumKitPanel(g);
    effectsPanel(g);
    characterPanel(g);
    keyboardSection(g);
    bottomPanel(g);
}
} // namespace

void addBackground(std::vector<ImageSpec>& out)
{
    out.push_back({"tollis_background", 1096, 632, 1, true, false, 0,
                   [](juce::Graphics& g, int, float w, float h) { drawBackground(g, w, h); }});
}
} // namespace art
