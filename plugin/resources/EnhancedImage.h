#pragma once

#include <juce_graphics/juce_graphics.h>

// A decoded image of the editor with the one thing the framework's image does not know: whether
// it is the double-resolution twin of another, which controls then place and size at half its
// pixel size. The framework's image class cannot be derived from, so the image is held and the
// value converts to it wherever an image is wanted. Copies share the pixel data, as images do.
class EnhancedImage
{
public:
    EnhancedImage() = default;
    EnhancedImage(const juce::Image& image, bool doubleResolution)
        : image(image), doubleResolution(doubleResolution)
    {
    }
    EnhancedImage(const EnhancedImage&) = default;
    EnhancedImage& operator=(const EnhancedImage&) = default;
    virtual ~EnhancedImage() = default;

    const juce::Image& getImage() const noexcept { return image; }
    operator const juce::Image&() const noexcept { return image; }
    bool isValid() const noexcept { return image.isValid(); }
    int getWidth() const noexcept { return image.getWidth(); }
    int getHeight() const noexcept { return image.getHeight(); }

    bool isDoubleResolution() const noexcept { return doubleResolution; }
    // The size in points: the pixel size, halved (rounding down) for a double-resolution image.
    int getLogicalWidth() const noexcept { return doubleResolution ? getWidth() / 2 : getWidth(); }
    int getLogicalHeight() const noexcept { return doubleResolution ? getHeight() / 2 : getHeight(); }

    juce::Image image;
    bool doubleResolution = false;
};
