/*
 * Reads the screen and sends mouse and key events over one X connection, the shared display
 * pointer that open() sets and close() clears. While it is null, captures and window searches come
 * back empty and the input functions do nothing. Input requests are flushed at once, since Xlib
 * would otherwise hold them in its buffer.
 */
#include "XProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace xprobe
{
namespace
{
Display* display = nullptr;

// Xlib's default handler ends the process on a protocol error; returning from this one lets the
// failed call report to its caller instead.
int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

// Shift goes down before the key and up after it, so that the server applies it to the press. A
// symbol that the keyboard map lacks has keycode 0 and sends nothing. Callers check display first.
void key(KeySym symbol, bool shifted)
{
    const KeyCode code = XKeysymToKeycode(display, symbol);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    if (code == 0)
        return;
    if (shifted)
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XFlush(display);
}
} // namespace

bool open()
{
    display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
    {
        // Puts display back to null, which keeps the other functions idle after a failed open().
        close();
        return false;
    }
    return true;
}

void close()
{
    if (display != nullptr)
        XCloseDisplay(display);
    display = nullptr;
}

void tolerateErrors()
{
    // The handler holds for the whole process, not for one connection, so display need not be
    // open.
    XSetErrorHandler(ignoreError);
}

Pixels capture(int x, int y, int width, int height)
{
    Pixels pixels;
    if (display == nullptr || width <= 0 || height <= 0)
        return pixels;
    // An area reaching beyond the root window is an X error; with ignoreError installed it gives
    // null here, and the result stays 0 by 0.
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.argb.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
        {
            const unsigned long p = XGetPixel(image, column, row);
            // A 24-bit TrueColor screen: red, green and blue in the masks' order.
            const auto part = [p](unsigned long mask)
            {
                if (mask == 0)
                    return 0u;
                int shift = 0;
                while (((mask >> shift) & 1u) == 0)
                    ++shift;
                return static_cast<unsigned>((p & mask) >> shift) & 0xffu;
            };
            pixels.argb[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)] =
                0xff000000u | (part(image->red_mask) << 16) | (part(image->green_mask) << 8) |
                part(image->blue_mask);
        }
    XDestroyImage(image);
    return pixels;
}

std::vector<Window> windowsOfAtLeast(int width, int height)
{
    std::vector<Window> found;
    if (display == nullptr)
        return found;
    ::Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i)
    {
        XWindowAttributes attributes;
        // A window can vanish after XQueryTree listed it; its attributes then fail and it is
        // skipped.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (attributes.width < width || attributes.height < height)
            continue;
        int x = 0, y = 0;
        ::Window child = 0;
        // Gives the screen position of the window's own corner, inside any border, which is where
        // its contents start.
        XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
        found.push_back({x, y, attributes.width, attributes.height, children[i]});
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

Window screenSize()
{
    if (display == nullptr)
        return {};
    return {0, 0, DisplayWidth(display, DefaultScreen(display)),
            DisplayHeight(display, DefaultScreen(display))};
}

void moveWindow(const Window& window, int x, int y)
{
    if (display == nullptr)
        return;
    XMoveWindow(display, static_cast<::Window>(window.id), x, y);
    XFlush(display);
}

void moveTo(int x, int y)
{
    if (display == nullptr)
        return;
    // Screen -1 means the one the pointer is on; x and y are absolute.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
}

void button(bool down)
{
    if (display == nullptr)
        return;
    // Button 1 stays pressed until a call with false, so moveTo() calls in between make a drag.
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XFlush(display);
}

void type(const std::string& text)
{
    if (display == nullptr)
        return;
    // Capitals use the small letter's key with Shift: 'H' is XK_a + 7, shifted. Characters outside
    // these ranges are passed over.
    for (const char c : text)
    {
        if (c == ' ')
            key(XK_space, false);
        else if (c >= 'a' && c <= 'z')
            key(XK_a + static_cast<KeySym>(c - 'a'), false);
        else if (c >= 'A' && c <= 'Z')
            key(XK_a + static_cast<KeySym>(c - 'A'), true);
        else if (c >= '0' && c <= '9')
            key(XK_0 + static_cast<KeySym>(c - '0'), false);
    }
}

void pressEscape()
{
    if (display != nullptr)
        key(XK_Escape, false);
}
} // namespace xprobe
