#pragma once

#include "state/Log.h"

// Drops the engine log for the lifetime of the object, without keeping it (so without allocating
// where a test counts allocations).
struct QuietLog
{
    QuietLog()
    {
        setLogSink([](const char*) {});
    }
    ~QuietLog() { setLogSink(nullptr); }
};
