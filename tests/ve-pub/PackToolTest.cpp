/*
 * Runs the command-line tool as a child process on files written to a scratch folder, then judges
 * it by exit status, printed text and the bytes it leaves behind. One test packs a manifest, reads
 * the result back through the engine's own reader and content manager, and compares that with what
 * the info command prints for the whole file and for shortened copies. The other feeds a table of
 * faulty manifests and output paths to the pack command, then tries damaged and incomplete calls.
 * Both share the fixture's out and err, which each run replaces, so checks on them must come
 * before the next run.
 */
#include "VEBlobFileReader.h"
#include "VEContentManager.h"
#include "support/ScratchFolder.h"
#include "user-samples/SampleFileWriter.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace VombrixEngine;
namespace fs = std::filesystem;

namespace
{
class PackTool : public testing::Test
{
protected:
    void SetUp() override { dir = scratch.path(); }

    void write(const std::string& name, const std::string& bytes)
    {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before a later run() starts the tool. An existing file is replaced.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // A missing file reads as an empty string, not as an error.
    std::string read(const std::string& name)
    {
        std::ifstream in(dir / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs the tool; returns its exit status, with its output in out and err.
    int run(const std::string& args)
    {
        // The shell splits this line at spaces and nothing is quoted, so paths passed in args must
        // contain none.
        const std::string command = std::string(VOMBRIX_TOOL) + " " + args + " >" +
                                    (dir / "out.txt").string() + " 2>" + (dir / "err.txt").string();
        const int status = std::system(command.c_str());
        out = read("out.txt");
        err = read("err.txt");
        // std::system gives a wait status, not the exit code itself; an exit code of 1 typically
        // arrives as 256, and the macro extracts the 1.
        return WEXITSTATUS(status);
    }

    const ScratchFolder scratch;
    fs::path dir;
    std::string out, err;
};
} // namespace

TEST_F(PackTool, PacksAManifestAndShowsTheResult)
{
    const auto kick = samplefiles::sine(3000, 1, 0.01, 30000);
    const auto hat = samplefiles::noise(2000, 2, 24);
    write("kick.wav", samplefiles::wav(1, 44100, 16, kick));
    write("hat.aif", samplefiles::aiff(2, 48000, 24, hat));
    write("kit.txt", "{\"Module\":\"Instrument\"}");
    // The file names are relative to the folder that holds the manifest. Only the first sample
    // asks for compression and an overview, only the second for a separate start, so each option
    // is checked against a sample without it.
    write("manifest.json", R"({
        "uuid": "0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f6",
        "sample_starts_msec": 250,
        "instruments": [{"name": "Kit", "file": "kit.txt"}],
        "samples": [
            {"name": "Kick.wav", "file": "kick.wav", "compression": "lossless", "overview_points": 30},
            {"name": "Hat.aif", "file": "hat.aif", "start_frames": 1000}
        ]})");
    ASSERT_EQ(run("pack " + (dir / "manifest.json").string() + " -o " + (dir / "kit.blob").string()), 0)
        << err;
    EXPECT_EQ(err, "");

    VEBlobFileReader file;
    ASSERT_TRUE(file.setPath((dir / "kit.blob").string()));
    // Each object keeps working through a pointer to the one before it, so they are declared in
    // this order and destroyed in reverse.
    BlobAccessAdapter adapter(&file);
    VEContentManager content;
    content.setBlobAccessAdapter(&adapter);
    EXPECT_EQ(content.getInstrumentIdentifiers(), std::vector<std::string>{"Kit"});
    EXPECT_EQ(content.getInstrumentState("Kit"), "{\"Module\":\"Instrument\"}");
    EXPECT_EQ(content.getSampleStartsMsec(), 250u);
    std::vector<BlobSampleIndex> index;
    ASSERT_TRUE(content.getSampleIndex(index));
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[0].compression, 1u);
    EXPECT_EQ(index[0].overviewSize, 64u);
    EXPECT_EQ(index[1].format, -24);
    // 1000 start frames of 2 channels at 3 bytes each make 6000 bytes.
    EXPECT_EQ(index[1].startSize, 1000u * 6);
    // The start and the rest are stored as two ranges. Joined, they must give all 2000 frames,
    // 12000 bytes, with no frame lost or repeated at the seam.
    std::string pcm(index[1].startSize + index[1].dataSize, '\0');
    ASSERT_TRUE(content.readBlob(pcm.data(), index[1].startOffset, index[1].startSize));
    ASSERT_TRUE(content.readBlob(pcm.data() + index[1].startSize, index[1].dataOffset, index[1].dataSize));
    EXPECT_EQ(pcm, samplefiles::pcm(hat, 24, true));

    ASSERT_EQ(run("info " + (dir / "kit.blob").string()), 0) << err;
    // Lines that end in "at " stop before the offset, so the layout of the file may change without
    // breaking these checks.
    for (const char* line :
         {"version 1.1.0\n", "uuid 0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f6\n", "instruments 1\n",
          "  \"Kit\" at ", "samples 2\n",
          "  0 \"Kick.wav\" 3000 frames, 1 channels, 44100 Hz, format 16, lossless",
          "  1 \"Hat.aif\" 2000 frames, 2 channels, 48000 Hz, format -24, plain, start 6000 at "})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("refused"), std::string::npos) << out;

    // Cut short: to the end of the index every record is refused, one byte short only the last
    // sample's; info marks each and fails with one line.
    const std::string whole = read("kit.blob");
    // A prefix of this length still holds the complete index, so info can list both samples
    // although their data is gone.
    const size_t indexEnd =
        static_cast<size_t>(content.getSampleIndexOffset()) + content.getSampleIndexSize();
    for (const auto& [length, refused] : {std::pair{indexEnd, 2}, std::pair{whole.size() - 1, 1}})
    {
        write("cut.blob", whole.substr(0, length));
        EXPECT_EQ(run("info " + (dir / "cut.blob").string()), 1) << length;
        size_t marks = 0;
        // The first search demands the full message with its line end; later ones count any
        // refusal mark. Starting at + 1 steps past the mark just found.
        for (size_t at = out.find("    refused: data past the end of the content file\n");
             at != std::string::npos; at = out.find("    refused:", at + 1))
            ++marks;
        EXPECT_EQ(marks, static_cast<size_t>(refused)) << out;
        EXPECT_EQ(err, "vombrix: " + (dir / "cut.blob").string() + ": " + std::to_string(refused) +
                           " of 2 samples cannot play (marked refused)\n");
    }
}

// Bad input: exit status 1 and one line on standard error that names the problem.
TEST_F(PackTool, ReportsBadInputInOneLine)
{
    write("kit.txt", "{}");
    // A manifest of one instrument and the given members.
    auto withKit = [](const std::string& members)
    { return R"({"instruments": [{"name": "Kit", "file": "kit.txt"}], )" + members + "}"; };
    write("bad.wav", samplefiles::wav(1, 44100, 8, {1, 2, 3}));
    write("good.wav", samplefiles::wav(1, 44100, 16, {1, 2, 3}));
    // 27 values make 3 frames of 9 channels, one channel above the limit.
    write("wide.wav", samplefiles::wav(9, 44100, 16, std::vector<int32_t>(9 * 3, 1)));
    const struct
    {
        const char* name;
        // The duplicate case differs in letter case and slash direction, so names must be compared
        // with both ignored. The nesting case puts 40 brackets inside the outer object, well past
        // 32 levels.
        std::string manifest;
        const char* message;
        // Cases that give no output use this name. "./kit.txt" spells an input's path differently,
        // so comparing path text alone would not catch it.
        const char* output = "o.blob";
    } cases[] = {
        {"nine channels", R"({"samples": [{"name": "a", "file": "wide.wav"}]})",
         "the engine plays at most 8"},
        {"one name twice", R"({"samples": [{"name": "Kit/A.wav", "file": "good.wav"},
                                           {"name": "kit\\a.WAV", "file": "good.wav"}]})",
         "is listed twice"},
        {"output is the manifest", withKit(R"("samples": [{"name": "a", "file": "good.wav"}])"),
         "is the manifest", "m.json"},
        {"output is a sample file", withKit(R"("samples": [{"name": "a", "file": "good.wav"}])"),
         "is an input", "good.wav"},
        {"output is an instrument text", R"({"instruments": [{"name": "a", "file": "kit.txt"}]})",
         "is an input", "./kit.txt"},
        {"not json", "{", "parse"},
        {"8-bit sample", R"({"samples": [{"name": "a", "file": "bad.wav"}]})", "16 or 24 bit"},
        {"missing sample file", R"({"samples": [{"name": "a", "file": "none.wav"}]})", "cannot open"},
        {"missing instrument file", R"({"instruments": [{"name": "a", "file": "none.txt"}]})", "cannot open"},
        {"unknown compression", R"({"samples": [{"name": "a", "file": "good.wav", "compression": "zip"}]})",
         "compression"},
        {"bad uuid", R"({"uuid": "x", "instruments": [{"name": "a", "file": "kit.txt"}]})", "UUID"},
        {"sample name too long",
         "{\"samples\": [{\"name\": \"" + std::string(300, 'n') + "\", \"file\": \"good.wav\"}]}",
         "longer than 251"},
        {"nested too deep", withKit(R"("x": )" + std::string(40, '[') + std::string(40, ']')),
         "nested deeper than 32 levels"},
        // It would load as nothing.
        {"no instrument", R"({"samples": [{"name": "a", "file": "good.wav"}]})", "it lists no instrument"},
        {"an empty list of instruments", R"({"instruments": [], "samples": []})", "it lists no instrument"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        write("m.json", c.manifest);
        // Empty when the output does not exist yet, so for o.blob the later comparison shows that
        // a failed pack left no content there. For inputs it holds the real bytes, which later
        // cases need intact.
        const std::string before = read(c.output);
        EXPECT_EQ(run("pack " + (dir / "m.json").string() + " -o " + (dir / c.output).string()), 1);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(read(c.output), before) << "an input is never written over";
    }
    // The content is written beside its target under a name of its own; a file of the user's
    // named like a temporary one stays as it is.
    write("m.json", withKit(R"("samples": [{"name": "a", "file": "good.wav"}])"));
    write("o.blob.partial", "keep me");
    EXPECT_EQ(run("pack " + (dir / "m.json").string() + " -o " + (dir / "o.blob").string()), 0) << err;
    EXPECT_EQ(read("o.blob.partial"), "keep me");
    EXPECT_EQ(read("o.blob").substr(0, 4), std::string("\x67\x45\xB1\x62", 4));
    write("junk.blob", "not a content file");
    EXPECT_EQ(run("info " + (dir / "junk.blob").string()), 1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("wrong magic"), std::string::npos) << err;
    // The manifest is still the valid one, so the missing -o is the only cause of failure here.
    EXPECT_EQ(run("pack " + (dir / "m.json").string()), 1);
    EXPECT_EQ(run("info"), 1);
}
