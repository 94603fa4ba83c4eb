#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace
{
struct ToolResult
{
    int status;
    std::string out;
};

ToolResult runTool(const std::string& arguments)
{
    const std::string command = std::string(VOMBRIX_TOOL) + " script " + arguments + " 2>/dev/null";
    ToolResult r{-1, {}};
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr)
        r.out += buffer;
    const int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

std::string fixture(const char* name)
{
    return std::string(VOMBRIX_FIXTURES) + "/scripting/" + name;
}
} // namespace

TEST(CmdScript, CompilesAndRunsInit)
{
    struct Case
    {
        std::string arguments;
        int status;
        const char* out;
    };
    const Case cases[] = {
        {fixture("hello.txt"), 0, "OK\n"},
        {fixture("hello.txt") + " --run-init", 0, "OK\nhello drums\ncount 3\ncount 2\ncount 1\nsteps 1011\n"},
        {fixture("endless.txt") + " --run-init", 1, "OK\nbefore\nInfinite loop?\n"},
        {fixture("broken.txt"), 1, "Syntax Error at line 3\n"},
        {fixture("broken.txt") + " --run-init", 1, "Syntax Error at line 3\n"},
        {fixture("controls.txt") + " --run-init", 0, "OK\ncontrols 0 631\n"},
        {fixture("functions.txt") + " --run-init", 0, "OK\nplain\naccent\nplain\n"},
        {fixture("no-such-file.txt"), 1, ""},
        {"", 1, ""},
    };
    for (const Case& c : cases)
    {
        const ToolResult r = runTool(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_EQ(r.out, c.out) << c.arguments;
    }
}
