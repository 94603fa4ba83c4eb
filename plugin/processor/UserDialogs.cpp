#include "IUserDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
// JUCE draws on X11 only; without a display its windows cannot open, so a host running headless
// (a render farm, a test) gets the message on standard error instead of a hang.
bool haveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

// JUCE's windows read and write the properties a window manager declares (WM_STATE and its
// kin). Where none runs, those atoms do not exist, X answers JUCE's requests with an error, and
// Xlib's default handler ends the process: a plug-in must not install its own, so without a
// window manager the dialogs go to standard error as without a display. libX11 is opened here
// as JUCE opens it, at run time.
bool haveWindowManager()
{
    using OpenDisplay = void* (*)(const char*);
    using InternAtom = unsigned long (*)(void*, const char*, int);
    using CloseDisplay = int (*)(void*);
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;
    const auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    const auto intern = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
    const auto close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    bool found = false;
    if (open != nullptr && intern != nullptr && close != nullptr)
        if (void* display = open(nullptr))
        {
            found = true;
            for (const char* name :
                 {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
                found = found && intern(display, name, 1 /* only if it exists */) != 0;
            close(display);
        }
    dlclose(x11);
    return found;
}

bool canShowWindows()
{
    return haveDisplay() && haveWindowManager();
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
    void post(std::function<void()> work) override { juce::MessageManager::callAsync(std::move(work)); }

    void showWarning(const juce::String& title, const juce::String& text, Done done) override
    {
        show(juce::MessageBoxIconType::WarningIcon, title, text, std::move(done));
    }

    void showNotice(const juce::String& title, const juce::String& text, Done done) override
    {
        show(juce::MessageBoxIconType::NoIcon, title, text, std::move(done));
    }

    void chooseFileToOpen(const juce::String& title, const juce::String& pattern, Chosen chosen) override
    {
        if (!canShowWindows())
        {
            printLine(title, "no display for a file dialog; taken as cancelled");
            if (chosen)
                chosen({});
            return;
        }
        // The chooser must outlive its answer; it is let go on the message thread afterwards.
        auto chooser = std::make_unique<juce::FileChooser>(title, juce::File(), pattern);
        auto* raw = chooser.get();
        choosers.push_back(std::move(chooser));
        raw->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [this, raw, chosen = std::move(chosen)](const juce::FileChooser& answered)
                         {
                             const auto result = answered.getResult();
                             if (chosen)
                                 chosen(result == juce::File() ? juce::String() : result.getFullPathName());
                             juce::MessageManager::callAsync([this, raw] { release(raw); });
                         });
    }

    bool canChooseFiles() const override { return canShowWindows(); }

private:
    static void show(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text,
                     Done done)
    {
        if (!canShowWindows())
        {
            printLine(title, text);
            if (done)
                done();
            return;
        }
        const auto options =
            juce::MessageBoxOptions().withIconType(icon).withTitle(title).withMessage(text).withButton("OK");
        juce::AlertWindow::showAsync(options,
                                     [done = std::move(done)](int)
                                     {
                                         if (done)
                                             done();
                                     });
    }

    void release(juce::FileChooser* chooser)
    {
        choosers.erase(std::remove_if(choosers.begin(), choosers.end(),
                                      [chooser](const auto& held) { return held.get() == chooser; }),
                       choosers.end());
    }

    // Message thread only.
    std::vector<std::unique_ptr<juce::FileChooser>> choosers;
};
} // namespace

IUserDialogs& IUserDialogs::system()
{
    static SystemUserDialogs dialogs;
    return dialogs;
}
