#pragma once

// Sends standard error to /dev/null while it lives, and gives it back as it was. The programs
// that create the plug-in's processor wrap its creation in one: without a display the
// processor's content notice goes to standard error, and each program reports a failure in one
// line of its own instead.
class SilencedStandardError
{
public:
    SilencedStandardError();
    ~SilencedStandardError();
    SilencedStandardError(const SilencedStandardError&) = delete;
    SilencedStandardError& operator=(const SilencedStandardError&) = delete;

private:
    int saved = -1;
};
