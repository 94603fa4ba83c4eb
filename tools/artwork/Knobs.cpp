#include "Art.h"

// Rotary knobs: a dark cap over a ring whose lit arc shows the value. The pointer sweeps 270
// degrees, from seven o'clock to five o'clock, over the strip's frames; a bipolar knob lights the
// arc from twelve o'clock towards the pointer. The lower 16 points of a 72-point frame stay empty
// for the name the panel prints beneath it.
namespace art
{
namespace
{
constexpr float sweep = juce::MathConstants<float>::pi * 0.75f; // either side of twelve o'clock

void drawCap(juce::Graphics& g, float cx, float cy, float radius)
{
    juce::Path body;
    body.addEllipse(cx - radius, cy - radius, 2 * radius, 2 * radius);
    // Cast shadow below the cap.
    juce::DropShadow(juce::Colours::black.withAlpha(0.55f), 5, {0, 2}).drawForPath(g, body);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff4c4c57), cx, cy - radius,
                                           juce::Colour(0xff25252c), cx, cy + radius, false));
    g.fillPath(body);
    g.setColour(juce::Colour(0xff15151a));
    g.strokePath(body, juce::PathStrokeType(1.0f));
    // Machined face: a slightly smaller disc lit from above.
    const float face = radius * 0.78f;
    juce::Path top;
    top.addEllipse(cx - face, cy - face, 2 * face, 2 * face);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff3f3f49), cx, cy - face, juce::Colour(0xff2f2f38),
                                           cx, cy + face, false));
    g.fillPath(top);
    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.16f), cx, cy - face,
                                           juce::Colours::white.withAlpha(0.0f), cx, cy, false));
    g.strokePath(top, juce::PathStrokeType(1.0f));
}

void drawPointer(juce::Graphics& g, float cx, float cy, float from, float to, float angle,
                 juce::Colour colour, float width)
{
    const auto at = [&](float r)
    { return juce::Point<float>(cx + r * std::sin(angle), cy - r * std::cos(angle)); };
    juce::Path line;
    line.startNewSubPath(at(from));
    line.lineTo(at(to));
    juce::Path stroke;
    juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(stroke, line);
    glow(g, stroke, colour, 3.0f, 0.5f);
    g.setColour(colour);
    g.fillPath(stroke);
}

// One frame of a 56 by 72 knob at the value t from 0 to 1.
void drawRotary(juce::Graphics& g, float t, bool bipolar, juce::Colour lamp)
{
    const float cx = 28.0f, cy = 28.0f;
    const float angle = -sweep + 2.0f * sweep * t;
    // The ring: a dark groove with small end marks.
    juce::PathStrokeType ring(3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour(colour::well);
    g.strokePath(arc(cx, cy, 24.5f, -sweep, sweep), ring);
    g.setColour(colour::raised);
    g.strokePath(arc(cx, cy, 24.5f, -sweep, sweep), juce::PathStrokeType(1.0f));
    if (bipolar)
    {
        g.setColour(colour::textDim);
        g.fillEllipse(cx - 1.0f, cy - 24.5f - 5.5f, 2.0f, 2.0f);
    }
    const float start = bipolar ? 0.0f : -sweep;
    if (std::abs(angle - start) > 0.004f)
    {
        juce::Path lit;
        ring.createStrokedPath(lit, arc(cx, cy, 24.5f, start, angle));
        glow(g, lit, lamp, 4.0f, 0.8f);
        g.setColour(lamp);
        g.fillPath(lit);
    }
    drawCap(g, cx, cy, 18.0f);
    drawPointer(g, cx, cy, 5.0f, 13.5f, angle, lamp, 2.4f);
}

// The three-position speed knob, 42 by 40: half, normal and double speed.
void drawStepped(juce::Graphics& g, int position)
{
    const float cx = 21.0f, cy = 22.0f;
    const float angles[3] = {-1.05f, 0.0f, 1.05f};
    for (int i = 0; i < 3; ++i)
    {
        const float r = 17.0f, a = angles[i];
        const float x = cx + r * std::sin(a), y = cy - r * std::cos(a);
        juce::Path dot;
        dot.addEllipse(x - 1.8f, y - 1.8f, 3.6f, 3.6f);
        if (i == position)
        {
            glow(g, dot, colour::textBright, 3.0f, 0.7f);
            g.setColour(colour::textBright);
        }
        else
            g.setColour(colour::textDim);
        g.fillPath(dot);
    }
    drawCap(g, cx, cy, 12.5f);
    drawPointer(g, cx, cy, 3.5f, 9.5f, angles[position], colour::textBright, 2.2f);
}
} // namespace

void addKnobs(std::vector<ImageSpec>& out)
{
    struct Kind
    {
        const char* key;
        bool bipolar;
        juce::Colour lamp;
    };
    const Kind kinds[] = {{"rotary_knob_linear_cyan", false, colour::cyan},
                          {"rotary_knob_bipolar_cyan", true, colour::cyan},
                          {"rotary_knob_linear_white", false, colour::textBright},
                          {"rotary_knob_bipolar_white", true, colour::textBright}};
    for (const auto& kind : kinds)
        out.push_back({kind.key, 56, 72, 128, true, false, 0,
                       [kind](juce::Graphics& g, int frame, float, float)
                       { drawRotary(g, static_cast<float>(frame) / 127.0f, kind.bipolar, kind.lamp); }});
    out.push_back({"rotary_knob_stepped", 42, 40, 3, true, false, 0,
                   [](juce::Graphics& g, int frame, float, float) { drawStepped(g, frame); }});
}
} // namespace art
