#include "StopSignals.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace
{
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t stopSignalCount = sizeof stopSignals / sizeof stopSignals[0];

// The dispositions the program started with, which a child gets back.
struct sigaction original[stopSignalCount];
struct sigaction originalFileSizeLimit;
struct sigaction originalChildEnd;
std::atomic<bool> installed{false};

// A file or folder to remove: its state is written last when it is kept and first when it is
// withdrawn, so that the handler reads only whole paths.
enum : int
{
    unused = 0,
    claimed = 1,
    kept = 2,
    keptFolder = 3
};
struct Removal
{
    std::atomic<int> state{unused};
    char path[PATH_MAX];
};
Removal removals[8];

std::atomic<pid_t> child{0};

// The deferrals and the stop share one word, so that a signal handled on one thread and the end
// of the last deferral on another always see each other's change: the number of live Deferred
// objects, the signal that waits for the last of them to end, and whether the program is ending.
constexpr uint32_t deferralCount = 0xFFFFu;
constexpr int waitingShift = 16;
constexpr uint32_t waitingSignal = 0xFFu << waitingShift;
constexpr uint32_t ending = 1u << 24;
std::atomic<uint32_t> stopState{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// Set by a stop signal that comes while the program is ending already.
std::atomic<bool> insisted{false};

// Whether the signal that waits for the deferrals came from elsewhere than the parent: from the
// terminal (Ctrl-C reaches every process of the job) or sent to the whole job. A parent that runs
// this program for its own command (`vombrix render --plugin`) passes that signal on as it
// handles it, and its copy is the same stop, not a second one.
std::atomic<bool> waitingFromElsewhere{false};

bool fromParent(const siginfo_t* info)
{
    return info != nullptr && info->si_code == SI_USER && info->si_pid == getppid();
}

sigset_t blockedBefore;

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : stopSignals)
        sigaddset(&set, s);
    return set;
}

int64_t nowMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// True when another stop signal waits: handled on another thread, or blocked in this one (as
// inside the handler, where the stop signals wait until it returns).
bool anotherSignal()
{
    if (insisted.load())
        return true;
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (const int s : stopSignals)
        if (sigismember(&pending, s) == 1)
            return true;
    return false;
}

// Waits until the child has ended. One that takes longer than the grace time, or a second stop
// signal, gets SIGKILL: a child that defers its own stop, or hangs, must not keep the program
// from ending.
void waitForChild(pid_t c)
{
    const int64_t until = nowMilliseconds() + StopSignals::childGraceSeconds * 1000;
    bool killed = false;
    for (;;)
    {
        int status = 0;
        const pid_t r = waitpid(c, &status, WNOHANG);
        if (r == c || (r < 0 && errno != EINTR))
            return;
        if (!killed && (anotherSignal() || nowMilliseconds() >= until))
        {
            kill(c, SIGKILL);
            killed = true;
        }
        poll(nullptr, 0, 10);
    }
}

// The entries of a folder as the system hands them out.
struct FolderEntry
{
    uint64_t inode;
    int64_t next;
    unsigned short length;
    unsigned char type;
    char name[1];
};

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes the folder `name` (in the folder `parent` is open on) with everything in it, links not
// followed, without allocating: system calls and stack buffers only. A pass over the entries
// while they are removed may miss some, so it goes over them again until a pass finds none.
void removeTree(int parent, const char* name, int depth)
{
    constexpr int deepest = 16;
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    for (int pass = 0; pass < 8; ++pass)
    {
        bool found = false;
        lseek(fd, 0, SEEK_SET);
        alignas(8) char buffer[2048];
        long got;
        while ((got = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0)
            for (long at = 0; at < got;)
            {
                const auto* e = reinterpret_cast<const FolderEntry*>(buffer + at);
                at += e->length;
                if (isDotOrDotDot(e->name))
                    continue;
                found = true;
                if (unlinkat(fd, e->name, 0) != 0 && (errno == EISDIR || errno == EPERM) && depth < deepest)
                    removeTree(fd, e->name, depth + 1);
            }
        if (!found)
            break;
    }
    close(fd);
    unlinkat(parent, name, AT_REMOVEDIR);
}

// Ends the program by `sig`. Runs once: the caller has set `ending`. Everything here is
// async-signal-safe: unlink, openat, getdents64, lseek, close, kill, waitpid, poll,
// clock_gettime, sigpending, sigaction, raise and pthread_sigmask.
void stop(int sig)
{
    for (Removal& r : removals)
    {
        const int state = r.state.load();
        if (state == kept)
            unlink(r.path);
        else if (state == keptFolder)
            removeTree(AT_FDCWD, r.path, 0);
    }
    if (const pid_t c = child.load(); c > 0)
    {
        kill(c, sig);
        waitForChild(c);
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
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The parent's copy of the signal that waits.
bool passedOnByParent(int sig, uint32_t state, const siginfo_t* info)
{
    return waitingFromElsewhere.load() && fromParent(info) &&
           static_cast<int>((state & waitingSignal) >> waitingShift) == sig;
}

void onStopSignal(int sig, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    uint32_t state = stopState.load();
    for (;;)
    {
        if ((state & ending) != 0)
        {
            // The program is ending already, on this thread or another, and may be waiting for
            // its child: that one ends now.
            insisted.store(true);
            if (const pid_t c = child.load(); c > 0)
                kill(c, SIGKILL);
            break;
        }
        if ((state & deferralCount) != 0 && (state & waitingSignal) == 0)
        {
            // The last deferral to end takes the first signal.
            waitingFromElsewhere.store(!fromParent(info));
            if (stopState.compare_exchange_weak(state, state | (static_cast<uint32_t>(sig) << waitingShift)))
                break;
            continue;
        }
        if ((state & deferralCount) != 0)
        {
            if (passedOnByParent(sig, state, info))
            {
                // Counted once: a further one from the parent is a second stop.
                waitingFromElsewhere.store(false);
                break;
            }
            // A second stop signal: the program ends now, whatever it deferred (work that hangs
            // must not keep it running), by the first signal. The outputs go as on any stop, and
            // what the deferral protected as far as the handler can remove it.
            const int first = static_cast<int>((state & waitingSignal) >> waitingShift);
            if (stopState.compare_exchange_weak(state, (state & ~waitingSignal) | ending))
            {
                stop(first);
                break;
            }
            continue;
        }
        if (stopState.compare_exchange_weak(state, state | ending))
        {
            stop(sig);
            break;
        }
    }
    errno = savedErrno;
}
} // namespace

void StopSignals::install()
{
    if (installed.exchange(true))
        return;
    for (size_t i = 0; i < stopSignalCount; ++i)
    {
        sigaction(stopSignals[i], nullptr, &original[i]);
        if (original[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction handler
        {
        };
        handler.sa_sigaction = onStopSignal;
        // The other stop signals wait while one is handled.
        handler.sa_mask = stopSet();
        handler.sa_flags = SA_RESTART | SA_SIGINFO;
        sigaction(stopSignals[i], &handler, nullptr);
    }
    // A caller may have left the stop signals blocked (some job runners and shells block them
    // around the start of a program): they would wait for ever, and a stopped command would run
    // to its end. Threads made from here on inherit the open mask.
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &originalFileSizeLimit);
    struct sigaction plain
    {
    };
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(SIGCHLD, &plain, &originalChildEnd);
}

int StopSignals::removeOnStop(const std::string& path)
{
    return keep(path, kept);
}

int StopSignals::removeFolderOnStop(const std::string& path)
{
    return keep(path, keptFolder);
}

int StopSignals::keep(const std::string& path, int how)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < static_cast<int>(sizeof removals / sizeof removals[0]); ++i)
    {
        int expected = unused;
        if (!removals[i].state.compare_exchange_strong(expected, claimed))
            continue;
        std::memcpy(removals[i].path, path.c_str(), path.size() + 1);
        removals[i].state.store(how);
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
        for (size_t i = 0; i < stopSignalCount; ++i)
            sigaction(stopSignals[i], &original[i], nullptr);
        sigaction(SIGXFSZ, &originalFileSizeLimit, nullptr);
        sigaction(SIGCHLD, &originalChildEnd, nullptr);
    }
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

StopSignals::Deferred::Deferred()
{
    uint32_t state = stopState.load();
    for (;;)
    {
        if ((state & ending) != 0)
        {
            // Another thread is ending the program: what this deferral would protect must not
            // begin.
            for (;;)
                pause();
        }
        if (stopState.compare_exchange_weak(state, state + 1))
            return;
    }
}

StopSignals::Deferred::~Deferred()
{
    uint32_t state = stopState.load();
    for (;;)
    {
        uint32_t next = state - 1;
        int sig = 0;
        if ((next & deferralCount) == 0 && (next & waitingSignal) != 0)
        {
            sig = static_cast<int>((next & waitingSignal) >> waitingShift);
            next = (next & ~waitingSignal) | ending;
        }
        if (stopState.compare_exchange_weak(state, next))
        {
            if (sig != 0)
                stop(sig);
            return;
        }
    }
}
