#include "audio/StreamServer.h"

#include <algorithm>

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
