#pragma once

namespace VombrixEngine
{
// A thin forwarding object in front of a delegate it does not own.
class PlatformAdapter
{
public:
    explicit PlatformAdapter(void* delegateObject) : delegate(delegateObject) {}
    virtual ~PlatformAdapter() { delegate = nullptr; }
    PlatformAdapter(const PlatformAdapter&) = delete;
    PlatformAdapter& operator=(const PlatformAdapter&) = delete;

    void* getDelegate() const { return delegate; }

protected:
    void* delegate;
};
} // namespace VombrixEngine
