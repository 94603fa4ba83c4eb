#include "ContentWatch.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// A render refuses its result when the content changed under it: the engine could not read all
// it asked for, or the content file itself was written to meanwhile. A file put in its place by
// name is not the one the engine reads, and does not count.
TEST(ContentWatch, AContentFileChangedDuringTheRenderRefusesIt)
{
    struct Case
    {
        const char* what;
        std::function<void(const std::string&)> change;
        std::vector<std::string> unreadable;
        bool refused;
        std::string line; // the whole line, where it is not the "changed" one
    };
    const auto writeOver = [](const std::string& path, const char* bytes)
    {
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes, 4), 4);
        // The same size, and a time that differs however coarse the file system's clock is.
        const timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
        ASSERT_EQ(futimens(fd, times), 0);
        close(fd);
    };
    const Case cases[] = {
        {"left alone", [](const std::string&) {}, {}, false, ""},
        {"cut short", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 2), 0); }, {}, true, ""},
        {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, {}, true, ""},
        {"written over in place", [&](const std::string& p) { writeOver(p, "DATA"); }, {}, true, ""},
        {"replaced by another file of that name",
         [](const std::string& p)
         {
             std::ofstream(p + ".new") << "another content";
             ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
         },
         {},
         false,
         ""},
        {"left alone, but reads came short",
         [](const std::string&) {},
         {"c.blob", "kick.wav"},
         true,
         "cannot read c.blob, kick.wav: it came short or failed during the render; nothing rendered"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ScratchFolder folder;
        const std::string path = folder / "c.blob";
        std::ofstream(path) << "data";
        const ContentWatch watch(path);
        c.change(path);
        const std::string problem = watch.problem(c.unreadable);
        if (!c.refused)
            EXPECT_EQ(problem, "");
        else if (!c.line.empty())
            EXPECT_EQ(problem, c.line);
        else
            EXPECT_EQ(problem, "cannot read " + path + ": it changed during the render; nothing rendered");
    }
}
