#include "ImageDrawing.h"

namespace ImageDrawing
{
void drawCentred(juce::Graphics& g, const EnhancedImage& image, int width, int height)
{
    if (!image.isValid())
        return;
    const int w = image.getLogicalWidth(), h = image.getLogicalHeight();
    g.drawImage(image, width / 2 - w / 2, height / 2 - h / 2, w, h, 0, 0, image.getWidth(),
                image.getHeight());
}

void drawFrame(juce::Graphics& g, const EnhancedImage& strip, int frames, int frame,
               juce::Rectangle<int> bounds)
{
    // A script that gives no frames, or none that makes sense, still gets its strip drawn
    // instead of a division by zero.
    frames = juce::jmax(1, frames);
    const int frameHeight = strip.getHeight() / frames;
    if (!strip.isValid() || frameHeight <= 0)
        return;
    frame = juce::jlimit(0, frames - 1, frame);
    g.drawImage(strip, bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), 0,
                frame * frameHeight, strip.getWidth(), frameHeight);
}

int pushButtonFrame(bool over, bool down, int frames) noexcept
{
    const int frame = down ? 2 : (over ? 1 : 0);
    return juce::jmax(0, juce::jmin(frame, frames - 1));
}
} // namespace ImageDrawing
