/*
 * Runs the command-line tool's text command on an instrument fixture and checks that it names the
 * expected module types and writes exactly what loading and serialising the same fixture
 * in-process gives.
 */
#include "AudioFixtures.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace
{
int runText(const std::string& fixture, std::string& out)
{
    const ToolResult r = runTool("text '" + std::string(VOMBRIX_FIXTURES) + "/audio/" + fixture + "'");
    // Appended, not assigned: earlier content of the string is kept.
    out += r.out;
    return r.status;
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
