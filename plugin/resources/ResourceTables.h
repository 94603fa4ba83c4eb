#pragma once

#include <cstdint>
#include <map>
#include <string>

// The editor's resources, compiled into the program: fonts, images, the UI script and the
// fallback editor's images, each table mapping a resource's normalised file name to its bytes
// (the unchanged file contents). Every resource is followed by one zero byte that its size does
// not count, so the script can be read as a zero-terminated string. The tables are filled before
// main and never change.
namespace Fonts
{
struct FontsData
{
    const char* data;
    std::int32_t size;
};
extern const std::map<std::string, FontsData> Lookup;
} // namespace Fonts

namespace Images
{
struct ImagesData
{
    const char* data;
    std::int32_t size;
};
extern const std::map<std::string, ImagesData> Lookup;
} // namespace Images

namespace Scripts
{
struct ScriptsData
{
    const char* data;
    std::int32_t size;
};
extern const std::map<std::string, ScriptsData> Lookup;
} // namespace Scripts

namespace DefaultUI
{
struct DefaultUIData
{
    const char* data;
    std::int32_t size;
};
extern const std::map<std::string, DefaultUIData> Lookup;
} // namespace DefaultUI
