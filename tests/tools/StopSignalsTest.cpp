// The stop signals of the command-line programs from inside, in child processes of the test: the
// races and waits that the commands' own tests (CmdRenderTest) meet only by chance.
#include "StopSignals.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace
{
#if defined(__SANITIZE_THREAD__)
constexpr bool underThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif
#else
constexpr bool underThreadSanitizer = false;
#endif

// Which thread of the child the stop signal reaches while the main thread makes and ends
// deferrals without pause.
enum class Handler
{
    thisThread,   // the one that defers
    anotherThread // the main thread blocks the stop signals; a second thread takes them
};

// The child's start: the stop signals with their default actions and unblocked, whatever the
// test program was started with (under nohup, SIGHUP is ignored and would stay so).
void plainSignals()
{
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

// A child's first steps: plain signals, the stop handlers, and `file` made and named to be removed
// at a stop (the child ends with status 3 where that fails).
void startWithAFileToRemove(const std::string& file)
{
    plainSignals();
    StopSignals::install();
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0 || StopSignals::removeOnStop(file) < 0)
        _exit(3);
    close(fd);
}

// The child: a file to remove on a stop, then deferrals for ever. Only a signal ends it.
[[noreturn]] void deferForEver(Handler handler, const std::string& file, int ready)
{
    startWithAFileToRemove(file);
    if (handler == Handler::anotherThread)
    {
        // Made before the main thread blocks the signals, so that its mask leaves them open.
        std::thread(
            []
            {
                for (;;)
                    pause();
            })
            .detach();
        StopSignals::block();
    }
    if (write(ready, "r", 1) != 1)
        _exit(4);
    for (;;)
    {
        const StopSignals::Deferred deferred;
    }
}

// Waits up to `seconds` for the child to end; its status, or -1 when it runs on.
int waitFor(pid_t pid, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;)
    {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0 || std::chrono::steady_clock::now() >= until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void endForGood(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Whether the process has ended: gone, or a zombie that no one has reaped yet.
bool ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}
} // namespace

// A stop signal that comes while another thread ends the last deferral must end the program
// either way round: the handler marks the signal and the deferral's end sees the mark, or the
// deferral has ended and the handler stops the program itself. A mark set just after the end
// looked used to be lost, and the program ran on deaf to the signal. Each round sends the signal
// at another moment of the loop of deferrals; that narrowest moment is met only by chance (the
// deferrals and the stop now share one atomic word, so it no longer exists), the two ways round
// every time.
TEST(StopSignals, ASignalThatComesWhileADeferralEndsIsNeverLost)
{
    constexpr int rounds = 40;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (const Handler handler : {Handler::thisThread, Handler::anotherThread})
        for (int round = 0; round < rounds; ++round)
        {
            const int sig = signals[round % 3];
            SCOPED_TRACE(std::string(handler == Handler::thisThread ? "on the deferring thread"
                                                                    : "on another thread") +
                         ", round " + std::to_string(round) + ", " + strsignal(sig));
            const ScratchFolder folder;
            const std::string file = folder / "partial";
            int pipeFds[2];
            ASSERT_EQ(pipe(pipeFds), 0);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0)
            {
                close(pipeFds[0]);
                deferForEver(handler, file, pipeFds[1]);
            }
            close(pipeFds[1]);
            char byte = 0;
            const bool ready = read(pipeFds[0], &byte, 1) == 1;
            close(pipeFds[0]);
            if (!ready)
            {
                endForGood(pid);
                FAIL() << "the child did not start";
            }
            std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
            ASSERT_EQ(kill(pid, sig), 0);
            int status = waitFor(pid, 30);
            if (status == -1 && underThreadSanitizer && handler == Handler::anotherThread)
            {
                // The sanitizer at times never hands a signal that reaches the waiting thread to
                // the program at all (marking the handler's entry showed it was not entered, in
                // every such round; no build without it has lost one), and a program cannot stop
                // on a signal it never saw. Sent again, it is taken as the first.
                ASSERT_EQ(kill(pid, sig), 0);
                status = waitFor(pid, 30);
            }
            if (status == -1)
            {
                endForGood(pid);
                FAIL() << "the signal was lost: the child runs on";
            }
            EXPECT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), sig);
            EXPECT_FALSE(exists(file)) << "removed on the stop";
        }
}

// The program waits for the child it runs before it ends, but not for ever: a child that does
// not end when the signal is passed on (here it ignores the stop signals) is killed at a second
// stop signal, and the program ends by the first. The wait used to have no bound, deaf to
// further signals.
TEST(StopSignals, ASecondSignalEndsTheWaitForAChildThatDoesNotEnd)
{
    const ScratchFolder folder;
    const std::string file = folder / "partial";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        close(pipeFds[0]);
        startWithAFileToRemove(file);
        StopSignals::block();
        const pid_t deaf = fork();
        if (deaf == 0)
        {
            for (const int s : {SIGINT, SIGTERM, SIGHUP})
                signal(s, SIG_IGN);
            StopSignals::unblock();
            for (;;)
                pause();
        }
        StopSignals::stopWithProgram(deaf);
        StopSignals::unblock();
        if (deaf < 0 || write(pipeFds[1], &deaf, sizeof deaf) != sizeof deaf)
            _exit(4);
        for (;;)
            pause();
    }
    close(pipeFds[1]);
    pid_t deaf = 0;
    const bool ready = read(pipeFds[0], &deaf, sizeof deaf) == sizeof deaf;
    close(pipeFds[0]);
    if (!ready)
    {
        endForGood(pid);
        FAIL() << "the child did not start";
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // The output goes before the wait: its going shows the first signal was taken, however long
    // a loaded machine takes to get there.
    bool removed = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !removed && std::chrono::steady_clock::now() < until;)
    {
        removed = !exists(file);
        if (!removed)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!removed && underThreadSanitizer)
    {
        // As above: the sanitizer at times never hands the signal to the program, and a second
        // one would then be taken as the first.
        endForGood(pid);
        endForGood(deaf);
        GTEST_SKIP() << "the thread sanitizer did not hand the first signal to the program";
    }
    EXPECT_TRUE(removed) << "the output goes before the wait";
    // Waiting for the child that ignored the signal passed on to it.
    EXPECT_EQ(waitFor(pid, 0.5), -1) << "the program waits for its child";
    auto second = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = waitFor(pid, underThreadSanitizer ? 0.3 * StopSignals::childGraceSeconds : 10);
    if (status == -1 && underThreadSanitizer)
    {
        // A second signal the sanitizer did not hand on, sent again before the grace time runs out.
        second = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(pid, SIGINT), 0);
        status = waitFor(pid, 10);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - second).count();
    if (status == -1)
    {
        endForGood(pid);
        endForGood(deaf);
        FAIL() << "the program does not end at a second signal";
    }
    EXPECT_LT(took, 0.5 * StopSignals::childGraceSeconds) << "the second signal, not the grace time";
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM) << "it ends by the first signal";
    bool deafEnded = false;
    for (int i = 0; i < 200 && !deafEnded; ++i)
    {
        deafEnded = ended(deaf);
        if (!deafEnded)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(deafEnded) << "the child that did not end was killed";
    if (!deafEnded)
        kill(deaf, SIGKILL);
}

// Work that defers the stop may hang (a processor that never finishes starting): the first stop
// signal waits for the deferral, and a second one used to wait as well, so that nothing but
// SIGKILL ended the program. A second signal now ends it at once, by the first signal, and the
// outputs go as on any stop. The copy of the first signal that a parent passes on (a Ctrl-C
// reaches the whole job, and `vombrix render --plugin` hands it to its renderer as well) is the
// same stop, not a second one: here the first comes from another process, the copy from the
// parent (this test). The folder the deferral protects goes with the forced stop, links in it
// not followed.
TEST(StopSignals, ASecondSignalEndsTheProgramWhateverItDefers)
{
    struct Case
    {
        const char* what;
        bool firstFromAnother; // else from the parent
        int first;
        int copy; // from the parent, after a first from another; 0: none
        int second;
    };
    const Case cases[] = {
        {"Ctrl-C twice", false, SIGINT, 0, SIGINT},
        {"Ctrl-C, then SIGTERM", false, SIGINT, 0, SIGTERM},
        {"SIGTERM passed on by the parent, then SIGHUP", true, SIGTERM, SIGTERM, SIGHUP},
        {"Ctrl-C passed on by the parent, then Ctrl-C", true, SIGINT, SIGINT, SIGINT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ScratchFolder folder;
        const std::string file = folder / "partial";
        const std::string home = folder / "home";
        const std::string kept = folder / "kept";
        // A home as the processor fills it, many entries to a folder, and a link out of it.
        std::filesystem::create_directories(home + "/config/ZAVU/PV-TOLLIS");
        std::filesystem::create_directories(home + "/data/ZAVU/PV-TOLLIS/Presets");
        std::filesystem::create_directories(kept);
        std::ofstream(home + "/config/ZAVU/PV-TOLLIS.settings") << "<settings/>";
        for (int i = 0; i < 300; ++i)
            std::ofstream(home + "/data/ZAVU/PV-TOLLIS/Presets/preset " + std::to_string(i) + ".patch") << i;
        std::ofstream(kept + "/file") << "keep me";
        ASSERT_EQ(symlink(kept.c_str(), (home + "/a-link-out").c_str()), 0);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            close(pipeFds[0]);
            startWithAFileToRemove(file);
            const StopSignals::Deferred hangs;
            if (StopSignals::removeFolderOnStop(home) < 0)
                _exit(5);
            if (write(pipeFds[1], "r", 1) != 1)
                _exit(4);
            for (;;)
                pause();
        }
        close(pipeFds[1]);
        char byte = 0;
        const bool ready = read(pipeFds[0], &byte, 1) == 1;
        close(pipeFds[0]);
        if (!ready)
        {
            endForGood(pid);
            FAIL() << "the child did not start";
        }
        if (c.firstFromAnother)
        {
            const pid_t sender = fork();
            if (sender == 0)
                _exit(kill(pid, c.first) == 0 ? 0 : 1);
            int status = 0;
            ASSERT_EQ(waitpid(sender, &status, 0), sender);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        else
            ASSERT_EQ(kill(pid, c.first), 0);
        if (c.copy != 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(kill(pid, c.copy), 0);
        }
        EXPECT_EQ(waitFor(pid, 0.4), -1) << "the first stop waits for the deferral";
        EXPECT_TRUE(exists(file)) << "nothing is removed while the program runs";
        const auto second = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(pid, c.second), 0);
        const int status = waitFor(pid, 10);
        if (status == -1)
        {
            endForGood(pid);
            FAIL() << "the second signal does not end the program";
        }
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - second).count(), 2.0);
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.first) << "it ends by the first signal";
        EXPECT_FALSE(exists(file)) << "removed on the stop";
        EXPECT_FALSE(exists(home)) << "removed on the stop";
        std::ifstream left(kept + "/file");
        std::string text;
        std::getline(left, text);
        EXPECT_EQ(text, "keep me") << "what a link in it leads to stays";
    }
}

// A caller may start the program with the stop signals blocked (some job runners and shells
// do): they used to stay blocked, and a stopped command ran to its end. Installing the handlers
// opens them, and a signal that came before is taken then.
TEST(StopSignals, SignalsTheCallerBlockedAreOpenedAtTheStart)
{
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(strsignal(sig));
        int toChild[2], fromChild[2];
        ASSERT_EQ(pipe(toChild), 0);
        ASSERT_EQ(pipe(fromChild), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            close(toChild[1]);
            close(fromChild[0]);
            plainSignals();
            sigset_t stops;
            sigemptyset(&stops);
            for (const int s : {SIGINT, SIGTERM, SIGHUP})
                sigaddset(&stops, s);
            sigprocmask(SIG_BLOCK, &stops, nullptr);
            if (write(fromChild[1], "r", 1) != 1)
                _exit(4);
            // The signal is pending by now.
            char go = 0;
            if (read(toChild[0], &go, 1) != 1)
                _exit(5);
            StopSignals::install();
            for (;;)
                pause();
        }
        close(toChild[0]);
        close(fromChild[1]);
        char byte = 0;
        ASSERT_EQ(read(fromChild[0], &byte, 1), 1);
        ASSERT_EQ(kill(pid, sig), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(waitFor(pid, 0.1), -1) << "blocked until the install";
        ASSERT_EQ(write(toChild[1], "g", 1), 1);
        close(toChild[1]);
        close(fromChild[0]);
        const int status = waitFor(pid, 10);
        if (status == -1)
        {
            endForGood(pid);
            FAIL() << "the signal stays blocked";
        }
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
    }
}
