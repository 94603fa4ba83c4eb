// tromlek-snapshot on the demo content: a PNG of the editor's size that shows something, at both
// scales, and clear failures for bad arguments and outputs that cannot be written.
#include "PluginTestSupport.h"
#include "UIFixtures.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <set>

#include <sys/stat.h>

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

// A picture that is written stands even when its report cannot be: the reason goes to standard
// error and the command succeeds.
TEST(Snapshot, APictureWrittenStandsWhenItsReportCannotBeWritten)
{
    const auto folder = plugintest::newTemporaryFolder("snap-");
    const auto out = folder.getChildFile("editor.png");
    juce::ChildProcess child;
    ASSERT_TRUE(child.start(
        juce::StringArray{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", TROMLEK_SNAPSHOT, "--content",
                          juce::String(TROMLEK_DEMO_DIR) + "/demo.blob", "--out", out.getFullPathName()},
        juce::ChildProcess::wantStdErr));
    const auto said = child.readAllProcessOutput();
    child.waitForProcessToFinish(60000);
    EXPECT_EQ(child.getExitCode(), 0u) << said;
    EXPECT_TRUE(said.contains("No space left on device")) << said;
    EXPECT_TRUE(juce::ImageFileFormat::loadFrom(out).isValid());
    folder.deleteRecursively();
}
#endif

// An output that cannot be written is said in one line before the editor is drawn, exit 1, and
// what stands at the name stays as it was (a pipe stays a pipe; the content file is not touched).
TEST(Snapshot, AnOutputThatCannotBeWrittenIsSaidAndLeftAsItIs)
{
    const auto folder = plugintest::newTemporaryFolder("snap-");
    const auto content = folder.getChildFile("content.blob");
    ASSERT_TRUE(content.replaceWithText("not looked at: the output is refused first"));
    const auto pipe = folder.getChildFile("pipe.png");
    ASSERT_EQ(mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto subfolder = folder.getChildFile("a-folder.png");
    ASSERT_TRUE(subfolder.createDirectory());
    const struct
    {
        juce::String out;
        const char* message;
    } cases[] = {
        {pipe.getFullPathName(), "it is a named pipe, not a regular file"},
        {subfolder.getFullPathName(), "it is a folder, not a regular file"},
        {"/dev/full", "not a regular file"},
        {folder.getChildFile("no/such/folder/x.png").getFullPathName(), "cannot write"},
        {content.getFullPathName(), "is the content file"},
    };
    for (const auto& c : cases)
    {
        const auto run = snapshot({"--content", content.getFullPathName(), "--out", c.out});
        EXPECT_EQ(run.exitCode, 1) << c.out;
        EXPECT_TRUE(run.output.contains(c.message)) << run.output;
        EXPECT_EQ(run.output.trimEnd().indexOfChar('\n'), -1) << run.output;
    }
    struct stat st
    {
    };
    ASSERT_EQ(lstat(pipe.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(subfolder.isDirectory());
    EXPECT_EQ(content.loadFileAsString(), "not looked at: the output is refused first");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 3);
    folder.deleteRecursively();
}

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
