#pragma once

#include <juce_core/juce_core.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// A JUCE output stream over an open file descriptor that stays its owner's. Unlike
// FileOutputStream it keeps the system's reason for the first write or seek that failed, so that
// a full disk is reported as one, and it reports every failure, also one of the last buffered
// bytes when the stream is deleted (as an audio format writer deletes its stream): the error
// number goes to a place of the owner's that outlives the stream. Syncing and closing the file
// are left to the owner of the descriptor.
class DescriptorOutputStream final : public juce::OutputStream
{
public:
    // `error` receives the system's error number of the first write or seek that failed; it
    // stays 0 while all goes well.
    DescriptorOutputStream(int descriptor, int& error) : fd(descriptor), failure(error)
    {
        buffer.reserve(bufferSize);
    }
    ~DescriptorOutputStream() override { drain(); }
    DescriptorOutputStream(const DescriptorOutputStream&) = delete;
    DescriptorOutputStream& operator=(const DescriptorOutputStream&) = delete;

    void flush() override { drain(); }

    // Seeking works after a failed write too: a writer completes its header then, and the
    // failure stays recorded.
    bool setPosition(juce::int64 newPosition) override
    {
        if (newPosition == getPosition())
            return true;
        drain();
        if (lseek(fd, static_cast<off_t>(newPosition), SEEK_SET) < 0)
            return record(errno);
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position + static_cast<juce::int64>(buffer.size()); }

    bool write(const void* data, size_t bytes) override
    {
        if (failure != 0)
            return false;
        if (buffer.size() + bytes > bufferSize && !drain())
            return false;
        if (bytes >= bufferSize)
            return writeAll(static_cast<const char*>(data), bytes);
        const auto* from = static_cast<const char*>(data);
        buffer.insert(buffer.end(), from, from + bytes);
        return true;
    }

private:
    static constexpr size_t bufferSize = 1 << 16;

    bool record(int error)
    {
        if (failure == 0)
            failure = error != 0 ? error : EIO;
        return false;
    }

    // After a failure the buffered bytes are dropped: the file is incomplete anyway.
    bool drain()
    {
        const bool ok = buffer.empty() ? failure == 0 : writeAll(buffer.data(), buffer.size());
        buffer.clear();
        return ok;
    }

    bool writeAll(const char* data, size_t bytes)
    {
        if (failure != 0)
            return false;
        while (bytes > 0)
        {
            const ssize_t n = ::write(fd, data, bytes);
            if (n < 0 && errno == EINTR)
                continue;
            // A write that takes nothing without an error would go on for ever.
            if (n <= 0)
                return record(n < 0 ? errno : ENOSPC);
            data += n;
            bytes -= static_cast<size_t>(n);
            position += n;
        }
        return true;
    }

    int fd;
    int& failure;
    juce::int64 position = 0;
    std::vector<char> buffer;
};
