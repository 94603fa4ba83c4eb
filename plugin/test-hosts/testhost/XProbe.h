#pragma once

// The display as a person meets it: what the screen shows and a mouse and keyboard to work it,
// through the X server's test extension, so that the events reach a window the way a user's do,
// whoever owns the window. Kept apart from JUCE: Xlib's macros clash with its names.
#include <cstdint>
#include <string>
#include <vector>

namespace xprobe
{
// Pixels as 0xAARRGGBB, row after row.
struct Pixels
{
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;
};

// A top-level window: its position on the screen and its size.
struct Window
{
    int x = 0, y = 0, width = 0, height = 0;
    unsigned long id = 0;
};

// False when there is no display or it lacks the test extension; the rest then does nothing.
bool open();
void close();
// Makes the errors the X server reports to this process harmless, as JUCE's own handler does.
void tolerateErrors();
Pixels capture(int x, int y, int width, int height);
// The mapped top-level windows of at least the size given.
std::vector<Window> windowsOfAtLeast(int width, int height);
// The screen's size (x and y 0).
Window screenSize();
// Moves a top-level window, whoever owns it, as a window manager or a user's drag would.
void moveWindow(const Window& window, int x, int y);
void moveTo(int x, int y);
void button(bool down);
// Types plain text: letters, digits and blanks.
void type(const std::string& text);
void pressEscape();
} // namespace xprobe
