#pragma once

#include "IUserDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

// A mouse listener that opens its address when the mouse is released over the component it
// listens to, and says so in a warning when the address cannot be opened.
class OpenURLMouseListener : public juce::MouseListener
{
public:
    explicit OpenURLMouseListener(const juce::String& url, IUserDialogs& dialogs = IUserDialogs::system())
        : url(url), dialogs(dialogs)
    {
    }

    void setURL(const juce::String& newUrl) { url = juce::URL(newUrl); }
    const juce::URL& getURL() const noexcept { return url; }

    void mouseUp(const juce::MouseEvent&) override;

private:
    juce::URL url;
    IUserDialogs& dialogs;
};
