/*
 * Appends three image specs to the caller's list, each with a size, a frame count and a drawing
 * function; painting happens when that function is called with a frame number. Knob and slider
 * divide the frame by 127, so their 128 frames run from 0 to 1 inclusive. The helpers draw at
 * fixed coordinates and ignore the width and height passed in, so a changed size needs new
 * coordinates too.
 */
#include "Art.h"

// The three images of the editor generated from the parameters when a script binds nothing: a
// plain knob, a two-way switch (on above, off below) and a small vertical slider. They have no
// double-resolution twins.
namespace art
{
namespace
{
void drawSmoothKnob(juce::Graphics& g, float t)
{
    const float cx = 20.0f, cy = 20.0f, sweep = juce::MathConstants<float>::pi * 0.75f;
    // Angles run clockwise from twelve o'clock: t = 0 gives -135 degrees, 0.5 points straight up,
    // 1 gives +135.
    const float angle = -sweep + 2.0f * sweep * t;
    juce::PathStrokeType ring(2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour(colour::well);
    g.strokePath(arc(cx, cy, 17.0f, -sweep, sweep), ring);
    if (t > 0.0f)
    {
        g.setColour(colour::textBright);
        g.strokePath(arc(cx, cy, 17.0f, -sweep, angle), ring);
    }
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff4a4a55), cx, cy - 12.0f, juce::Colour(0xff2a2a32),
                                           cx, cy + 12.0f, false));
    g.fillEllipse(cx - 12.0f, cy - 12.0f, 24.0f, 24.0f);
    juce::Path pointer;
    pointer.startNewSubPath(cx + 4.0f * std::sin(angle), cy - 4.0f * std::cos(angle));
    pointer.lineTo(cx + 10.0f * std::sin(angle), cy - 10.0f * std::cos(angle));
    g.setColour(colour::textBright);
    g.strokePath(pointer, ring);
}

void drawSwitch(juce::Graphics& g, bool on)
{
    const auto track = juce::Rectangle<float>(4.0f, 10.0f, 24.0f, 12.0f);
    g.setColour(on ? colour::cyan.withAlpha(0.8f) : colour::well);
    g.fillRoundedRectangle(track, 6.0f);
    g.setColour(colour::rim);
    g.drawRoundedRectangle(track, 6.0f, 1.0f);
    // The 10-point thumb keeps 1 point from either end of the track, which spans 4 to 28.
    const float x = on ? 17.0f : 5.0f;
    g.setColour(colour::textBright);
    g.fillEllipse(x, 11.0f, 10.0f, 10.0f);
}

void drawSmallSlider(juce::Graphics& g, float t)
{
    g.setColour(colour::well);
    g.fillRoundedRectangle(6.5f, 3.0f, 3.0f, 34.0f, 1.5f);
    // Higher values sit higher: y is 33 at t = 0 and 7 at t = 1, so the thumb stays within the
    // groove's 3 to 37.
    const float y = 33.0f - 26.0f * t;
    g.setColour(colour::textBright);
    g.fillRoundedRectangle(2.0f, y - 3.0f, 12.0f, 6.0f, 2.0f);
}
} // namespace

void addFallback(std::vector<ImageSpec>& out)
{
    out.push_back({"smooth_knob_medium", 40, 40, 128, false, true, 0,
                   [](juce::Graphics& g, int frame, float, float) { drawSmoothKnob(g, frame / 127.0f); }});
    out.push_back({"toggle_switch_2_way", 32, 32, 2, false, true, 0,
                   [](juce::Graphics& g, int frame, float, float) { drawSwitch(g, frame == 0); }});
    out.push_back({"vertical_slider", 16, 40, 128, false, true, 0,
                   [](juce::Graphics& g, int frame, float, float) { drawSmallSlider(g, frame / 127.0f); }});
}
} // namespace art
