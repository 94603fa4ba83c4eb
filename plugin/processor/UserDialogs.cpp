#include "IUserDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

namespace
{
// JUCE draws on X11 only; without a display its windows cannot open, so a host running headless
// (a render farm, a test) gets the message on standard error instead of a hang.
bool haveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

void printLine(const juce::String& title, const juce::String& text)
{
    // One line: the message's own line breaks would split it.
    const auto flat = text.replace("\n\n", " ").replace("\n", " ");
    std::fprintf(stderr, "%s: %s\n", title.toRawUTF8(), flat.toRawUTF8());
    std::fflush(stderr);
}

class SystemUserDialogs final : public IUserDialogs
{
public:
    void showWarning(const juce::String& title, const juce::String& text) override
    {
        if (!haveDisplay())
        {
            printLine(title, text);
            return;
        }
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, title, text);
    }

    void showNotice(const juce::String& title, const juce::String& text) override
    {
        if (!haveDisplay())
        {
            printLine(title, text);
            return;
        }
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::NoIcon, title, text);
    }

    juce::String chooseFileToOpen(const juce::String& title, const juce::String& pattern) override
    {
        if (!haveDisplay())
        {
            printLine(title, "no display for a file dialog; taken as cancelled");
            return {};
        }
        juce::FileChooser chooser(title, juce::File(), pattern);
        if (!chooser.browseForFileToOpen())
            return {};
        return chooser.getResult().getFullPathName();
    }
};
} // namespace

IUserDialogs& IUserDialogs::system()
{
    static SystemUserDialogs dialogs;
    return dialogs;
}
