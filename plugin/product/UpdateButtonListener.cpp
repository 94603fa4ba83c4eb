/*
 * Runs the blocking check on its own thread and posts a copy of the result and status to the
 * message thread, where the callback runs only if the owner still exists.
 */
#include "UpdateButtonListener.h"

#include "UICallbackMessage.h"

UpdateButtonListener::UpdateButtonListener(Finished finished, Updater::Setup setup,
                                           std::unique_ptr<IUpdateHttp> http)
    : juce::Thread("update_thread"), finished(std::move(finished)), setup(std::move(setup)),
      http(std::move(http)), self(std::make_shared<UpdateButtonListener*>(this)), weakSelf(self)
{
    startThread();
}

UpdateButtonListener::~UpdateButtonListener()
{
    // Dropped first, so that an outcome already posted finds its weak pointer expired and never
    // touches this object.
    self.reset();
    signalThreadShouldExit();
    http->cancel();
    stopThread(10000);
}

void UpdateButtonListener::run()
{
    UpdateStatus status;
    const int result = Updater::checkUpdateAvailable(status, setup, *http);
    if (threadShouldExit())
        return;
    UICallbackMessage::callOnMessageThread(
        [owner = weakSelf, result, status]
        {
            if (const auto alive = owner.lock())
                if ((*alive)->finished)
                    (*alive)->finished(result, status);
        });
}
