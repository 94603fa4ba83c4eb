#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct Result
{
    int status;
    std::string out;
    std::string err;
};

// Runs the tool with the given arguments (already shell-quoted).
Result runTool(const std::string& args)
{
    // Tests run in parallel processes: every call gets its own file.
    static int calls = 0;
    const std::string errFile =
        ::testing::TempDir() + "vombrix-stderr-" + std::to_string(getpid()) + "-" + std::to_string(++calls) + ".txt";
    const std::string command = std::string(VOMBRIX_TOOL) + " " + args + " 2>" + errFile;
    Result r{-1, "", ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return r;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        r.out.append(buffer.data(), n);
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream err(errFile);
    r.err.assign(std::istreambuf_iterator<char>(err), {});
    std::remove(errFile.c_str());
    return r;
}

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
    const Result r = runTool("types");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("EffectBus\n"), std::string::npos);
    EXPECT_NE(r.out.find("EffectMod\n"), std::string::npos);
}

TEST(VombrixTool, TextRewritesInCompactAndFullForm)
{
    const std::string path = writeTemp("bus.txt", "{ 'Module' 'EffectBus' 'Name' 'Room' 'Output' -1 }");
    const Result compact = runTool(path);
    EXPECT_EQ(compact.status, 1); // no subcommand given
    const Result r = runTool("text " + path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\r\n  \"Module\": \"EffectBus\",\r\n  \"Name\": \"Room\",\r\n  \"Output\": -1\r\n}\r\n");
    const Result full = runTool("text --full " + path);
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
        const Result r = runTool(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_TRUE(r.out.empty()) << c.args;
        // The engine's log lines come first; the tool's own verdict is the last line.
        const size_t last = r.err.rfind("vombrix: ");
        ASSERT_NE(last, std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message, last), std::string::npos) << r.err;
        EXPECT_EQ(lineCount(r.err.substr(last)), 1) << r.err;
    }
}
