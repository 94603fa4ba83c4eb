#include "UpdateAnswer.h"

#include "SessionState.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
const juce::Identifier isNewestId("is_newest"), versionId("version"), downloadUrlId("download_url");

int clampToInt(double value)
{
    if (!std::isfinite(value))
        return 0;
    constexpr double lowest = std::numeric_limits<int>::min(), highest = std::numeric_limits<int>::max();
    return static_cast<int>(std::trunc(std::clamp(value, lowest, highest)));
}

// Blanks, control characters and DEL end an address in a browser's or a shell's reading.
bool hasSeparatorCharacters(const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (*p <= ' ' || *p == 0x7f)
            return true;
    return false;
}

// An address read by the generic syntax of URIs: "scheme://authority" and whatever follows it,
// with the authority as [userinfo "@"] host [":" port]. An address whose scheme or authority does
// not follow that syntax has no host at all: read loosely, "http://[::1]evil.example/" would name
// this machine while a browser or an HTTP client would ask somewhere else.
struct Address
{
    juce::String scheme;
    juce::String authority; // as written
    juce::String userInfo;
    bool hasUserInfo = false;
    juce::String host; // "" when the address is not well formed; "[::1]" keeps its brackets
    juce::String port;
};

bool isAsciiLetter(juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(juce::juce_wchar c)
{
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved characters and sub-delimiters, and "%" with two hexadecimal digits.
bool isNameText(const juce::String& text, const char* alsoAllowed = "")
{
    const int length = text.length();
    for (int i = 0; i < length; ++i)
    {
        const auto c = text[i];
        if (c == '%')
        {
            if (i + 2 >= length || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
        }
        else if (!(isAsciiLetter(c) || isAsciiDigit(c) ||
                   juce::CharPointer_ASCII("-._~!$&'()*+,;=").indexOf(c) >= 0 ||
                   (c != 0 && juce::CharPointer_ASCII(alsoAllowed).indexOf(c) >= 0)))
            return false;
    }
    return true;
}

Address parseAddress(const juce::String& address)
{
    Address parsed;
    const int schemeEnd = address.indexOf("://");
    if (schemeEnd <= 0 || !isAsciiLetter(address[0]))
        return parsed;
    for (int i = 1; i < schemeEnd; ++i)
        if (!(isAsciiLetter(address[i]) || isAsciiDigit(address[i]) || address[i] == '+' ||
              address[i] == '-' || address[i] == '.'))
            return parsed;
    parsed.scheme = address.substring(0, schemeEnd);

    const auto rest = address.substring(schemeEnd + 3);
    int end = rest.length();
    for (const char stop : {'/', '?', '#'})
    {
        const int at = rest.indexOfChar(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    parsed.authority = rest.substring(0, end);

    auto hostAndPort = parsed.authority;
    const int at = hostAndPort.lastIndexOfChar('@');
    if (at >= 0)
    {
        parsed.hasUserInfo = true;
        parsed.userInfo = hostAndPort.substring(0, at);
        hostAndPort = hostAndPort.substring(at + 1);
        if (!isNameText(parsed.userInfo, ":"))
            return parsed;
    }

    juce::String host, afterHost;
    if (hostAndPort.startsWithChar('['))
    {
        // An IP literal: nothing but the address in its brackets, then a port or nothing.
        const int close = hostAndPort.indexOfChar(']');
        if (close < 2 || !hostAndPort.substring(1, close).containsOnly("0123456789abcdefABCDEF:.") ||
            !hostAndPort.substring(1, close).containsChar(':'))
            return parsed;
        host = hostAndPort.substring(0, close + 1);
        afterHost = hostAndPort.substring(close + 1);
    }
    else
    {
        const int colon = hostAndPort.indexOfChar(':');
        host = colon >= 0 ? hostAndPort.substring(0, colon) : hostAndPort;
        afterHost = colon >= 0 ? hostAndPort.substring(colon) : juce::String();
        if (host.isEmpty() || !isNameText(host))
            return parsed;
    }
    if (afterHost.isNotEmpty())
    {
        const auto port = afterHost.substring(1);
        if (!afterHost.startsWithChar(':') || port.isEmpty() || port.length() > 5 ||
            !port.containsOnly("0123456789") || port.getIntValue() > 65535)
            return parsed;
        parsed.port = port;
    }
    parsed.host = host;
    return parsed;
}

bool isHttpsWithHost(const juce::String& address)
{
    return address.startsWithIgnoreCase("https://") && parseAddress(address).host.isNotEmpty() &&
           !hasSeparatorCharacters(address);
}
} // namespace

std::optional<UpdateAnswer> UpdateAnswer::read(const char* body, std::size_t size)
{
    juce::var document;
    if (SessionState::parse(body, size, document).failed() || !document.isObject() ||
        document.getDynamicObject() == nullptr)
        return std::nullopt;
    const auto* object = document.getDynamicObject();

    UpdateAnswer answer;
    // Read as text, as the service has sent both texts and booleans: true reads as "1".
    const auto& newest = object->getProperty(isNewestId);
    const auto newestText = newest.isObject() || newest.isArray() ? juce::String("?") : newest.toString();
    answer.isNewest = newestText == "true" || newestText == "1" || newestText.isEmpty();
    answer.version = readVersion(object->getProperty(versionId));
    const auto& url = object->getProperty(downloadUrlId);
    answer.downloadUrl = url.isString() ? url.toString() : juce::String();
    return answer;
}

int UpdateAnswer::readVersion(const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isDouble())
        return clampToInt(static_cast<double>(value));
    if (value.isBool())
        return static_cast<bool>(value) ? 1 : 0;
    if (value.isString())
        return readVersion(value.toString());
    return 0;
}

int UpdateAnswer::readVersion(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (!p.isEmpty() && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    // Past the range of an int, further digits change nothing.
    constexpr long long limit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min(limit, magnitude * 10 + (*p - '0'));
    const long long signedValue = negative ? -magnitude : std::min(magnitude, limit - 1);
    return static_cast<int>(signedValue);
}

namespace UpdateAddress
{
juce::String webBaseFromOverride(const char* text, std::size_t size)
{
    // An editor may have put a byte-order mark first.
    if (size >= 3 && std::memcmp(text, "\xef\xbb\xbf", 3) == 0)
    {
        text += 3;
        size -= 3;
    }
    // An address is ASCII; other bytes would reach JUCE's text handling unchecked.
    for (std::size_t i = 0; i < size; ++i)
        if (text[i] == 0 || static_cast<unsigned char>(text[i]) >= 0x80)
            return {};
    auto base = juce::String(std::string(text, size)).trim();
    if (base.isEmpty() || hasSeparatorCharacters(base) || base.containsAnyOf("?#"))
        return {};
    if (base.startsWithIgnoreCase("http://"))
    {
        if (!isLoopbackHttp(base))
            base = "https://" + base.substring(7);
    }
    else if (!base.startsWithIgnoreCase("https://"))
    {
        if (base.contains("://"))
            return {};
        base = "https://" + base;
    }
    if (parseAddress(base).host.isEmpty())
        return {};
    if (!base.endsWithChar('/'))
        base << "/";
    return base;
}

bool isOfferedDownload(const juce::String& address)
{
    return isHttpsWithHost(address);
}

juce::String redirectTarget(const juce::String& current, const juce::String& location)
{
    const auto target = location.trim();
    if (isHttpsWithHost(target))
        return target;
    if (!current.startsWithIgnoreCase("https://") || !target.startsWithChar('/'))
        return {};
    // A reference without a scheme keeps the current one; one from the root keeps the host too.
    const auto resolved =
        target.startsWith("//") ? "https:" + target : "https://" + parseAddress(current).authority + target;
    return isHttpsWithHost(resolved) ? resolved : juce::String();
}

bool isLoopbackHttp(const juce::String& address)
{
    if (!address.startsWithIgnoreCase("http://") || hasSeparatorCharacters(address))
        return false;
    const auto parsed = parseAddress(address);
    if (parsed.hasUserInfo)
        return false;
    // Exactly these names of this machine, as the address spells them; anything else, however
    // close (another address of 127/8, an encoded or a longer name), is asked over https.
    const auto host = parsed.host.toLowerCase();
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}
} // namespace UpdateAddress
