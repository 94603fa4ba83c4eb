/*
 * Keeps one listener list shared by all servers, calls its entries in the order they were added,
 * and lets a thread sleep until the loading flag is clear.
 */
#include "audio/StreamServer.h"

#include <algorithm>
#include <chrono>

std::vector<ISampleLoadingListener*>& StreamServer::listeners()
{
    static std::vector<ISampleLoadingListener*> list;
    return list;
}

void StreamServer::addSampleLoadingListener(ISampleLoadingListener* listener)
{
    listeners().push_back(listener);
}

void StreamServer::removeSampleLoadingListener(ISampleLoadingListener* listener)
{
    auto& list = listeners();
    list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

void StreamServer::fireSampleLoadingProgressed(double a, double b)
{
    for (ISampleLoadingListener* l : listeners())
        l->loadingProgressed(a, b);
}

void StreamServer::fireSampleLoadingStart()
{
    for (ISampleLoadingListener* l : listeners())
        l->loadingStarted();
}

void StreamServer::waitUntilLoaded()
{
    std::unique_lock<std::mutex> lock(loadedMutex);
    // The flag is read again after each wake-up, so a spurious one does no harm, and the timeout
    // covers a flag cleared without a notification.
    while (loading.load())
        loaded.wait_for(lock, std::chrono::milliseconds(10));
}

void StreamServer::loadingFinished()
{
    // Taken and let go, so that a waiter that has just seen loading set is waiting by now and
    // hears the notification.
    {
        std::lock_guard<std::mutex> lock(loadedMutex);
    }
    loaded.notify_all();
}
