#include "PluginRender.h"

#include "Command.h"
#include "StopSignals.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

    // The renderer is this command's own work: a signal that stops the command stops it too
    // (and it removes its own temporary output), and so does the end of this process, however
    // it ends. Until the child is known to the handler, the signals wait.
    const pid_t parent = getpid();
    StopSignals::block();
    const pid_t child = fork();
    if (child < 0)
    {
        StopSignals::unblock();
        return fail("cannot start " + program + ": " + std::strerror(errno));
    }
    if (child == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have ended before the line above.
        if (getppid() != parent)
            _exit(1);
        StopSignals::resetInChild();
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    StopSignals::stopWithProgram(child);
    StopSignals::unblock();

    // Waited for without reaping it: the child's id stays its own while the handler may still
    // pass a signal to it.
    siginfo_t info{};
    int waited;
    while ((waited = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR)
    {
    }
    StopSignals::block();
    StopSignals::stopWithProgram(0);
    int status = 0;
    const pid_t reaped = waitpid(child, &status, 0);
    StopSignals::unblock();
    if (waited < 0 || reaped != child)
        return fail("lost " + program);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return fail("cannot run " + program);
    if (WIFSIGNALED(status))
    {
        const int sig = WTERMSIG(status);
        // Stopped from outside: the command ends as stopped as its renderer.
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP)
        {
            signal(sig, SIG_DFL);
            raise(sig);
        }
        return fail(program + " ended by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
#else
    (void)args;
    return fail("render --plugin needs the plug-in, which this build leaves out (VOMBRIX_PLUGIN=OFF)");
#endif
}
