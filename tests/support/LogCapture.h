#pragma once

#include "state/Log.h"

#include <string>

// Collects the engine log for the lifetime of the object.
class LogCapture
{
public:
    LogCapture()
    {
        captured().clear();
        setLogSink([](const char* line) { captured() += line; });
    }
    ~LogCapture() { setLogSink(nullptr); }

    const std::string& text() const { return captured(); }
    void clear() { captured().clear(); }

private:
    static std::string& captured()
    {
        static std::string log;
        return log;
    }
};
