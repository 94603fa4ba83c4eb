/*
 * Performs one blocking GET at a time and lets another thread stop it through a shared flag and a
 * locked pointer to the running stream. The answer is filled in only after the whole body has been
 * read, so each early return leaves status 0 and no partial data.
 */
#include "UpdateHttp.h"

UpdateHttpClient::UpdateHttpClient(int timeoutMs, std::size_t bodyCap)
    : timeoutMs(std::max(1, timeoutMs)), bodyCap(bodyCap)
{
}

UpdateHttpAnswer UpdateHttpClient::get(const juce::URL& address, const juce::String& headers)
{
    UpdateHttpAnswer answer;
    if (cancelled)
        return answer;
    juce::WebInputStream stream(address, false);
    stream.withExtraHeaders(headers).withConnectionTimeout(timeoutMs).withNumRedirectsToFollow(0);
    {
        // cancel() sets the flag before it takes this lock, so either the flag is seen here or
        // cancel() finds the stream in `current`.
        const std::lock_guard<std::mutex> lock(streamLock);
        if (cancelled)
            return answer;
        current = &stream;
    }
    // Whatever way this ends, cancel() must no longer reach the stream.
    struct Release
    {
        UpdateHttpClient& client;
        ~Release()
        {
            // `release` is declared after the stream and so destroyed before it; the pointer is
            // cleared while the stream still exists.
            const std::lock_guard<std::mutex> lock(client.streamLock);
            client.current = nullptr;
        }
    } release{*this};

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 2.0 * timeoutMs;
    if (!stream.connect(nullptr) || cancelled)
        return answer;
    const int status = stream.getStatusCode();
    const auto length = stream.getTotalLength();
    // An unknown length is not positive and passes here; the loop below then enforces the cap on
    // the bytes received.
    if (status <= 0 || (length > 0 && static_cast<std::size_t>(length) > bodyCap))
        return answer;

    // Small reads, so that the deadline and a cancel are looked at often: a read waits until it
    // has all it asked for or the exchange ends.
    juce::MemoryBlock body;
    char chunk[512];
    while (!stream.isExhausted())
    {
        if (cancelled || juce::Time::getMillisecondCounterHiRes() > deadline)
            return answer;
        const int got = stream.read(chunk, static_cast<int>(sizeof(chunk)));
        if (got <= 0)
            break;
        if (body.getSize() + static_cast<std::size_t>(got) > bodyCap)
            return answer;
        body.append(chunk, static_cast<std::size_t>(got));
    }
    if (cancelled || stream.isError())
        return answer;
    answer.status = status;
    answer.headers = stream.getResponseHeaders();
    answer.body = std::move(body);
    return answer;
}

void UpdateHttpClient::cancel()
{
    cancelled = true;
    const std::lock_guard<std::mutex> lock(streamLock);
    if (current != nullptr)
        current->cancel();
}
