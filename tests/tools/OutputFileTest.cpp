// The output files of the tool's commands from inside, both ways of making the temporary file:
// without a name (where the system offers it) and named beside the target (where it does not,
// which the commands' own tests on this machine never meet). The commands' tests cover the
// refusals and the failures to write.
#include "OutputFile.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every name in the folder and its subfolders, relative, sorted.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.push_back(e.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool unnamedFilesIn(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}
} // namespace

TEST(TemporaryOutput, EitherWayTheOutputAppearsWholeWhereTheTargetLeadsAndNothingElseStays)
{
    struct Case
    {
        const char* what;
        // Made in the folder before the output: files (name, mode) and links (name, to).
        std::vector<std::pair<std::string, mode_t>> files;
        std::vector<std::pair<std::string, std::string>> links;
        std::string written; // where the output lands
    };
    const Case cases[] = {
        {"a new file", {}, {}, "out"},
        {"a file it replaces", {{"out", 0640}}, {}, "out"},
        {"a link to a file", {{"real", 0604}}, {{"out", "real"}}, "real"},
        {"a link that leads nowhere yet", {}, {{"out", "sub/new"}}, "sub/new"},
    };
    const mode_t mask = umask(022);
    for (const TemporaryOutput::Naming naming :
         {TemporaryOutput::Naming::unnamedWhereSupported, TemporaryOutput::Naming::named})
        for (const Case& c : cases)
            for (const bool commit : {false, true})
            {
                const bool named = naming == TemporaryOutput::Naming::named;
                SCOPED_TRACE(std::string(c.what) + (named ? ", named" : ", unnamed where supported") +
                             (commit ? ", committed" : ", abandoned"));
                const ScratchFolder folder;
                fs::create_directory(folder / "sub");
                for (const auto& [name, mode] : c.files)
                {
                    writeFile(folder / name, "old");
                    ASSERT_EQ(chmod((folder / name).c_str(), mode), 0);
                }
                for (const auto& [name, to] : c.links)
                    ASSERT_EQ(symlink(to.c_str(), (folder / name).c_str()), 0);
                const std::vector<std::string> before = namesIn(folder.path());
                const std::string old = readFile(folder / c.written);
                const mode_t oldMode = modeOf(folder / c.written);
                {
                    TemporaryOutput out(naming);
                    std::string error;
                    ASSERT_TRUE(out.create(folder / "out", error)) << error;
                    const bool unnamed = !named && unnamedFilesIn(folder.path());
                    EXPECT_EQ(out.unnamed(), unnamed);
                    const std::string bytes(100000, 'x');
                    ASSERT_EQ(write(out.descriptor(), bytes.data(), bytes.size()),
                              static_cast<ssize_t>(bytes.size()));
                    // While it is written: without a name, or under one of its own beside where it
                    // goes.
                    std::vector<std::string> extra;
                    const std::vector<std::string> now = namesIn(folder.path());
                    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                                        std::back_inserter(extra));
                    if (unnamed)
                    {
                        EXPECT_TRUE(extra.empty()) << ::testing::PrintToString(extra);
                    }
                    else
                    {
                        ASSERT_EQ(extra.size(), 1u) << ::testing::PrintToString(extra);
                        EXPECT_EQ(extra[0].rfind(c.written + ".", 0), 0u) << extra[0];
                        EXPECT_NE(extra[0].find(".partial"), std::string::npos) << extra[0];
                    }
                    EXPECT_EQ(readFile(folder / c.written), old) << "untouched until the end";
                    if (commit)
                    {
                        ASSERT_TRUE(out.commit(error)) << error;
                    }
                }
                std::vector<std::string> expected = before;
                if (commit && std::find(before.begin(), before.end(), c.written) == before.end())
                    expected.push_back(c.written);
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(namesIn(folder.path()), expected);
                for (const auto& [name, to] : c.links)
                    EXPECT_EQ(fs::read_symlink(folder / name).string(), to) << "the link stays";
                if (commit)
                {
                    EXPECT_EQ(readFile(folder / c.written), std::string(100000, 'x'));
                    EXPECT_EQ(modeOf(folder / c.written), oldMode != 0 ? oldMode : 0644)
                        << "the mode of the file it replaces, or of a new file";
                }
                else
                {
                    EXPECT_EQ(readFile(folder / c.written), old);
                }
            }
    umask(mask);
}

// The stop handler keeps a few named temporary files to remove. One more named output is
// refused, and its file goes at once: a file the handler does not know would stay behind after
// a stop. The refusal used to go unnoticed.
TEST(TemporaryOutput, ANamedOutputTheStopHandlerCannotKeepIsRefused)
{
    const ScratchFolder folder;
    std::vector<std::unique_ptr<TemporaryOutput>> open;
    std::string error;
    for (;;)
    {
        auto out = std::make_unique<TemporaryOutput>(TemporaryOutput::Naming::named);
        const std::string target = folder / ("out" + std::to_string(open.size()));
        if (!out->create(target, error))
        {
            EXPECT_EQ(error, "cannot write " + target + ": too many outputs are open at once");
            break;
        }
        open.push_back(std::move(out));
        ASSERT_LT(open.size(), 100u) << "every output is kept";
    }
    EXPECT_GE(open.size(), 4u) << "a few outputs at once";
    EXPECT_EQ(namesIn(folder.path()).size(), open.size()) << "the refused one leaves no file";
    // Once one is done, its place is free again.
    open.pop_back();
    auto again = std::make_unique<TemporaryOutput>(TemporaryOutput::Naming::named);
    EXPECT_TRUE(again->create(folder / "again", error)) << error;
    again.reset();
    open.clear();
    EXPECT_TRUE(namesIn(folder.path()).empty());
}
