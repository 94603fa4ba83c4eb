/*
 * Registers the icons as image specs whose drawing functions turn a frame number into a look.
 * Chevrons scale with the width and height they are given, and the logo takes its width from the
 * caller; the other icons use fixed coordinates laid out for the sizes in addIcons, so the two
 * must change together. Single-frame icons ignore the frame number and get a separate entry for
 * each look, while the multi-frame ones choose colour or state from it.
 */
#include "Art.h"

// Small icons of the menu bar, the menus and the overlays, and the logo of the about box.
namespace art
{
namespace
{
// Shared by the open strokes: rounded joints and ends keep chevron tips, the cross and the tick
// from looking cut off.
juce::PathStrokeType line(float width)
{
    return juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

// A chevron in a box: pointing left, right, up or down.
void drawChevron(juce::Graphics& g, float w, float h, char direction, juce::Colour colour, float width)
{
    juce::Path p;
    // Insetting the points by a full stroke width leaves room for the half width that the stroke
    // and its round caps add outside the path. An 8 by 14 left chevron at width 1.5 runs (6.5,
    // 1.5), (1.5, 7), (6.5, 12.5).
    const float m = width;
    switch (direction)
    {
    case 'l':
        p.startNewSubPath(w - m, m);
        p.lineTo(m, h * 0.5f);
        p.lineTo(w - m, h - m);
        break;
    case 'r':
        p.startNewSubPath(m, m);
        p.lineTo(w - m, h * 0.5f);
        p.lineTo(m, h - m);
        break;
    case 'u':
        p.startNewSubPath(m, h - m);
        p.lineTo(w * 0.5f, m);
        p.lineTo(w - m, h - m);
        break;
    // Down has no case of its own: 'd' lands here, and so would any unknown letter.
    default:
        p.startNewSubPath(m, m);
        p.lineTo(w * 0.5f, h - m);
        p.lineTo(w - m, m);
        break;
    }
    g.setColour(colour);
    g.strokePath(p, line(width));
}

void drawClose(juce::Graphics& g, bool pressed)
{
    if (pressed)
    {
        g.setColour(colour::raised);
        g.fillEllipse(1.0f, 1.0f, 20.0f, 20.0f);
    }
    // Two separate strokes crossing at (11, 11), the centre of the 22-point box and of the disc
    // behind the pressed look.
    juce::Path x;
    x.startNewSubPath(7.0f, 7.0f);
    x.lineTo(15.0f, 15.0f);
    x.startNewSubPath(15.0f, 7.0f);
    x.lineTo(7.0f, 15.0f);
    g.setColour(pressed ? colour::textBright : colour::text);
    g.strokePath(x, line(1.8f));
}

// When filled, the ring colour covers the whole disc, so the mark needs a different colour to
// show; as an outline both can be the same. The mark is a bar and a dot, with the dot below for an
// exclamation mark and above for an "i".
void drawCircleSign(juce::Graphics& g, juce::Colour ring, juce::Colour mark, bool exclamation, bool filled)
{
    juce::Path circle;
    circle.addEllipse(2.0f, 2.0f, 18.0f, 18.0f);
    if (filled)
    {
        g.setColour(ring);
        g.fillPath(circle);
    }
    else
    {
        g.setColour(ring);
        g.strokePath(circle, juce::PathStrokeType(1.5f));
    }
    g.setColour(mark);
    if (exclamation)
    {
        g.fillRoundedRectangle(10.0f, 5.5f, 2.0f, 7.5f, 1.0f);
        g.fillEllipse(9.9f, 14.5f, 2.2f, 2.2f);
    }
    else
    {
        g.fillEllipse(9.9f, 5.3f, 2.2f, 2.2f);
        g.fillRoundedRectangle(10.0f, 9.0f, 2.0f, 7.5f, 1.0f);
    }
}

// The bell of the update button: 0 nothing known, 1 its notice open, 2 an update waiting.
void drawBell(juce::Graphics& g, int state)
{
    juce::Path bell;
    bell.startNewSubPath(5.0f, 15.5f);
    bell.lineTo(6.5f, 13.5f);
    bell.lineTo(6.5f, 9.5f);
    bell.cubicTo(6.5f, 6.5f, 8.5f, 4.5f, 11.0f, 4.5f);
    bell.cubicTo(13.5f, 4.5f, 15.5f, 6.5f, 15.5f, 9.5f);
    bell.lineTo(15.5f, 13.5f);
    bell.lineTo(17.0f, 15.5f);
    bell.closeSubPath();
    // States 1 and 2 share the bright bell; the orange dot alone tells them apart.
    const auto colour = state == 0 ? colour::textDim : colour::textBright;
    g.setColour(colour);
    g.strokePath(bell, line(1.5f));
    // The clapper is centred on x = 11 like the bell, and starts 1 point below its rim at 15.5.
    g.fillEllipse(9.5f, 16.5f, 3.0f, 2.5f);
    if (state == 2)
    {
        juce::Path dot;
        dot.addEllipse(14.5f, 2.5f, 5.5f, 5.5f);
        // The glow goes down first so that the solid dot covers its middle and stays crisp.
        glow(g, dot, colour::orange, 2.5f, 0.9f);
        g.setColour(colour::orange);
        g.fillPath(dot);
    }
}

void drawTick(juce::Graphics& g)
{
    juce::Path tick;
    tick.startNewSubPath(1.5f, 4.2f);
    tick.lineTo(4.2f, 6.8f);
    tick.lineTo(9.5f, 1.2f);
    g.setColour(colour::textBright);
    g.strokePath(tick, line(1.6f));
}

// Only the horizontal layout follows w; the vertical positions are fixed for the 136-point height.
// The two text boxes overlap by 2 points, from 116 to 118, which pulls the lines together.
void drawLogo(juce::Graphics& g, float w)
{
    emblem(g, w * 0.5f, 46.0f, 32.0f);
    label(g, "TROMLEK", {0.0f, 88.0f, w, 30.0f}, blackFont(28.0f, 0.18f), colour::textBright);
    label(g, "BEAT INSTRUMENT", {0.0f, 116.0f, w, 14.0f}, boldFont(10.0f, 0.3f), colour::cyan);
}
} // namespace

void addIcons(std::vector<ImageSpec>& out)
{
    // Builds a drawing function for a one-frame chevron. The inner lambda must capture by copy,
    // because direction, colour and width are gone once this call returns, while the spec keeps
    // the function for later.
    const auto chevron = [](char direction, juce::Colour colour, float width) {
        return [=](juce::Graphics& g, int, float w, float h)
        { drawChevron(g, w, h, direction, colour, width); };
    };
    out.push_back({"icon_arrow_down", 10, 6, 1, true, false, 0, chevron('d', colour::text, 1.3f)});
    out.push_back({"icon_arrow_up", 10, 6, 1, true, false, 0, chevron('u', colour::text, 1.3f)});
    out.push_back(
        {"icon_arrow_up_pressed", 10, 6, 1, true, false, 0, chevron('u', colour::textBright, 1.3f)});
    out.push_back({"icon_arrow_left_preset", 8, 14, 1, true, false, 0, chevron('l', colour::text, 1.5f)});
    out.push_back(
        {"icon_arrow_left_preset_pressed", 8, 14, 1, true, false, 0, chevron('l', colour::textBright, 1.5f)});
    out.push_back({"icon_arrow_right_preset", 8, 14, 1, true, false, 0, chevron('r', colour::text, 1.5f)});
    out.push_back({"icon_arrow_right_preset_pressed", 8, 14, 1, true, false, 0,
                   chevron('r', colour::textBright, 1.5f)});
    out.push_back({"icon_next_level_neg", 6, 10, 1, true, false, 0, chevron('r', colour::text, 1.2f)});
    out.push_back({"icon_next_level_pos", 6, 10, 1, true, false, 0, chevron('r', colour::panel, 1.2f)});
    // Two frames: normal, then hovered or pressed.
    for (const auto& [key, direction] :
         {std::pair{"icon_previous_preset", 'l'}, std::pair{"icon_next_preset", 'r'}})
        out.push_back({key, 8, 14, 2, true, false, 0,
                       [direction = direction](juce::Graphics& g, int frame, float w, float h)
                       { drawChevron(g, w, h, direction, frame == 0 ? colour::text : colour::cyan, 1.5f); }});
    // The normal and pressed crosses are two specs with their own keys, not two frames of one
    // strip.
    out.push_back({"icon_close", 22, 22, 1, true, false, 0,
                   [](juce::Graphics& g, int, float, float) { drawClose(g, false); }});
    out.push_back({"icon_close_pressed", 22, 22, 1, true, false, 0,
                   [](juce::Graphics& g, int, float, float) { drawClose(g, true); }});
    out.push_back({"icon_exclamation_mark", 22, 22, 1, true, false, 0,
                   [](juce::Graphics& g, int, float, float)
                   { drawCircleSign(g, colour::orange, colour::panel, true, true); }});
    // The info icon's twin is one pixel row taller than twice its size.
    out.push_back({"icon_info", 22, 22, 2, true, false, 1,
                   [](juce::Graphics& g, int frame, float, float)
                   {
                       // Ring and mark brighten together: frame 0 uses the normal text colour,
                       // frame 1 the bright one.
                       drawCircleSign(g, frame == 0 ? colour::text : colour::textBright,
                                      frame == 0 ? colour::text : colour::textBright, false, false);
                   }});
    // The frame number is passed on as the bell's state, so the order of the three frames is the
    // order of the states in drawBell.
    out.push_back({"icon_notification", 22, 22, 3, true, false, 0,
                   [](juce::Graphics& g, int frame, float, float) { drawBell(g, frame); }});
    out.push_back({"icon_selected", 11, 8, 1, true, false, 0,
                   [](juce::Graphics& g, int, float, float) { drawTick(g); }});
    out.push_back({"about_tollis_logo", 200, 136, 1, true, false, 0,
                   [](juce::Graphics& g, int, float w, float) { drawLogo(g, w); }});
}
} // namespace art
