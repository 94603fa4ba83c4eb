#include "AudioFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace
{
int runText(const std::string& fixture, std::string& out)
{
    const std::string command =
        std::string(VOMBRIX_TOOL) + " text '" + VOMBRIX_FIXTURES + "/audio/" + fixture + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    const int raw = pclose(pipe);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
} // namespace

TEST(AudioTextCommand, RewritesInstrumentsWithEveryStructureModule)
{
    std::string out;
    ASSERT_EQ(runText("instrument-basic.txt", out), 0);
    for (const char* type : {"\"Group\"", "\"Zone\"", "\"Mapping\"", "\"ConditionKeyswitch\"",
                             "\"ConditionAlternate\"", "\"VoiceGroup\"", "\"DataFile\""})
        EXPECT_NE(out.find(type), std::string::npos) << type;
    auto instrument = loadInstrument("instrument-basic.txt");
    ASSERT_NE(instrument, nullptr);
    EXPECT_EQ(out, writeCompact(*instrument));
}
