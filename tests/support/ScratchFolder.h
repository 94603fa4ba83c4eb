#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

// A folder of the test's own in the temporary folder, made by mkdtemp: no other run and no other
// user can hold its name (a fixed name, or one made of the process id, may be taken by a file
// another run or user left, which the test then cannot write). Removed with everything in it
// when the object goes, by the process that made it only (a forked child leaves it alone).
class ScratchFolder
{
public:
    ScratchFolder() : owner(getpid())
    {
        std::string pattern = ::testing::TempDir() + "vombrix-test-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr)
            folder = name.data();
        else
            ADD_FAILURE() << "cannot make a folder in " << ::testing::TempDir();
    }
    ~ScratchFolder()
    {
        if (!folder.empty() && getpid() == owner)
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return folder; }
    // A path in the folder.
    std::string operator/(const std::string& name) const { return folder + "/" + name; }

    // One for the whole test process, for helpers that need a file now and then.
    static const ScratchFolder& ofProcess()
    {
        static const ScratchFolder shared;
        return shared;
    }

private:
    std::string folder;
    pid_t owner;
};
