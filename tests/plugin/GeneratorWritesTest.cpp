// The programs the build runs to make what it compiles in, installs or tests with (the demo
// content, the artwork, the factory presets, the acknowledgments, the LV2 manifest's class, and
// the saved state the LV2 host test loads), each run into a folder where its writes fail: a folder
// where a file goes, a full disc, a folder that takes no writes. Each must fail (a non-zero status
// and a line naming the file and the system's reason, so that the build step fails) and leave
// what stood there before as it was, with nothing of its own beside it: a cut file that a later
// step, build or install took for a whole one is what these runs must never leave.
#include "FullDisc.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#if defined(TROMLEK_GENERATOR_DEMO_CONTENT)
namespace
{
namespace fs = std::filesystem;

// A manifest and a plug-in description as JUCE's LV2 helper writes them, shortened: the script
// adds the instrument class to the manifest, so that it rewrites it.
constexpr const char* lv2Manifest = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                                    "<urn:tromlek:test>\n\ta lv2:Plugin ;\n\tlv2:binary <PV-TOLLIS.so> ;\n"
                                    "\trdfs:seeAlso <dsp.ttl> .\n";
constexpr const char* lv2Description = "<urn:tromlek:test>\n\ta lv2:InstrumentPlugin ;\n\ta lv2:Plugin ;\n"
                                       "\tlv2:binary <PV-TOLLIS.so> .\n";

// The files under a folder, relative to it.
std::set<std::string> filesUnder(const fs::path& folder)
{
    std::set<std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file())
            files.insert(fs::relative(it->path(), folder).string());
    return files;
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Generator
{
    const char* name;
    // The command line, given the folder it writes into and a scratch folder of its inputs.
    std::function<juce::StringArray(const fs::path& out, const fs::path& inputs)> command;
    // The files it writes, relative to the folder, and what a file held before the run.
    std::set<std::string> files;
    std::function<std::string(const std::string& file)> earlier;
    // A file it writes, which the first case makes a folder; empty where the program reads the
    // file first (and so fails before it writes).
    std::string folderTarget;
};

std::string plainEarlier(const std::string& file)
{
    return "the earlier " + file + "\n";
}

std::vector<Generator> generators()
{
    const fs::path demo = TROMLEK_DEMO_DIR;
    const fs::path art = TROMLEK_GENERATOR_ART_DIR;
    const fs::path presets = fs::path(TROMLEK_PRESETS_DATA_DIR) / "ZAVU/PV-TOLLIS/Presets";
    auto demoFiles = filesUnder(demo);
    demoFiles.erase("demo.blob"); // packed by the tool afterwards
    const auto presetFiles = filesUnder(presets);
    return {
        {"demo content",
         [](const fs::path& out, const fs::path&)
         {
             return juce::StringArray{TROMLEK_GENERATOR_DEMO_CONTENT,
                                      "--script",
                                      TROMLEK_GENERATOR_DEMO_SOURCE "/demo-kit.script",
                                      "--text",
                                      TROMLEK_GENERATOR_DEMO_SOURCE "/demo-kit.txt",
                                      "--out",
                                      out.string()};
         },
         demoFiles, plainEarlier, "demo.mid"},
        {"artwork",
         [](const fs::path& out, const fs::path&)
         {
             return juce::StringArray{TROMLEK_GENERATOR_ARTWORK, "--out", out.string(), "--fonts",
                                      TROMLEK_GENERATOR_LATO_DIR};
         },
         filesUnder(art), plainEarlier, "Images.inc"},
        {"factory presets",
         [](const fs::path& out, const fs::path&)
         {
             return juce::StringArray{TROMLEK_GENERATOR_PRESETS,
                                      "--content",
                                      TROMLEK_DEMO_DIR "/demo.blob",
                                      "--recipes",
                                      TROMLEK_GENERATOR_DEMO_SOURCE "/factory-presets.json",
                                      "--out",
                                      out.string()};
         },
         presetFiles, plainEarlier, presetFiles.empty() ? std::string() : *presetFiles.begin()},
        {"saved LV2 state",
         [](const fs::path& out, const fs::path&)
         {
             return juce::StringArray{TROMLEK_GENERATOR_LV2_STATE,
                                      "--content",
                                      TROMLEK_DEMO_DIR "/demo.blob",
                                      "--out",
                                      out.string(),
                                      "--set",
                                      "volume1=0"};
         },
         {"manifest.ttl", "state.ttl"},
         plainEarlier,
         "state.ttl"},
        {"acknowledgments",
         [](const fs::path& out, const fs::path&)
         {
             return juce::StringArray{TROMLEK_GENERATOR_PYTHON, TROMLEK_GENERATOR_ACKNOWLEDGMENTS,
                                      TROMLEK_GENERATOR_COMPONENTS, (out / "acknowledgments.rtf").string()};
         },
         {"acknowledgments.rtf"},
         plainEarlier,
         "acknowledgments.rtf"},
        {"LV2 manifest class",
         [](const fs::path& out, const fs::path& inputs)
         {
             return juce::StringArray{TROMLEK_GENERATOR_PYTHON, TROMLEK_GENERATOR_MANIFEST_CLASS,
                                      (out / "manifest.ttl").string(), (inputs / "dsp.ttl").string()};
         },
         {"manifest.ttl"},
         [](const std::string&) { return std::string(lv2Manifest); },
         ""},
    };
}

struct Outcome
{
    int status = -1;
    std::string output;
};

Outcome run(const juce::StringArray& command)
{
    juce::ChildProcess child;
    Outcome result;
    if (!child.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    result.output = child.readAllProcessOutput().toStdString();
    // Bounds a hang only: the output is read to its end, so the program has ended or is ending.
    child.waitForProcessToFinish(120000);
    result.status = static_cast<int>(child.getExitCode());
    return result;
}

void seed(const Generator& g, const fs::path& out)
{
    for (const auto& file : g.files)
    {
        fs::create_directories((out / file).parent_path());
        std::ofstream stream(out / file, std::ios::binary);
        stream << g.earlier(file);
        stream.close();
        ASSERT_TRUE(stream) << file;
    }
}

// The run failed, said so in a line naming `named` (the file, or the folder it writes into) with
// one of the reasons, left every earlier file as it was and nothing of its own beside them (other
// than the files it wrote whole before the failure, which `whole` lists, and what the test put
// there: the disc's filler, the folder in the way).
void expectRefused(const Generator& g, const Outcome& r, const fs::path& out, const fs::path& named,
                   const std::vector<std::string>& reasons, const std::set<std::string>& whole,
                   const std::string& inTheWay = {})
{
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(),
                            [&](const std::string& reason)
                            { return r.output.find(reason) != std::string::npos; }))
        << r.output;
    EXPECT_NE(r.output.find(named.string()), std::string::npos) << "the line names the file: " << r.output;
    for (const auto& file : g.files)
    {
        if (whole.count(file) == 0 && file != inTheWay)
        {
            EXPECT_TRUE(readAll(out / file) == g.earlier(file)) << file << " is not as it was";
        }
    }
    for (const auto& file : filesUnder(out))
    {
        const bool expected = g.files.count(file) != 0 || file == ".filler" ||
                              (!inTheWay.empty() && file.rfind(inTheWay + "/", 0) == 0);
        EXPECT_TRUE(expected) << "left behind: " << file;
    }
}

class GeneratorWrites : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.root.getChildFile("inputs").createDirectory().wasOk());
        std::ofstream(path("inputs") / "dsp.ttl") << lv2Description;
        for (const auto& g : all)
            ASSERT_FALSE(g.files.empty()) << g.name << ": the build made none of its files";
    }
    fs::path path(const char* name) const { return (folder / name).getFullPathName().toStdString(); }

    plugintest::TemporaryFolder folder;
    const std::vector<Generator> all = generators();
};

TEST_F(GeneratorWrites, AFolderWhereAFileGoesFailsTheRunAndIsLeftAsItIs)
{
    for (const auto& g : all)
    {
        if (g.folderTarget.empty())
            continue;
        SCOPED_TRACE(g.name);
        const fs::path out = path("folder") / g.name;
        seed(g, out);
        fs::remove(out / g.folderTarget);
        fs::create_directories(out / g.folderTarget);
        std::ofstream(out / g.folderTarget / "kept") << "kept\n";
        const Outcome r = run(g.command(out, path("inputs")));
        // What the program wrote before it came to the folder it wrote whole.
        std::set<std::string> whole;
        for (const auto& file : g.files)
            if (file != g.folderTarget && readAll(out / file) != g.earlier(file))
                whole.insert(file);
        expectRefused(g, r, out, out / g.folderTarget, {"folder", "Is a directory"}, whole, g.folderTarget);
        EXPECT_EQ(readAll(out / g.folderTarget / "kept"), "kept\n");
        for (const auto& file : whole)
            EXPECT_GT(fs::file_size(out / file), 0u) << file;
    }
}

TEST_F(GeneratorWrites, AFullDiscFailsTheRunAndLeavesTheEarlierFiles)
{
    for (const auto& g : all)
    {
        SCOPED_TRACE(g.name);
        const fs::path out = path("full") / g.name;
        fs::create_directories(out);
        plugintest::FullDisc disc(juce::File(out.string()), 2 * 1024 * 1024);
        if (!disc.isMounted())
            GTEST_SKIP() << disc.whyNot();
        seed(g, out);
        ASSERT_TRUE(disc.fill());
        expectRefused(g, run(g.command(out, path("inputs"))), out, out, {"No space left on device"}, {});
    }
}

// As root a folder's permissions stop no write: there the folder is a file system mounted
// read-only; elsewhere a folder without write permission.
TEST_F(GeneratorWrites, AFolderThatTakesNoWritesFailsTheRunAndLeavesTheEarlierFiles)
{
    const bool root = ::geteuid() == 0;
    for (const auto& g : all)
    {
        SCOPED_TRACE(g.name);
        const fs::path out = path("read-only") / g.name;
        fs::create_directories(out);
        std::unique_ptr<plugintest::FullDisc> disc;
        if (root)
        {
            disc = std::make_unique<plugintest::FullDisc>(juce::File(out.string()), 2 * 1024 * 1024);
            if (!disc->isMounted())
                GTEST_SKIP() << disc->whyNot();
        }
        seed(g, out);
        std::vector<fs::path> folders{out};
        for (const auto& file : g.files)
            folders.push_back((out / file).parent_path());
        if (root)
            ASSERT_TRUE(disc->makeReadOnly());
        else
            for (const auto& f : folders)
                ::chmod(f.c_str(), 0555);
        expectRefused(g, run(g.command(out, path("inputs"))), out, out,
                      {root ? "Read-only file system" : "Permission denied"}, {});
        if (!root)
            for (const auto& f : folders)
                ::chmod(f.c_str(), 0755);
    }
}
} // namespace
#endif
