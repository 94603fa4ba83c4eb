#include "LinkOpener.h"

#include <cerrno>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
LinkOpener::Opener& currentOpener()
{
    static LinkOpener::Opener opener;
    return opener;
}
} // namespace

bool LinkOpener::open(const juce::String& address)
{
    if (address.trim().isEmpty() || address.startsWithChar('-'))
        return false;
    if (const auto& opener = currentOpener())
        return opener(address);
    return openWithDesktop(address);
}

void LinkOpener::setOpener(Opener opener)
{
    currentOpener() = std::move(opener);
}

bool LinkOpener::openWithDesktop(const juce::String& address)
{
    // Everything the child needs is prepared before fork: between fork and exec only calls that
    // are safe in a multi-threaded host run. The child forks once more and exits, so the opener
    // is adopted by init and never left as a zombie of the host.
    // Without the opener on the path there is nothing to start; the caller says so.
    const auto path = juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin:/bin");
    juce::StringArray folders;
    folders.addTokens(path, ":", {});
    bool found = false;
    for (const auto& folder : folders)
        found = found ||
                (folder.startsWithChar('/') && juce::File(folder).getChildFile("xdg-open").existsAsFile());
    if (!found)
        return false;
    const std::string program = "xdg-open";
    const std::string argument = address.toStdString();
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0)
        {
            execvp(argv[0], argv);
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
