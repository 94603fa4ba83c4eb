#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The one way the editor opens a link or a document in the desktop's default application. On
// Linux it runs "xdg-open" with the address as its single argument, directly and without a
// shell, so that nothing in an address (which may come from a file the user edits) is read as
// a command; an address that starts with "-" would be read as an option and is refused. Tests
// replace the opener.
class LinkOpener
{
public:
    // True when the opener was started.
    using Opener = std::function<bool(const juce::String& address)>;

    static bool open(const juce::String& address);

    // Replaces the opener; an empty function restores the desktop's.
    static void setOpener(Opener opener);

    // Starts xdg-open on the address without waiting for it.
    static bool openWithDesktop(const juce::String& address);
};
