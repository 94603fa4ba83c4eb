#include "SilencedStandardError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

SilencedStandardError::SilencedStandardError()
{
    // What was written before stays on the real standard error.
    std::fflush(stderr);
    saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int none = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (none >= 0)
    {
        dup2(none, STDERR_FILENO);
        close(none);
    }
}

SilencedStandardError::~SilencedStandardError()
{
    // What was written meanwhile goes nowhere.
    std::fflush(stderr);
    if (saved >= 0)
    {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
}
