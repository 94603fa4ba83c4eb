// The reader of `vombrix pack`'s manifests, without the tool: what it takes from the text, and
// the one line it refuses a text with. It opens none of the files a manifest names, so these
// name files that do not exist.
#include "PackManifest.h"

#include "VEContentManager.h"
#include "state/StringUtils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace
{
const std::string kit = R"("instruments": [{"name": "Kit", "file": "kit.txt"}])";

std::string nested(int levels)
{
    return "{" + kit + R"(, "x": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}
} // namespace

TEST(PackManifest, ReadsEveryMemberAndTheDefaults)
{
    PackManifest m;
    std::string error;
    ASSERT_TRUE(PackManifest::parse(R"({
        "uuid": "0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f6",
        "version": {"major": 2, "patch": 3},
        "sample_starts_msec": 4294967295,
        "instruments": [{"name": "Kit", "file": "kits/kit.txt"}, {"name": "B", "file": "/abs/b.txt"}],
        "samples": [
            {"name": "Kick.wav", "file": "kick.wav", "compression": "lossless", "overview_points": 4095},
            {"name": "Hat.aif", "file": "../hat.aif", "compression": "plain", "start_frames": 1000},
            {"name": "Snare.caf", "file": "snare.caf", "unknown": [1, 2]}
        ]})",
                                    m, error))
        << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(m.uuid, "0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f6");
    EXPECT_EQ(m.major, 2);
    EXPECT_EQ(m.minor, 1) << "a missing part keeps its default";
    EXPECT_EQ(m.patch, 3);
    EXPECT_EQ(m.sampleStartsMsec, 4294967295u);
    ASSERT_EQ(m.instruments.size(), 2u);
    EXPECT_EQ(m.instruments[0].name, "Kit");
    EXPECT_EQ(m.instruments[0].file, "kits/kit.txt") << "file names stay as written";
    EXPECT_EQ(m.instruments[1].file, "/abs/b.txt");
    ASSERT_EQ(m.samples.size(), 3u);
    EXPECT_TRUE(m.samples[0].lossless);
    EXPECT_EQ(m.samples[0].overviewPoints, 4095u);
    EXPECT_FALSE(m.samples[1].lossless);
    EXPECT_EQ(m.samples[1].startFrames, 1000u);
    EXPECT_EQ(m.samples[1].file, "../hat.aif");
    EXPECT_FALSE(m.samples[2].lossless);
    EXPECT_EQ(m.samples[2].startFrames, 0u);
    EXPECT_EQ(m.samples[2].overviewPoints, 0u);

    // Without a uuid, one made from the text: the same for the same text, another for another.
    PackManifest a, b, c;
    ASSERT_TRUE(PackManifest::parse("{" + kit + "}", a, error));
    ASSERT_TRUE(PackManifest::parse("{" + kit + "}", b, error));
    ASSERT_TRUE(PackManifest::parse("{" + kit + " }", c, error));
    EXPECT_TRUE(VombrixEngine::VEContentManager::isUuid(a.uuid)) << a.uuid;
    EXPECT_EQ(a.uuid, b.uuid);
    EXPECT_NE(a.uuid, c.uuid);
    EXPECT_EQ(a.major, 1);
    EXPECT_EQ(a.minor, 1);
    EXPECT_EQ(a.patch, 0);
    EXPECT_TRUE(a.samples.empty());
}

// Every refusal is the one line `pack` prints after the manifest's name, and leaves the manifest
// given as it was.
TEST(PackManifest, RefusesABadManifestInOneLine)
{
    const struct
    {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty", "",
         "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
         "parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"not an object", "[]", "the manifest must be a JSON object"},
        {"uuid of a number", "{\"uuid\": 5, " + kit + "}",
         "[json.exception.type_error.302] type must be string, but is number"},
        {"version out of range", "{\"version\": {\"major\": 256}, " + kit + "}",
         "\"major\" must be an integer from 0 to 255"},
        {"negative", "{\"version\": {\"minor\": -1}, " + kit + "}",
         "\"minor\" must be an integer from 0 to 255"},
        {"more than 64 bits", "{\"sample_starts_msec\": 184467440737095516150, " + kit + "}",
         "\"sample_starts_msec\" must be an integer from 0 to 4294967295"},
        {"past a double", "{\"sample_starts_msec\": 1e400}",
         "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
        {"a fraction", "{" + kit + R"(, "samples": [{"name": "a", "file": "a.wav", "start_frames": 0.5}]})",
         "\"start_frames\" must be an integer from 0 to 4294967295"},
        {"instruments of a number", R"({"instruments": 5})",
         "[json.exception.type_error.304] cannot use at() with number"},
        {"instrument without a file", R"({"instruments": [{"name": "Kit"}]})",
         "[json.exception.out_of_range.403] key 'file' not found"},
        {"sample without a name", "{" + kit + R"(, "samples": [{"file": "a.wav"}]})",
         "[json.exception.out_of_range.403] key 'name' not found"},
        {"one name twice", R"({"samples": [{"name": "Kit/A.wav", "file": "a.wav"},
                                          {"name": "kit\\a.WAV", "file": "b.wav"}]})",
         "sample \"kit\\a.WAV\" is listed twice (names match ignoring case)"},
        {"unknown compression", R"({"samples": [{"name": "a", "file": "a.wav", "compression": "zip"}]})",
         "sample \"a\": compression must be \"plain\" or \"lossless\""},
        {"a start region of a lossless sample",
         R"({"samples": [{"name": "a", "file": "a.wav", "compression": "lossless", "start_frames": 1}]})",
         "sample \"a\": start_frames applies to plain samples only"},
        {"too many overview points",
         R"({"samples": [{"name": "a", "file": "a.wav", "overview_points": 4096}]})",
         "\"overview_points\" must be an integer from 0 to 4095"},
        {"one level too deep", nested(PackManifest::deepestNesting + 1), "nested deeper than 32 levels"},
        {"deep and never closed", std::string(100000, '{'), "nested deeper than 32 levels"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PackManifest m;
        m.uuid = "kept";
        m.instruments.push_back({"Kept", "kept.txt"});
        std::string error = "stale";
        EXPECT_FALSE(PackManifest::parse(c.text, m, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(m.uuid, "kept");
        ASSERT_EQ(m.instruments.size(), 1u);
        EXPECT_EQ(m.instruments[0].name, "Kept");
        EXPECT_TRUE(m.samples.empty());
    }
}

// Nesting is counted outside strings only, up to the bound. A manifest of nothing but brackets
// used to cost gigabytes of nodes before the parser reached its end.
TEST(PackManifest, BoundsNesting)
{
    PackManifest m;
    std::string error;
    EXPECT_TRUE(PackManifest::parse(nested(PackManifest::deepestNesting), m, error)) << error;
    const std::string brackets(1000, '[');
    EXPECT_TRUE(PackManifest::parse(R"({"instruments": [{"name": ")" + brackets + R"(\"", "file": "{{{"}]})",
                                    m, error))
        << error;
    EXPECT_EQ(m.instruments.at(0).name, brackets + "\"");

    EXPECT_FALSE(PackManifest::parse(std::string(16 * 1024 * 1024 - 1, '['), m, error));
    EXPECT_EQ(error, "nested deeper than 32 levels");
}

// Two names are one exactly when zones would take them for one (StringUtils::samePath): case and
// the kind of slash aside, every byte counts, up to a NUL.
TEST(PackManifest, FindsTwinNamesAsZonesMatchThem)
{
    const struct
    {
        std::string a, b;
        bool twins;
    } pairs[] = {
        {"Kick.wav", "kick.WAV", true},
        {"kits/acoustic/Snare.wav", "KITS\\Acoustic\\snare.wav", true},
        {"a/b", "a\\b", true},
        {"a/b", "ab", false},
        {"Kick.wav", "Kick.wa", false},
        {"Kick.wav", "Kick.wav ", false},
        {"\xC3\x84.wav", "\xC3\xA4.wav", false}, // letters outside ASCII keep their case
        {"snare", "snarf", false},
        {std::string("x\0y", 3), std::string("x\0z", 3), true},
        {"", "", true},
    };
    for (const auto& p : pairs)
    {
        SCOPED_TRACE(p.a + " | " + p.b);
        ASSERT_EQ(StringUtils::samePath(p.a.c_str(), p.b.c_str(), false), p.twins);
        const std::string text = "{" + kit + R"(, "samples": [{"name": )" + nlohmann::json(p.a).dump() +
                                 R"(, "file": "a.wav"}, {"name": )" + nlohmann::json(p.b).dump() +
                                 R"(, "file": "b.wav"}]})";
        PackManifest m;
        std::string error;
        EXPECT_EQ(PackManifest::parse(text, m, error), !p.twins) << error;
        if (p.twins)
        {
            // The message is a C string: a name's NUL ends it.
            const std::string message = "sample \"" + p.b + "\" is listed twice (names match ignoring case)";
            EXPECT_EQ(error, message.c_str());
        }
        else
        {
            EXPECT_EQ(m.samples.size(), 2u);
        }
    }
}

// A hundred thousand names that share a long folder, checked for twins. Compared with every
// earlier name, this took minutes (far past the test's time limit); each name is looked up once now.
TEST(PackManifest, ChecksAHundredThousandNamesForTwins)
{
    constexpr int count = 100000;
    const std::string folder = "kits/acoustic/studio-a/close-microphones/snare/";
    auto manifest = [&](const std::string& last)
    {
        std::string text = "{" + kit + R"(, "samples": [)";
        for (int i = 0; i < count; ++i)
            text += R"({"name": ")" + folder + "hit-" + std::to_string(i) + R"(.wav", "file": "x.wav"}, )";
        return text + R"({"name": )" + nlohmann::json(last).dump() + R"(, "file": "x.wav"}]})";
    };
    PackManifest m;
    std::string error;
    ASSERT_TRUE(PackManifest::parse(manifest(folder + "hit-last.wav"), m, error)) << error;
    EXPECT_EQ(m.samples.size(), static_cast<size_t>(count) + 1);
    EXPECT_EQ(m.samples[12345].name, folder + "hit-12345.wav");
    // The twin of the first name, at the end.
    const std::string twin = "KITS\\Acoustic\\Studio-A\\close-microphones\\snare\\HIT-0.wav";
    EXPECT_FALSE(PackManifest::parse(manifest(twin), m, error));
    EXPECT_EQ(error, "sample \"" + twin + "\" is listed twice (names match ignoring case)");
    EXPECT_EQ(m.samples.size(), static_cast<size_t>(count) + 1) << "the manifest read before is kept";
}
