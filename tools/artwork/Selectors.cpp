#include "Art.h"

// The kit and character selectors (a 3 by 2 grid of cells, one frame per choice with that cell
// lit), the kit's tune selector (13 positions from -6 to +6 semitones), the character amount fader
// and the two horizontal wheels under the selectors.
namespace art
{
namespace
{
// Pictograms for the cells, in a box of 36 by 28 points centred on (0, 0).
juce::Path kitGlyph(int kit)
{
    juce::Path p;
    switch (kit)
    {
    case 0: // bass drum from the front
        p.addEllipse(-13, -13, 26, 26);
        p.addEllipse(-6, -6, 12, 12);
        break;
    case 1: // snare from the side
        p.addEllipse(-15, -10, 30, 8);
        p.startNewSubPath(-15, -6);
        p.lineTo(-15, 8);
        p.startNewSubPath(15, -6);
        p.lineTo(15, 8);
        p.addCentredArc(0, 8, 15, 4, 0, juce::MathConstants<float>::halfPi,
                        juce::MathConstants<float>::halfPi * 3, true);
        for (int i = -2; i <= 2; ++i)
        {
            p.startNewSubPath(i * 6.0f, -2.0f);
            p.lineTo(i * 6.0f + 3.0f, 10.0f);
        }
        break;
    case 2: // hi-hat on its stand
        p.addEllipse(-15, -12, 30, 6);
        p.addEllipse(-15, -5, 30, 6);
        p.startNewSubPath(0, 1);
        p.lineTo(0, 13);
        p.startNewSubPath(-7, 13);
        p.lineTo(7, 13);
        break;
    case 3: // two toms
        p.addEllipse(-16, -10, 14, 6);
        p.addEllipse(2, -12, 14, 6);
        p.startNewSubPath(-16, -7);
        p.lineTo(-16, 6);
        p.startNewSubPath(-2, -7);
        p.lineTo(-2, 6);
        p.startNewSubPath(2, -9);
        p.lineTo(2, 9);
        p.startNewSubPath(16, -9);
        p.lineTo(16, 9);
        break;
    default: // pads of a drum machine
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                p.addRoundedRectangle(-15.0f + c * 8.0f, -11.0f + r * 8.0f, 6.0f, 6.0f, 1.5f);
        break;
    }
    return p;
}

juce::Path characterGlyph(int character)
{
    juce::Path p;
    const auto wave = [&](auto shape)
    {
        for (int i = 0; i <= 64; ++i)
        {
            const float x = -16.0f + 32.0f * i / 64.0f;
            const float y = shape(i / 64.0f) * 10.0f;
            if (i == 0)
                p.startNewSubPath(x, y);
            else
                p.lineTo(x, y);
        }
    };
    const float twoPi = juce::MathConstants<float>::twoPi;
    switch (character)
    {
    case 0: // clean: a sine
        wave([&](float t) { return -std::sin(twoPi * t); });
        break;
    case 1: // warm: a rounded square
        wave([&](float t) { return -std::tanh(3.0f * std::sin(twoPi * t)) / std::tanh(3.0f); });
        break;
    case 2: // crunch: a clipped sine
        wave([&](float t) { return -juce::jlimit(-0.55f, 0.55f, std::sin(twoPi * t)) / 0.55f; });
        break;
    case 3: // lo-fi: steps
        wave([&](float t)
             { return -std::round(std::sin(twoPi * std::floor(t * 12.0f) / 12.0f) * 3.0f) / 3.0f; });
        break;
    case 4: // tape: a wandering sine
        wave([&](float t)
             { return -std::sin(twoPi * (t + 0.08f * std::sin(twoPi * 2.0f * t))) * (0.7f + 0.3f * t); });
        break;
    default: // noise: a fixed jagged line
    {
        const float points[] = {0.1f,  -0.6f, 0.8f, -0.2f,  0.5f, -0.9f, 0.3f,
                                0.95f, -0.4f, 0.2f, -0.75f, 0.6f, 0.0f};
        for (int i = 0; i < 13; ++i)
        {
            const float x = -16.0f + 32.0f * i / 12.0f;
            if (i == 0)
                p.startNewSubPath(x, points[i] * 10.0f);
            else
                p.lineTo(x, points[i] * 10.0f);
        }
        break;
    }
    }
    return p;
}

// The whole selector with the cell `lit` on; `count` cells hold a choice, the rest stay empty.
void drawSelector(juce::Graphics& g, int lit, int count, bool kits, juce::Colour lamp)
{
    const float cellWidth = 256.0f / 3.0f, cellHeight = 76.0f;
    for (int cell = 0; cell < 6; ++cell)
    {
        const auto area =
            juce::Rectangle<float>((cell % 3) * cellWidth, (cell / 3) * cellHeight, cellWidth, cellHeight)
                .reduced(4.0f);
        if (cell >= count)
        {
            // An empty slot: a faint dashed outline.
            juce::Path outline, dashed;
            outline.addRoundedRectangle(area.reduced(0.5f), 6.0f);
            const float dashes[] = {3.0f, 3.0f};
            juce::PathStrokeType(1.0f).createDashedStroke(dashed, outline, dashes, 2);
            g.setColour(colour::raised);
            g.fillPath(dashed);
            continue;
        }
        const bool on = cell == lit;
        juce::Path shape;
        shape.addRoundedRectangle(area, 6.0f);
        if (on)
            glow(g, shape, lamp, 6.0f, 0.35f);
        raisedPanel(g, area, 6.0f, on ? juce::Colour(0xff383842) : juce::Colour(0xff33333c),
                    on ? juce::Colour(0xff2a2a32) : juce::Colour(0xff2b2b33),
                    on ? lamp.withAlpha(0.85f) : juce::Colour(0xff1a1a20));
        auto glyph = kits ? kitGlyph(cell) : characterGlyph(cell);
        glyph.applyTransform(juce::AffineTransform::translation(area.getCentreX(), area.getCentreY() - 4.0f));
        juce::Path stroke;
        juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath(stroke, glyph);
        if (on)
            glow(g, stroke, lamp, 3.0f, 0.6f);
        g.setColour(on ? lamp : colour::text.withAlpha(0.7f));
        g.fillPath(stroke);
        // A lamp dot under the pictogram.
        const auto dot =
            juce::Rectangle<float>(area.getCentreX() - 2.0f, area.getBottom() - 13.0f, 4.0f, 4.0f);
        juce::Path lampDot;
        lampDot.addEllipse(dot);
        if (on)
            glow(g, lampDot, lamp, 3.0f, 0.9f);
        g.setColour(on ? lamp : colour::well);
        g.fillPath(lampDot);
    }
}

// The kit's tune: 13 detents on a vertical rail, +6 at the top, the lit one shown as a pill and
// the rail lit from the centre to it.
void drawTuneSelector(juce::Graphics& g, int position)
{
    const float cx = 20.0f;
    const auto yOf = [](int k) { return 180.0f - 14.0f * k; };
    sunkenWell(g, {cx - 2.5f, yOf(12) - 4.0f, 5.0f, yOf(0) - yOf(12) + 8.0f}, 2.5f, colour::well);
    for (int k = 0; k <= 12; ++k)
    {
        const float half = k == 6 ? 9.0f : (k == 0 || k == 12) ? 7.0f : 5.0f;
        g.setColour(k == 6 ? colour::text : colour::textDim);
        g.fillRect(juce::Rectangle<float>(cx - 5.0f - half, yOf(k) - 0.5f, half, 1.0f));
        g.fillRect(juce::Rectangle<float>(cx + 5.0f, yOf(k) - 0.5f, half, 1.0f));
    }
    if (position != 6)
    {
        juce::Path rail;
        rail.addRoundedRectangle(cx - 1.5f, juce::jmin(yOf(6), yOf(position)), 3.0f,
                                 std::abs(yOf(6) - yOf(position)), 1.5f);
        glow(g, rail, colour::cyan, 3.0f, 0.7f);
        g.setColour(colour::cyan);
        g.fillPath(rail);
    }
    juce::Path pill;
    pill.addRoundedRectangle(cx - 11.0f, yOf(position) - 4.5f, 22.0f, 9.0f, 4.5f);
    juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 4, {0, 1}).drawForPath(g, pill);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff50505b), cx, yOf(position) - 4.5f,
                                           juce::Colour(0xff34343d), cx, yOf(position) + 4.5f, false));
    g.fillPath(pill);
    juce::Path line;
    line.addRoundedRectangle(cx - 6.0f, yOf(position) - 1.0f, 12.0f, 2.0f, 1.0f);
    glow(g, line, colour::cyan, 3.0f, 0.8f);
    g.setColour(colour::cyan);
    g.fillPath(line);
}

// A fader thumb: a small raised block with a lit line across it.
void drawThumb(juce::Graphics& g, juce::Rectangle<float> area, bool vertical, juce::Colour lamp)
{
    juce::Path shape;
    shape.addRoundedRectangle(area, 2.5f);
    juce::DropShadow(juce::Colours::black.withAlpha(0.65f), 4, {0, 1}).drawForPath(g, shape);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff55555f), area.getX(), area.getY(),
                                           juce::Colour(0xff33333c), area.getX(), area.getBottom(), false));
    g.fillPath(shape);
    g.setColour(juce::Colour(0xff17171c));
    g.strokePath(shape, juce::PathStrokeType(0.8f));
    const auto c = area.getCentre();
    juce::Path line;
    if (vertical)
        line.addRectangle(area.getX() + 3.0f, c.y - 0.75f, area.getWidth() - 6.0f, 1.5f);
    else
        line.addRectangle(c.x - 0.75f, area.getY() + 3.0f, 1.5f, area.getHeight() - 6.0f);
    g.setColour(lamp);
    g.fillPath(line);
}

void drawLitBar(juce::Graphics& g, juce::Rectangle<float> bar, juce::Colour lamp)
{
    if (bar.getWidth() < 0.05f || bar.getHeight() < 0.05f)
        return;
    juce::Path lit;
    lit.addRoundedRectangle(bar, juce::jmin(bar.getWidth(), bar.getHeight()) * 0.5f);
    glow(g, lit, lamp, 3.5f, 0.75f);
    g.setColour(lamp);
    g.fillPath(lit);
}

// The character amount: a vertical fader 24 by 174, lit from the bottom up to its thumb.
void drawAmountFader(juce::Graphics& g, float t)
{
    const float top = 12.0f, bottom = 162.0f;
    const float y = bottom - (bottom - top) * t;
    sunkenWell(g, {9.5f, top - 4.0f, 5.0f, bottom - top + 8.0f}, 2.5f, colour::well);
    drawLitBar(g, {10.5f, y, 3.0f, bottom - y}, colour::pink);
    drawThumb(g, {2.0f, y - 5.0f, 20.0f, 10.0f}, true, colour::pink);
}

// A horizontal wheel 166 by 24. `fromCentre` lights the track from its middle to the thumb (the
// kit's kick-snare wheel, which springs back to its middle); otherwise the track is lit from the
// thumb to its right end (the character intensity, whose parameter runs from right to left).
void drawWheel(juce::Graphics& g, float t, bool fromCentre, juce::Colour lamp)
{
    const float left = 14.0f, right = 152.0f, cy = 12.0f;
    const float x = left + (right - left) * t;
    sunkenWell(g, {left - 4.0f, cy - 2.5f, right - left + 8.0f, 5.0f}, 2.5f, colour::well);
    if (fromCentre)
    {
        const float mid = (left + right) * 0.5f;
        g.setColour(colour::text);
        g.fillRect(juce::Rectangle<float>(mid - 0.5f, cy - 7.0f, 1.0f, 3.0f));
        g.fillRect(juce::Rectangle<float>(mid - 0.5f, cy + 4.0f, 1.0f, 3.0f));
        drawLitBar(g, {juce::jmin(mid, x), cy - 1.5f, std::abs(x - mid), 3.0f}, lamp);
    }
    else
        drawLitBar(g, {x, cy - 1.5f, right - x, 3.0f}, lamp);
    drawThumb(g, {x - 6.0f, cy - 9.0f, 12.0f, 18.0f}, false, lamp);
}
} // namespace

void addSelectors(std::vector<ImageSpec>& out)
{
    out.push_back({"kit_selector", 256, 152, 5, true, false, 0,
                   [](juce::Graphics& g, int frame, float, float)
                   { drawSelector(g, frame, 5, true, colour::cyan); }});
    out.push_back({"character_selector", 256, 152, 6, true, false, 0,
                   [](juce::Graphics& g, int frame, float, float)
                   { drawSelector(g, frame, 6, false, colour::pink); }});
    out.push_back({"drum_kit_tune_selector", 40, 192, 13, true, false, 0,
                   [](juce::Graphics& g, int frame, float, float) { drawTuneSelector(g, frame); }});
    out.push_back({"slider_character_amount", 24, 174, 128, true, false, 0,
                   [](juce::Graphics& g, int frame, float, float) { drawAmountFader(g, frame / 127.0f); }});
    out.push_back({"horizontal_slider_drum_kit_kick_snare", 166, 24, 128, true, false, 0,
                   [](juce::Graphics& g, int frame, float, float)
                   { drawWheel(g, frame / 127.0f, true, colour::cyan); }});
    out.push_back({"slider_character_intensity", 166, 24, 128, true, false, 0,
                   [](juce::Graphics& g, int frame, float, float)
                   { drawWheel(g, frame / 127.0f, false, colour::pink); }});
}
} // namespace art
