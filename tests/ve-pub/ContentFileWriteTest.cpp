// A content file written where the write fails: the writer says so, naming the file and the
// system's reason, and leaves the file that stood there (and nothing of its own beside it).
#include "FacadeRig.h"
#include "VEContentWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A folder of the test's own, with a small file system mounted on it where the test may mount
// (root, or the right to), which a case fills or makes read-only.
class Scratch
{
public:
    Scratch()
    {
        std::string name = (fs::temp_directory_path() / "vombrix-content-write-XXXXXX").string();
        if (::mkdtemp(name.data()) != nullptr)
            root = name;
    }
    ~Scratch()
    {
        if (mounted)
            ::umount2(root.c_str(), MNT_DETACH);
        std::error_code error;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(root, error);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool mount()
    {
        mounted = ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
        return mounted;
    }
    // Takes every block left, whole blocks first and then byte by byte: a write that needs one
    // more fails with ENOSPC from here on.
    bool fill() const
    {
        const int fd = ::open((root / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::vector<char> block(4096, 'f');
        int error = 0;
        while (::write(fd, block.data(), block.size()) >= 0 || (error = errno) == EINTR)
        {
        }
        while (error == ENOSPC && ::write(fd, block.data(), 1) == 1)
        {
        }
        ::close(fd);
        return error == ENOSPC;
    }
    bool makeReadOnly() const
    {
        return ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }

    fs::path root;
    bool mounted = false;
};

TEST(ContentFileWrite, AFailedWriteIsSaidAndLeavesTheEarlierFile)
{
    VombrixEngine::ContentDescription description;
    description.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff0f1";
    description.instruments.push_back({"Facade Kit", facade::kitText()});
    description.samples.push_back(facade::click(4096));
    const std::string earlier = "the earlier content file";
    const bool root = ::geteuid() == 0;

    enum class Kind
    {
        folderInTheWay,
        missingFolder,
        fullDisc,
        noWrites
    };
    const struct
    {
        const char* name;
        Kind kind;
        int reason;
    } cases[] = {
        {"a folder where the file goes", Kind::folderInTheWay, EISDIR},
        {"a folder that does not exist", Kind::missingFolder, ENOENT},
        {"a full disc", Kind::fullDisc, ENOSPC},
        // As root permissions stop no write: a file system mounted read-only stands in.
        {"a folder that takes no writes", Kind::noWrites, root ? EROFS : EACCES},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        ASSERT_FALSE(scratch.root.empty());
        if ((c.kind == Kind::fullDisc || (c.kind == Kind::noWrites && root)) && !scratch.mount())
        {
            std::printf("skipped %s: a file system could not be mounted at %s: %s\n", c.name,
                        scratch.root.c_str(), std::strerror(errno));
            continue;
        }
        fs::path target = scratch.root / "kit.blob";
        if (c.kind == Kind::missingFolder)
            target = scratch.root / "none" / "kit.blob";
        else if (c.kind == Kind::folderInTheWay)
            fs::create_directory(target);
        else
            std::ofstream(target, std::ios::binary) << earlier;
        const auto before = namesIn(scratch.root);
        if (c.kind == Kind::fullDisc)
        {
            ASSERT_TRUE(scratch.fill());
        }
        if (c.kind == Kind::noWrites)
        {
            if (root)
            {
                ASSERT_TRUE(scratch.makeReadOnly());
            }
            else
                fs::permissions(scratch.root, fs::perms::owner_read | fs::perms::owner_exec);
        }

        std::string error;
        EXPECT_FALSE(VombrixEngine::VEContentWriter::writeFile(description, target.string(), error));
        EXPECT_NE(error.find(target.string()), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(c.reason)), std::string::npos) << error;
        if (c.kind == Kind::folderInTheWay)
        {
            EXPECT_TRUE(fs::is_directory(target));
        }
        else if (c.kind != Kind::missingFolder)
        {
            EXPECT_EQ(readAll(target), earlier);
        }
        auto after = namesIn(scratch.root);
        std::erase(after, ".filler");
        EXPECT_EQ(after, before) << "nothing of the writer's is left beside the file";
    }
}

// And where nothing stops it, the file is the content the writer makes in memory, in place of
// the earlier one.
TEST(ContentFileWrite, AWholeWriteReplacesTheEarlierFile)
{
    Scratch scratch;
    ASSERT_FALSE(scratch.root.empty());
    VombrixEngine::ContentDescription description;
    description.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff0f2";
    description.instruments.push_back({"Facade Kit", facade::kitText()});
    description.samples.push_back(facade::click(4096));
    const fs::path target = scratch.root / "kit.blob";
    std::ofstream(target, std::ios::binary) << "the earlier content file";
    std::string bytes, error;
    ASSERT_TRUE(VombrixEngine::VEContentWriter::write(description, bytes, error)) << error;
    ASSERT_TRUE(VombrixEngine::VEContentWriter::writeFile(description, target.string(), error)) << error;
    EXPECT_TRUE(readAll(target) == bytes);
    EXPECT_EQ(namesIn(scratch.root), std::vector<std::string>{"kit.blob"});
}
} // namespace
