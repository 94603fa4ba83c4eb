#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string writeTemp(const std::string& name, const std::string& text)
{
    const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

int lineCount(const std::string& s)
{
    int n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}
} // namespace

TEST(VombrixTool, TypesListsTheFactoryNames)
{
    const ToolResult r = runTool("types");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("EffectBus\n"), std::string::npos);
    EXPECT_NE(r.out.find("EffectMod\n"), std::string::npos);
    EXPECT_NE(r.out.find("EffectSend\n"), std::string::npos);
}

TEST(VombrixTool, TextRewritesInCompactAndFullForm)
{
    const std::string path = writeTemp("bus.txt", "{ 'Module' 'EffectBus' 'Name' 'Room' 'Output' -1 }");
    const ToolResult compact = runTool(path);
    EXPECT_EQ(compact.status, 1); // no subcommand given
    const ToolResult r = runTool("text " + path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\r\n  \"Module\": \"EffectBus\",\r\n  \"Name\": \"Room\",\r\n  \"Output\": -1\r\n}\r\n");
    const ToolResult full = runTool("text --full " + path);
    ASSERT_EQ(full.status, 0);
    EXPECT_NE(full.out.find("\"Volume\": 0.629960525,"), std::string::npos);
}

TEST(VombrixTool, BadInputFailsWithOneClearLine)
{
    struct Case
    {
        std::string args;
        std::string message;
    } cases[] = {
        {"text /no/such/file.txt", "cannot open /no/such/file.txt"},
        {"text " + writeTemp("broken.txt", "{ \"Module\": \"EffectBus\", \"Name\": 7 }"), "not a valid instrument text"},
        {"text --shiny x", "unknown option --shiny"},
        {"frobnicate", "unknown command 'frobnicate'"},
    };
    for (const auto& c : cases)
    {
        const ToolResult r = runTool(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_TRUE(r.out.empty()) << c.args;
        // The engine's log lines come first; the tool's own verdict is the last line.
        const size_t last = r.err.rfind("vombrix: ");
        ASSERT_NE(last, std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message, last), std::string::npos) << r.err;
        EXPECT_EQ(lineCount(r.err.substr(last)), 1) << r.err;
    }
}
