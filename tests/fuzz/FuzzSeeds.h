#pragma once

// Seed corpus for the fuzz targets, generated rather than committed: an empty corpus folder
// named on a fuzz target's command line is filled with these files before the run starts.
//   mkdir corpus && ./fuzz-sample_info corpus

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fuzzseeds
{
inline void seedEmptyCorpusFolders(int argc, char** argv, const std::vector<std::string>& seeds)
{
    namespace fs = std::filesystem;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        std::error_code ec;
        if (arg.empty() || arg[0] == '-' || !fs::is_directory(arg, ec) || !fs::is_empty(arg, ec))
            continue;
        for (size_t k = 0; k < seeds.size(); ++k)
            std::ofstream(fs::path(arg) / ("seed-" + std::to_string(k)), std::ios::binary) << seeds[k];
    }
}

// Adds generated seeds to every corpus folder on the command line, beside the committed ones,
// under names of their own ("generated-<k>") that a later run finds already written. For
// inputs too large to keep in the repository, such as deep nesting.
inline void addGeneratedSeeds(int argc, char** argv, const std::vector<std::string>& seeds)
{
    namespace fs = std::filesystem;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        std::error_code ec;
        if (arg.empty() || arg[0] == '-' || !fs::is_directory(arg, ec))
            continue;
        for (size_t k = 0; k < seeds.size(); ++k)
        {
            const fs::path file = fs::path(arg) / ("generated-" + std::to_string(k));
            if (!fs::exists(file, ec))
                std::ofstream(file, std::ios::binary) << seeds[k];
        }
    }
}
} // namespace fuzzseeds
