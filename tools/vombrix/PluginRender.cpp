#include "PluginRender.h"

#include "Command.h"

#include <sys/wait.h>
#include <unistd.h>

// The plug-in processor is JUCE code of its own build; the tool runs its renderer as a program
// rather than linking a second copy of JUCE.
int renderThroughPlugin(const std::vector<std::string>& args)
{
#ifdef TROMLEK_RENDER
    std::vector<std::string> forwarded;
    for (const auto& a : args)
        if (a != "--plugin")
            forwarded.push_back(a);
    std::vector<char*> argv;
    std::string program = TROMLEK_RENDER;
    argv.push_back(program.data());
    for (auto& a : forwarded)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        return fail("cannot start " + program);
    if (child == 0)
    {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return fail("lost " + program);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return fail("cannot run " + program);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
#else
    (void)args;
    return fail("render --plugin needs the plug-in, which this build leaves out (VOMBRIX_PLUGIN=OFF)");
#endif
}
