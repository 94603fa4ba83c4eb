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

// What follows "scheme://" up to the path, query or fragment; "" without a scheme.
juce::String authorityOf(const juce::String& address)
{
    const int schemeEnd = address.indexOf("://");
    if (schemeEnd <= 0)
        return {};
    const auto rest = address.substring(schemeEnd + 3);
    int end = rest.length();
    for (const char stop : {'/', '?', '#'})
    {
        const int at = rest.indexOfChar(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    return rest.substring(0, end);
}

// The host of an authority, without user information or port ("[::1]" keeps its brackets).
juce::String hostOf(const juce::String& authority)
{
    auto host = authority.fromLastOccurrenceOf("@", false, false);
    if (host.startsWithChar('['))
        return host.upToFirstOccurrenceOf("]", true, false);
    return host.upToFirstOccurrenceOf(":", false, false);
}

bool isHttpsWithHost(const juce::String& address)
{
    return address.startsWithIgnoreCase("https://") && hostOf(authorityOf(address)).isNotEmpty() &&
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
    if (hostOf(authorityOf(base)).isEmpty())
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
        target.startsWith("//") ? "https:" + target : "https://" + authorityOf(current) + target;
    return isHttpsWithHost(resolved) ? resolved : juce::String();
}

bool isLoopbackHttp(const juce::String& address)
{
    if (!address.startsWithIgnoreCase("http://"))
        return false;
    const auto authority = authorityOf(address);
    if (authority.contains("@"))
        return false;
    const auto host = hostOf(authority).toLowerCase();
    if (host == "localhost" || host == "[::1]")
        return true;
    juce::StringArray parts;
    parts.addTokens(host, ".", {});
    if (parts.size() != 4 || parts[0] != "127")
        return false;
    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 3 || !part.containsOnly("0123456789") ||
            part.getIntValue() > 255)
            return false;
    return true;
}
} // namespace UpdateAddress
