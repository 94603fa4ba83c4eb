// The output files of the tool's commands from inside, both ways of making the temporary file:
// without a name (where the system offers it) and named beside the target (where it does not,
// which the commands' own tests on this machine never meet). The commands' tests cover the
// refusals and the failures to write.
#include "OutputFile.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Between the last look at the target and the move, another program puts a named pipe, a device
// node, a link or another file in its place: the rename replaced it (a pipe lost within 10 runs,
// a link turned into a file within 6), sometimes with a bare "Invalid argument". The output is
// swapped in and the file swapped out looked at: what was put there gets its name back untouched,
// the output is refused in one line, and nothing of it stays.
TEST(TemporaryOutput, WhatIsPutInTheTargetsPlaceAtTheLastMomentStaysAndTheOutputIsRefused)
{
    struct Case
    {
        const char* what;
        bool targetExists;
        // Puts something under the name "out" in the folder; false when it cannot here.
        std::function<bool(const std::string& folder)> put;
        const char* kind; // as the line names it
        bool rootOnly;
    };
    const auto aside = [](const std::string& folder, const std::function<bool(const std::string&)>& make)
    {
        const std::string beside = folder + "/beside";
        return make(beside) && std::rename(beside.c_str(), (folder + "/out").c_str()) == 0;
    };
    const auto fifo = [&](const std::string& folder)
    { return aside(folder, [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }); };
    const auto link = [&](const std::string& folder)
    { return aside(folder, [](const std::string& p) { return symlink("other", p.c_str()) == 0; }); };
    const auto file = [&](const std::string& folder)
    {
        return aside(folder,
                     [](const std::string& p)
                     {
                         writeFile(p, "theirs");
                         return true;
                     });
    };
    const auto device = [&](const std::string& folder)
    {
        return aside(folder, [](const std::string& p)
                     { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; });
    };
    const Case cases[] = {
        {"a pipe in place of the old file", true, fifo, "a named pipe", false},
        {"a link in place of the old file", true, link, "a link", false},
        {"another file in place of the old one", true, file, "another file", false},
        {"a device node in place of the old file", true, device, "a character device", true},
        {"a pipe where there was nothing", false, fifo, "a named pipe", false},
        {"a link where there was nothing", false, link, "a link", false},
        {"a file where there was nothing", false, file, "another file", false},
    };
    for (const TemporaryOutput::Naming naming :
         {TemporaryOutput::Naming::unnamedWhereSupported, TemporaryOutput::Naming::named})
        for (const Case& c : cases)
        {
            const bool named = naming == TemporaryOutput::Naming::named;
            SCOPED_TRACE(std::string(c.what) + (named ? ", named" : ", unnamed where supported"));
            if (c.rootOnly && geteuid() != 0)
                continue; // only root makes device nodes
            const ScratchFolder folder;
            writeFile(folder / "other", "other's");
            if (c.targetExists)
                writeFile(folder / "out", "old");
            auto out = std::make_unique<TemporaryOutput>(naming);
            std::string error;
            ASSERT_TRUE(out->create(folder / "out", error)) << error;
            ASSERT_EQ(write(out->descriptor(), "new", 3), 3);
            bool put = false;
            out->setBeforeMove([&] { put = c.put(folder.path()); });
            EXPECT_FALSE(out->commit(error));
            out.reset();
            ASSERT_TRUE(put);
            const std::string kind = c.kind;
            if (kind == "a link" || kind == "another file")
            {
                EXPECT_EQ(error,
                          "cannot write " + (folder / "out") + ": " + kind +
                              " was put in its place while the output was written, and is left as it is");
            }
            else
            {
                EXPECT_EQ(error, "cannot write " + (folder / "out") + ": it is " + kind +
                                     ", not a regular file, and is left as it is");
            }
            struct stat st
            {
            };
            ASSERT_EQ(lstat((folder / "out").c_str(), &st), 0);
            if (kind == "a named pipe")
            {
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
            }
            if (kind == "a character device")
            {
                EXPECT_TRUE(S_ISCHR(st.st_mode));
            }
            if (kind == "a link")
            {
                ASSERT_TRUE(S_ISLNK(st.st_mode));
                EXPECT_EQ(fs::read_symlink(folder / "out").string(), "other");
            }
            if (kind == "another file")
            {
                EXPECT_EQ(readFile(folder / "out"), "theirs");
            }
            EXPECT_EQ(readFile(folder / "other"), "other's");
            EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"other", "out"}))
                << "nothing of the output stays";
        }
}

// As root, an output over another user's file kept its mode but became root's: the user could
// no longer replace their own file. The owner is kept, as the settings saver keeps it.
TEST(TemporaryOutput, AnOutputOverAnotherUsersFileKeepsItsOwnerAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    for (const TemporaryOutput::Naming naming :
         {TemporaryOutput::Naming::unnamedWhereSupported, TemporaryOutput::Naming::named})
        for (const mode_t mode : {mode_t(0640), mode_t(04755)})
        {
            SCOPED_TRACE(naming == TemporaryOutput::Naming::named ? "named" : "unnamed where supported");
            const ScratchFolder folder;
            writeFile(folder / "out", "old");
            ASSERT_EQ(chown((folder / "out").c_str(), 4242, 4343), 0);
            ASSERT_EQ(chmod((folder / "out").c_str(), mode), 0);
            TemporaryOutput out(naming);
            std::string error;
            ASSERT_TRUE(out.create(folder / "out", error)) << error;
            ASSERT_EQ(write(out.descriptor(), "new", 3), 3);
            ASSERT_TRUE(out.commit(error)) << error;
            struct stat st
            {
            };
            ASSERT_EQ(stat((folder / "out").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 4242u);
            EXPECT_EQ(st.st_gid, 4343u);
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_EQ(readFile(folder / "out"), "new");
        }
}
