#pragma once

#include "Updater.h"

#include <functional>
#include <memory>

// Runs one update check on a thread of its own, "update_thread", started at construction, and
// hands the outcome to the message thread. The check never holds the message thread's lock: the
// editor stays responsive and closable while a server is slow or silent. Destruction cancels a
// request still running and waits for the thread (at most 10 s; the request gives up within about a
// second of being cancelled); an outcome that arrives after destruction is dropped.
class UpdateButtonListener final : private juce::Thread
{
public:
    // (the check's result, 0 or -1, and the status it filled), on the message thread.
    using Finished = std::function<void(int, const UpdateStatus&)>;

    // The HTTP client is the network unless a test gives its own.
    UpdateButtonListener(Finished finished, Updater::Setup setup = {},
                         std::unique_ptr<IUpdateHttp> http = std::make_unique<UpdateHttpClient>());
    ~UpdateButtonListener() override;

    // True once the thread has ended.
    bool hasFinished() const { return !isThreadRunning(); }

private:
    void run() override;

    const Finished finished;
    const Updater::Setup setup;
    const std::unique_ptr<IUpdateHttp> http;
    // Reset by the destructor on the message thread; the posted outcome holds it weakly, through
    // a copy of `weakSelf`, which never changes.
    std::shared_ptr<UpdateButtonListener*> self;
    const std::weak_ptr<UpdateButtonListener*> weakSelf;
};
