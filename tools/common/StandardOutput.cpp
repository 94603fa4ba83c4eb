#include "StandardOutput.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
// The reason of the first flush that failed, 0 while none has.
int lostReason = 0;

std::string failure(int reason)
{
    // The error flag can be set by a write whose reason is gone (nothing was left to flush).
    return std::string("cannot write standard output: ") +
           (reason != 0 ? std::strerror(reason) : "a write did not go through");
}
} // namespace

namespace StandardOutput
{
void install()
{
    signal(SIGPIPE, SIG_IGN);
    // A descriptor 0, 1 or 2 that was not open would go to the first file the program opens: its
    // output file would take what is printed. A path descriptor holds the place, and a write to
    // it fails as one to a closed descriptor does ("Bad file descriptor").
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
        {
            const int held = open("/", O_PATH);
            if (held >= 0 && held != fd)
            {
                dup2(held, fd);
                close(held);
            }
        }
}

bool report(const std::string& line, std::string& error)
{
    errno = 0;
    const bool written = std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF &&
                         std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (written)
        return true;
    error = failure(errno);
    // What is left in the buffer would only fail again at the end.
    __fpurge(stdout);
    std::clearerr(stdout);
    return false;
}

void flush()
{
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && lostReason == 0)
        lostReason = errno;
}

bool finish(std::string& error)
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushReason = errno;
    if (!flushed || std::ferror(stdout) || lostReason != 0)
    {
        error = failure(lostReason != 0 ? lostReason : flushReason);
        __fpurge(stdout);
        std::clearerr(stdout);
        return false;
    }
    // Some file systems report a failed write only when the file is closed (NFS, a full quota).
    // The descriptor goes, the stream stays: nothing is written to it after this.
    if (fcntl(STDOUT_FILENO, F_GETFD) != -1 && close(STDOUT_FILENO) != 0 && errno != EINTR)
    {
        error = failure(errno);
        return false;
    }
    return true;
}
} // namespace StandardOutput
