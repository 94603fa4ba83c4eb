#include "Art.h"

// The four-state push buttons of the mute, solo and latch switches, 52 by 48 points a frame:
// frame 0 off, 1 on and held down, 2 on, 3 off and held down. A lit switch shows its lamp above
// its caption; a held one sits a point lower and darker.
namespace art
{
namespace
{
void drawPushButton(juce::Graphics& g, int frame, const juce::String& caption, juce::Colour lamp)
{
    const bool on = frame == 1 || frame == 2;
    const bool down = frame == 1 || frame == 3;
    auto body = juce::Rectangle<float>(4.0f, 4.0f, 44.0f, 40.0f);
    juce::Path shape;
    shape.addRoundedRectangle(body, 6.0f);
    if (!down)
        juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 5, {0, 2}).drawForPath(g, shape);
    else
        body.translate(0.0f, 1.0f);
    const auto top = down ? juce::Colour(0xff31313a) : juce::Colour(0xff41414b);
    const auto bottom = down ? juce::Colour(0xff26262d) : juce::Colour(0xff2c2c34);
    raisedPanel(g, body, 6.0f, top, bottom, juce::Colour(0xff17171c));
    if (on)
    {
        // The lit face takes a tint of the lamp.
        g.setGradientFill(juce::ColourGradient(lamp.withAlpha(0.16f), body.getCentreX(), body.getY(),
                                               lamp.withAlpha(0.03f), body.getCentreX(), body.getBottom(),
                                               false));
        g.fillRoundedRectangle(body.reduced(1.0f), 5.0f);
    }
    // The lamp: a short bar near the top.
    juce::Path bar;
    bar.addRoundedRectangle(body.getCentreX() - 10.0f, body.getY() + 7.0f, 20.0f, 3.0f, 1.5f);
    if (on)
    {
        glow(g, bar, lamp, 4.0f, 0.9f);
        g.setColour(lamp);
    }
    else
        g.setColour(colour::well);
    g.fillPath(bar);
    label(g, caption, body.withTrimmedTop(15.0f).withTrimmedBottom(6.0f), boldFont(10.5f, 0.12f),
          on ? colour::textBright : colour::text);
}
} // namespace

void addButtons(std::vector<ImageSpec>& out)
{
    struct Kind
    {
        const char* key;
        const char* caption;
        juce::Colour lamp;
    };
    const Kind kinds[] = {{"push_button_mute", "MUTE", colour::red},
                          {"push_button_solo", "SOLO", colour::orange},
                          {"pusch_button_latch", "LATCH", colour::pink}};
    for (const auto& kind : kinds)
        out.push_back({kind.key, 52, 48, 4, true, false, 0,
                       [kind](juce::Graphics& g, int frame, float, float)
                       { drawPushButton(g, frame, kind.caption, kind.lamp); }});
}
} // namespace art
