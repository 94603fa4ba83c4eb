#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

// The pure rules of the update check, apart from any socket or file: reading the web service's
// answer, the web base a user sets in the override file, which download addresses are offered,
// and which redirects are followed. Everything they read comes from outside (a server, a file the
// user edits), so nothing here trusts its input: a text that is not what the service sends reads
// as no answer, never as a guess.
struct UpdateAnswer
{
    // The JSON object the service answers with: "is_newest" ("true", "1", true, or missing: this
    // build is current), "version" (the newest build number, an integer or a numeric text) and
    // "download_url"; other members are ignored.
    bool isNewest = true;
    int version = 0;
    juce::String downloadUrl;

    // The answer in a response body, or nothing when the body is not a JSON object (which counts
    // as no update). A body that is not UTF-8, or nested too deep for the JSON reader, is none.
    static std::optional<UpdateAnswer> read(const char* body, std::size_t size);

    // A whole number from a JSON value or a settings text, read like the C library's decimal
    // conversion (leading blanks and a sign, then digits; anything after them is ignored; a
    // fraction is cut off) and held within the range of an int; 0 for anything else.
    static int readVersion(const juce::var& value);
    static int readVersion(const juce::String& text);
};

namespace UpdateAddress
{
// The web base the update check asks, from the bytes of the override file (a byte-order mark
// first is skipped), trimmed: "" when
// there is none to ask (an empty text, one that is not printable ASCII, blanks or control
// characters inside it, a scheme other than https, or no host). A text without a scheme gets
// "https://" in front; one that names "http://" keeps plain HTTP only towards this machine
// (exactly the hosts 127.0.0.1, "localhost" and [::1]: a local stand-in of the service) and is
// asked over https anywhere else. The address is read by the generic URI syntax: one whose
// authority does not follow it names no host, and so no web base. The base always ends with "/".
juce::String webBaseFromOverride(const char* text, std::size_t size);

// Whether an answer's download address may be offered and opened: an https address with a host
// and nothing in it that a browser or a shell would read differently (blanks, control
// characters).
bool isOfferedDownload(const juce::String& address);

// The address a redirect from `current` to `location` leads to, or "" when it is not followed:
// only https addresses are, given whole or as a path from the root of an https address.
juce::String redirectTarget(const juce::String& current, const juce::String& location);

// True for plain-HTTP addresses of this machine: exactly the hosts 127.0.0.1, localhost and
// [::1], without user information.
bool isLoopbackHttp(const juce::String& address);
} // namespace UpdateAddress
