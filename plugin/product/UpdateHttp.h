#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>

// One HTTP exchange of the update check.
struct UpdateHttpAnswer
{
    // The response's status, or 0 when none came (no connection, a time-out, a cancelled request,
    // a body larger than allowed).
    int status = 0;
    // Keys compare without case ("Location").
    juce::StringPairArray headers;
    juce::MemoryBlock body;
};

// What the update check sends its requests through: the network in the product, an answering
// stand-in in tests. get() blocks on the calling thread; cancel() may come from any other thread
// and makes a running get() return soon, and every later one at once.
class IUpdateHttp
{
public:
    virtual ~IUpdateHttp() = default;

    // A GET of the address with the given header lines; redirects are answered, not followed.
    virtual UpdateHttpAnswer get(const juce::URL& address, const juce::String& headers) = 0;
    virtual void cancel() = 0;
};

// The network: JUCE's web stream over libcurl (https included). Each request gives up when no
// connection stands after the time-out, when the server sends less than 100 bytes a second for
// that long, when the whole exchange has taken twice that, or when the body grows past the cap.
class UpdateHttpClient final : public IUpdateHttp
{
public:
    static constexpr int defaultTimeoutMs = 8000;
    static constexpr std::size_t defaultBodyCap = 64 * 1024;

    explicit UpdateHttpClient(int timeoutMs = defaultTimeoutMs, std::size_t bodyCap = defaultBodyCap);

    UpdateHttpAnswer get(const juce::URL& address, const juce::String& headers) override;
    void cancel() override;

private:
    const int timeoutMs;
    const std::size_t bodyCap;
    std::atomic<bool> cancelled{false};
    // Guards `current`, the stream a running get() reads, so that cancel() can stop it.
    std::mutex streamLock;
    juce::WebInputStream* current = nullptr;
};
