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
#include <fstream>
#include <string>
#include <thread>

namespace
{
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

// The child: a file to remove on a stop, then deferrals for ever. Only a signal ends it.
[[noreturn]] void deferForEver(Handler handler, const std::string& file, int ready)
{
    plainSignals();
    StopSignals::install();
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0 || StopSignals::removeOnStop(file) < 0)
        _exit(3);
    close(fd);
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
            const int status = waitFor(pid, 10);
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
        plainSignals();
        StopSignals::install();
        const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
        if (fd < 0 || StopSignals::removeOnStop(file) < 0)
            _exit(3);
        close(fd);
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
    // Waiting for the child that ignored the signal passed on to it.
    EXPECT_EQ(waitFor(pid, 0.5), -1) << "the program waits for its child";
    EXPECT_FALSE(exists(file)) << "the output goes before the wait";
    const auto second = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const int status = waitFor(pid, 10);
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
