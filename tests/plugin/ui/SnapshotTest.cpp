// tromlek-snapshot on the demo content: a PNG of the editor's size that shows something, at both
// scales, and clear failures for bad arguments.
#include "PluginTestSupport.h"
#include "UIFixtures.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <set>

namespace
{
struct Run
{
    int exitCode = -1;
    juce::String output;
};

Run snapshot(const juce::StringArray& arguments)
{
    juce::ChildProcess child;
    juce::StringArray command{TROMLEK_SNAPSHOT};
    command.addArray(arguments);
    Run run;
    if (!child.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = child.readAllProcessOutput();
    child.waitForProcessToFinish(60000);
    run.exitCode = static_cast<int>(child.getExitCode());
    return run;
}

// Distinct colours in a sample of the picture: a blank or single-colour picture has one.
size_t colours(const juce::Image& image)
{
    std::set<juce::uint32> seen;
    for (int y = 0; y < image.getHeight(); y += 4)
        for (int x = 0; x < image.getWidth(); x += 4)
            seen.insert(image.getPixelAt(x, y).getARGB());
    return seen.size();
}
} // namespace

#ifdef TROMLEK_DEMO_DIR
TEST(Snapshot, WritesThePictureOfTheEditorAtBothScales)
{
    const auto folder = plugintest::newTemporaryFolder("snap-");
    const juce::String content = juce::String(TROMLEK_DEMO_DIR) + "/demo.blob";
    for (const int scale : {1, 2})
    {
        const auto out = folder.getChildFile("editor" + juce::String(scale) + ".png");
        const auto run = snapshot({"--content", content, "--out", out.getFullPathName(), "--scale",
                                   juce::String(scale), "--set", "kit=Electro"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto image = juce::ImageFileFormat::loadFrom(out);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), 1096 * scale);
        EXPECT_EQ(image.getHeight(), 632 * scale);
        EXPECT_GT(colours(image), 50u);
    }
    folder.deleteRecursively();
}
#endif

TEST(Snapshot, BadArgumentsFailWithOneLine)
{
    const struct
    {
        juce::StringArray arguments;
        const char* message;
    } cases[] = {
        {{"--out", "x.png"}, "usage:"},
        {{"--content", "/no/such/file.blob", "--out", "x.png"},
         "cannot open content file /no/such/file.blob"},
        {{"--content", "a", "--out", "x.png", "--scale", "3"}, "--scale must be 1 or 2"},
        {{"--content", "a", "--out", "x.png", "--set", "=1"}, "--set takes KEY=VALUE"},
        {{"--content", "a", "--frobnicate", "1"}, "unknown option --frobnicate"},
    };
    for (const auto& c : cases)
    {
        const auto run = snapshot(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.arguments.joinIntoString(" ");
        EXPECT_TRUE(run.output.contains(c.message)) << run.output;
    }
}
