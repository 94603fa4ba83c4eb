#pragma once

#include "EnhancedImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

// How the buttons draw their pictures: a whole image centred at its size in points, or one frame
// of a strip of frames stacked vertically, stretched over the control.
namespace ImageDrawing
{
// The image at its logical size, centred in a control of that size (integer halves); nothing for
// an empty image.
void drawCentred(juce::Graphics& g, const EnhancedImage& image, int width, int height);

// Frame `frame` of a strip of `frames` (counted as 1 when below), stretched over the bounds.
void drawFrame(juce::Graphics& g, const EnhancedImage& strip, int frames, int frame,
               juce::Rectangle<int> bounds);

// The frame a push button shows: 2 while pressed, 1 while hovered, else 0, within the strip.
int pushButtonFrame(bool over, bool down, int frames) noexcept;
} // namespace ImageDrawing
