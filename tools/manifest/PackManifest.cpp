#include "PackManifest.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>

namespace
{
// A stable UUID text from the manifest's bytes, so that the same manifest packs the same file.
std::string uuidFromText(const std::string& text)
{
    uint64_t a = 1469598103934665603ull, b = 0x84222325cbf29ce4ull;
    for (unsigned char c : text)
    {
        a = (a ^ c) * 1099511628211ull;
        b = (b ^ c) * 0x100000001b3ull + 0x9E3779B97F4A7C15ull;
    }
    char out[40];
    std::snprintf(out, sizeof out, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return out;
}

uint64_t optionalUnsigned(const nlohmann::json& j, const char* key, uint64_t fallback, uint64_t max)
{
    if (!j.contains(key))
        return fallback;
    const auto& v = j.at(key);
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<uint64_t>() > max)
        throw std::runtime_error(std::string("\"") + key + "\" must be an integer from 0 to " +
                                 std::to_string(max));
    return v.get<uint64_t>();
}

// A sample name as zones match it: ASCII letters in lower case and either slash as '/', so that
// two names are one key exactly when StringUtils::samePath takes them for the same name.
std::string nameKey(const std::string& name)
{
    // Names are compared as C strings: what follows a NUL is no part of them.
    std::string key = name.substr(0, name.find('\0'));
    for (char& c : key)
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// Whether the brackets outside strings nest at most `deepest` deep. The JSON parser keeps no
// bound of its own, and a text of nothing but "[" would make a node of every byte.
bool nestingWithin(const std::string& text, int deepest)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > deepest)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return true;
}
} // namespace

bool PackManifest::parse(const std::string& text, PackManifest& manifest, std::string& error)
{
    error.clear();
    if (!nestingWithin(text, deepestNesting))
    {
        error = "nested deeper than " + std::to_string(deepestNesting) + " levels";
        return false;
    }
    PackManifest read;
    try
    {
        const nlohmann::json m = nlohmann::json::parse(text);
        if (!m.is_object())
            throw std::runtime_error("the manifest must be a JSON object");
        read.uuid = m.contains("uuid") ? m.at("uuid").get<std::string>() : uuidFromText(text);
        if (m.contains("version"))
        {
            const auto& v = m.at("version");
            read.major = static_cast<uint8_t>(optionalUnsigned(v, "major", 1, 255));
            read.minor = static_cast<uint8_t>(optionalUnsigned(v, "minor", 1, 255));
            read.patch = static_cast<uint8_t>(optionalUnsigned(v, "patch", 0, 255));
        }
        read.sampleStartsMsec =
            static_cast<uint32_t>(optionalUnsigned(m, "sample_starts_msec", 0, UINT32_MAX));
        if (m.contains("instruments"))
            for (const auto& i : m.at("instruments"))
            {
                Instrument instrument;
                instrument.name = i.at("name").get<std::string>();
                instrument.file = i.at("file").get<std::string>();
                read.instruments.push_back(std::move(instrument));
            }
        // Zones find their sample by name, ignoring case and the kind of slash: a second sample
        // of such a name could never be played. Looked up in a set of the names' keys, so that a
        // manifest of a hundred thousand samples is checked as fast as it is read.
        std::unordered_set<std::string> names;
        if (m.contains("samples"))
            for (const auto& s : m.at("samples"))
            {
                Sample sample;
                sample.name = s.at("name").get<std::string>();
                if (!names.insert(nameKey(sample.name)).second)
                    throw std::runtime_error("sample \"" + sample.name +
                                             "\" is listed twice (names match ignoring case)");
                sample.file = s.at("file").get<std::string>();
                const std::string compression =
                    s.contains("compression") ? s.at("compression").get<std::string>() : "plain";
                if (compression != "plain" && compression != "lossless")
                    throw std::runtime_error("sample \"" + sample.name +
                                             "\": compression must be \"plain\" or \"lossless\"");
                sample.lossless = compression == "lossless";
                sample.startFrames =
                    static_cast<uint32_t>(optionalUnsigned(s, "start_frames", 0, UINT32_MAX));
                if (sample.lossless && sample.startFrames != 0)
                    throw std::runtime_error("sample \"" + sample.name +
                                             "\": start_frames applies to plain samples only");
                sample.overviewPoints =
                    static_cast<uint32_t>(optionalUnsigned(s, "overview_points", 0, 4095));
                read.samples.push_back(std::move(sample));
            }
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
    manifest = std::move(read);
    return true;
}
