/*
 * Serves blocking reads from a descriptor, with 32-bit sizes and positions. Opening builds a
 * FileImpl, whose constructor measures the file by seeking to its end and back; a size left at 0
 * makes File::open delete it and return null. The atomic counters are shared by all instances.
 */
#include "os/File.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
std::atomic<int> numOpenFiles{0};
std::atomic<int> maxOpenFiles{10000};
std::once_flag raiseLimitOnce;

// Large kits stream from thousands of sample files at once; the default soft limit of open
// descriptors is far too small for that, so the first opening raises it.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // The hard limit caps the request: with a soft limit of 256 and a hard one of 4096, 4096 is
    // set. A soft limit already at 10000 or more is left alone.
    rlim_t wanted = 10000;
    if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max)
        wanted = limit.rlim_max;
    if (limit.rlim_cur < wanted)
    {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back so that maxOpenFiles reflects the limit in force, even if setrlimit was
        // refused.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    maxOpenFiles = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 0x7FFFFFFF
                       ? 0x7FFFFFFF
                       : static_cast<int>(limit.rlim_cur);
}
} // namespace

File* File::open(const char* path)
{
    if (path == nullptr)
        return nullptr;
    auto* file = new FileImpl(path);
    if (file->bytes() <= 0)
    {
        delete file;
        return nullptr;
    }
    return file;
}

void File::close(File* file)
{
    delete file;
}

FileImpl::FileImpl(const char* path)
{
    std::call_once(raiseLimitOnce, raiseOpenFileLimit);
    descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
    {
        std::perror(path);
        return;
    }
    const off_t end = ::lseek(descriptor, 0, SEEK_END);
    // Files beyond the 32-bit range are refused rather than read with truncated positions.
    if (end > 0 && end <= 0x7FFFFFFF && ::lseek(descriptor, 0, SEEK_SET) == 0)
        size = static_cast<int32_t>(end);
    // Counted even when the size was refused, since the descriptor is open; the destructor takes
    // it off again under the same condition.
    numOpenFiles += 1;
}

FileImpl::~FileImpl()
{
    if (descriptor >= 0)
    {
        ::close(descriptor);
        numOpenFiles -= 1;
    }
}

bool FileImpl::seek(int32_t offset)
{
    if (descriptor < 0 || offset < 0)
        return false;
    const off_t p = ::lseek(descriptor, offset, SEEK_SET);
    if (p < 0)
        return false;
    pos = static_cast<int32_t>(p);
    return pos == offset;
}

bool FileImpl::read(void* destination, int32_t n)
{
    if (descriptor < 0 || n < 0)
        return false;
    // The position moves on by n before the outcome is known, so after a failed read it can differ
    // from the descriptor's own; an absolute seek brings them together.
    pos += n;
    auto* out = static_cast<char*>(destination);
    int32_t done = 0;
    while (done < n)
    {
        // One call may deliver less than asked, so the loop goes on with the rest; end of file and
        // an error both end it as failure.
        const ssize_t got = ::read(descriptor, out + done, static_cast<size_t>(n - done));
        if (got <= 0)
            return false;
        done += static_cast<int32_t>(got);
    }
    return true;
}

int FileImpl::openFiles()
{
    return numOpenFiles;
}

int FileImpl::openFileLimit()
{
    return maxOpenFiles;
}
