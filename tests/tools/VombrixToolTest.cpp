/*
 * Runs the command-line tool through runTool and checks its exit status, output and error text.
 * Inputs are small instrument texts that writeTemp puts in the process's scratch folder, with
 * their paths joined into the argument string. The tests share only that folder, so they can run
 * in any order, but reusing a file name would overwrite the earlier text.
 */
#include "support/ScratchFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

namespace
{
// In a folder of the test process's own, removed when the program ends.
std::string writeTemp(const std::string& name, const std::string& text)
{
    const std::string path = ScratchFolder::ofProcess() / name;
    // The stream is a temporary, flushed and closed at the end of this statement, before the tool
    // opens the file. Binary mode keeps newlines as written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Counts newline characters, so a last line without one is not counted.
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
    // The input sets no Volume, so only the full form shows it; the exact match above proves that
    // the compact form leaves it out.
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
        {"text " + writeTemp("broken.txt", "{ \"Module\": \"EffectBus\",\n \"Name\": 7 }"),
         "not a valid instrument text: not a numeric param, at line 2"},
        {"text " + writeTemp("unknown.txt",
                             "{ \"Module\": \"Instrument\", \"Groups\": [ { \"Module\": \"Nope\" } ] }"),
         "not a valid instrument text: could not create module, at line 1"},
        {"text " +
             writeTemp("cut.txt", "{ \"Module\": \"Instrument\", \"Groups\": [ { \"Module\": \"Group\""),
         "not a valid instrument text: a block is cut short, at line 1"},
        {"text " + writeTemp("junk.txt", "junk"),
         "not a valid instrument text: it does not begin with a module block"},
        {"text --shiny x", "unknown option --shiny"},
        {"frobnicate", "unknown command 'frobnicate'"},
    };
    for (const auto& c : cases)
    {
        const ToolResult r = runTool(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_TRUE(r.out.empty()) << c.args;
        // One line, the tool's own, that names the reason.
        EXPECT_EQ(r.err.rfind("vombrix: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
    }
}
