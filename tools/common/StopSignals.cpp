#include "StopSignals.h"

#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace
{
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The dispositions the program started with, which a child gets back.
struct sigaction original[sizeof stopSignals / sizeof stopSignals[0]];
struct sigaction originalFileSizeLimit;
std::atomic<bool> installed{false};

// A file to remove: its state is written last when it is kept and first when it is withdrawn,
// so that the handler reads only whole paths.
enum : int
{
    unused = 0,
    claimed = 1,
    kept = 2
};
struct Removal
{
    std::atomic<int> state{unused};
    char path[PATH_MAX];
};
Removal removals[8];

std::atomic<pid_t> child{0};
std::atomic<int> deferrals{0};
std::atomic<int> deferred{0};

sigset_t blockedBefore;

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : stopSignals)
        sigaddset(&set, s);
    return set;
}

// Everything here is async-signal-safe: unlink, kill, waitpid, sigaction, raise and sigprocmask.
void stop(int sig)
{
    for (Removal& r : removals)
        if (r.state.load() == kept)
            unlink(r.path);
    if (const pid_t c = child.load(); c > 0)
    {
        kill(c, sig);
        int status = 0;
        while (waitpid(c, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    struct sigaction plain
    {
    };
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(sig, &plain, nullptr);
    // Inside the handler the signal is blocked until the handler returns; from the end of a
    // deferral it is not, and the program ends here.
    raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void onStopSignal(int sig)
{
    const int savedErrno = errno;
    if (deferrals.load() > 0)
    {
        int none = 0;
        deferred.compare_exchange_strong(none, sig);
        errno = savedErrno;
        return;
    }
    stop(sig);
    errno = savedErrno;
}
} // namespace

void StopSignals::install()
{
    if (installed.exchange(true))
        return;
    for (size_t i = 0; i < sizeof stopSignals / sizeof stopSignals[0]; ++i)
    {
        sigaction(stopSignals[i], nullptr, &original[i]);
        if (original[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction handler
        {
        };
        handler.sa_handler = onStopSignal;
        // The other stop signals wait while one is handled.
        handler.sa_mask = stopSet();
        handler.sa_flags = SA_RESTART;
        sigaction(stopSignals[i], &handler, nullptr);
    }
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &originalFileSizeLimit);
}

int StopSignals::removeOnStop(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < static_cast<int>(sizeof removals / sizeof removals[0]); ++i)
    {
        int expected = unused;
        if (!removals[i].state.compare_exchange_strong(expected, claimed))
            continue;
        std::memcpy(removals[i].path, path.c_str(), path.size() + 1);
        removals[i].state.store(kept);
        return i;
    }
    return -1;
}

void StopSignals::withdraw(int ticket)
{
    if (ticket < 0 || ticket >= static_cast<int>(sizeof removals / sizeof removals[0]))
        return;
    removals[ticket].state.store(claimed);
    removals[ticket].path[0] = '\0';
    removals[ticket].state.store(unused);
}

void StopSignals::stopWithProgram(pid_t c)
{
    child.store(c);
}

void StopSignals::block()
{
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, &blockedBefore);
}

void StopSignals::unblock()
{
    pthread_sigmask(SIG_SETMASK, &blockedBefore, nullptr);
}

void StopSignals::resetInChild()
{
    if (installed.load())
    {
        for (size_t i = 0; i < sizeof stopSignals / sizeof stopSignals[0]; ++i)
            sigaction(stopSignals[i], &original[i], nullptr);
        sigaction(SIGXFSZ, &originalFileSizeLimit, nullptr);
    }
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

StopSignals::Deferred::Deferred()
{
    deferrals.fetch_add(1);
}

StopSignals::Deferred::~Deferred()
{
    if (deferrals.fetch_sub(1) == 1)
        if (const int sig = deferred.exchange(0); sig != 0)
            stop(sig);
}
