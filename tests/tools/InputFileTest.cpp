// What the command-line programs read: every input of every command through one bounded reader
// (InputFile). A command used to read a named pipe or /dev/zero until memory ran out and then
// compile what it got, count a failed read as an empty file, and spend minutes on a sparse file
// of gigabytes; `pack` aborted on a bad allocation.
#include "InputFile.h"

#include "support/ScratchFolder.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
const std::string demoBlob = std::string(VOMBRIX_DEMO_DIR) + "/demo.blob";
const std::string demoSong = std::string(VOMBRIX_DEMO_DIR) + "/demo.mid";

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string& path)
{
    struct stat st
    {
    };
    return lstat(path.c_str(), &st) == 0;
}

// A sparse file of `bytes` bytes: no room on disk, and nothing to read but zeros.
bool makeSparse(const std::string& path, long long bytes)
{
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    const bool made = fd >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    if (fd >= 0)
        close(fd);
    return made;
}

} // namespace

// Each kind of input that is no readable file, through every place a command reads one: one
// line that names the file and the reason, exit status 1, nothing on standard output and no
// output file, and no waiting.
TEST(InputFiles, EveryCommandRefusesWhatItCannotReadInOneLine)
{
    const ScratchFolder folder;
    const std::string text = folder / "kit.txt";
    writeFile(text, "{\"Module\":\"Instrument\"}");
    const std::string out = folder / "out.file";

    struct Input
    {
        const char* what;
        std::string path;
        const char* reason; // in the line; for content files, which are read in pieces, any reason
        bool contentToo = true;
    };
    std::vector<Input> inputs;
    inputs.push_back({"a missing file", folder / "none", "No such file or directory"});
    const std::string dir = folder / "a-folder";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    inputs.push_back({"a folder", dir, "it is a folder, not a regular file"});
    const std::string fifo = folder / "a-pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    inputs.push_back({"a named pipe", fifo, "it is a named pipe, not a regular file"});
    const std::string link = folder / "a-link-to-a-pipe";
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    inputs.push_back({"a link to a named pipe", link, "it is a named pipe, not a regular file"});
    inputs.push_back({"an endless device", "/dev/zero", "it is a character device, not a regular file"});
    const std::string sparse = folder / "sparse";
    ASSERT_TRUE(makeSparse(sparse, 8LL << 30));
    // A content file has no bound of its own: it is read in pieces, and refused by what it holds.
    inputs.push_back({"an 8 GiB sparse file", sparse, "larger than", false});
    // It opens, but every read of it fails.
    inputs.push_back({"a file whose reads fail", "/proc/self/mem", "Input/output error"});
    const std::string locked = folder / "locked";
    writeFile(locked, "{}");
    chmod(locked.c_str(), 0);
    if (access(locked.c_str(), R_OK) != 0) // root reads it all the same
        inputs.push_back({"a file without read permission", locked, "Permission denied"});

    // Each place an input is read, with the input's path for {} (the manifests name it).
    struct Place
    {
        const char* what;
        std::string args;
        bool content = false;
        bool plugin = false;
    };
    const std::vector<Place> places = {
        {"text", "text {}"},
        {"script", "script {}"},
        {"script --instrument", "script --instrument {} --midi " + demoSong},
        {"script --midi", "script --instrument " + text + " --midi {}"},
        {"render --midi", "render --content " + demoBlob + " --midi {} --out " + out},
        {"render --content", "render --content {} --midi " + demoSong + " --out " + out, true},
        {"render --plugin --midi", "render --plugin --content " + demoBlob + " --midi {} --out " + out, false,
         true},
        {"render --plugin --content", "render --plugin --content {} --midi " + demoSong + " --out " + out,
         true, true},
        {"info", "info {}", true},
        {"pack's manifest", "pack {} -o " + out},
        {"a manifest's instrument", "pack " + (folder / "instrument.json") + " -o " + out},
        {"a manifest's sample", "pack " + (folder / "sample.json") + " -o " + out},
    };
    for (const Input& input : inputs)
    {
        writeFile(folder / "instrument.json",
                  R"({"instruments": [{"name": "Kit", "file": ")" + input.path + R"("}]})");
        writeFile(folder / "sample.json", R"({"instruments": [{"name": "Kit", "file": ")" + text +
                                              R"("}], "samples": [{"name": "a", "file": ")" + input.path +
                                              R"("}]})");
        for (const Place& place : places)
        {
            if (place.plugin && !VOMBRIX_TOOL_PLUGIN)
                continue;
            SCOPED_TRACE(std::string(input.what) + " as " + place.what);
            std::string args = place.args;
            if (const size_t at = args.find("{}"); at != std::string::npos)
                args.replace(at, 2, input.path);
            const ToolResult r = runTool(args, 120);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            if (!place.content || input.contentToo)
            {
                EXPECT_NE(r.err.find(input.reason), std::string::npos) << r.err;
                EXPECT_NE(r.err.find(input.path), std::string::npos) << r.err;
            }
            EXPECT_FALSE(exists(out)) << "nothing is written";
            unlink(out.c_str());
        }
    }
}

// The bound of each kind holds to the byte, and a file is refused by its size before anything
// of it is read.
TEST(InputFiles, EachKindIsReadUpToItsBoundAndNoFurther)
{
    const ScratchFolder folder;
    using InputFile::Kind;
    for (const Kind kind : {Kind::instrumentText, Kind::script, Kind::midi, Kind::manifest, Kind::sample})
    {
        SCOPED_TRACE(InputFile::kindName(kind));
        const std::string path = folder / "file";
        const long long bound = InputFile::largest(kind);
        ASSERT_TRUE(makeSparse(path, bound + 1));
        std::string bytes = "left over", error;
        EXPECT_FALSE(InputFile::read(path, kind, bytes, error));
        EXPECT_EQ(bytes, "");
        EXPECT_EQ(error, "cannot read " + path + ": larger than " + std::to_string(bound) +
                             " bytes, the most " + InputFile::kindName(kind) + " may hold");
        // Read whole at the bound itself (the sample's 2 GiB are left out: too much to hold here).
        if (kind != Kind::sample)
        {
            ASSERT_TRUE(makeSparse(path, bound));
            EXPECT_TRUE(InputFile::read(path, kind, bytes, error)) << error;
            EXPECT_EQ(static_cast<long long>(bytes.size()), bound);
        }
    }
    // What lies behind an ordinary file is read as it stands, an empty file too.
    const std::string small = folder / "small";
    writeFile(small, std::string("a\0b", 3));
    std::string bytes, error;
    ASSERT_TRUE(InputFile::read(small, Kind::script, bytes, error)) << error;
    EXPECT_EQ(bytes, std::string("a\0b", 3));
    writeFile(small, "");
    ASSERT_TRUE(InputFile::read(small, Kind::script, bytes, error)) << error;
    EXPECT_EQ(bytes, "");
    // A content file is read later, in pieces: one that is empty is refused at the start.
    EXPECT_FALSE(InputFile::check(small, Kind::content, error));
    EXPECT_EQ(error, "cannot read " + small + ": it is empty");
    EXPECT_TRUE(InputFile::check(demoBlob, Kind::content, error)) << error;
}

// A content file the user may not read used to be "no valid content file or lists no
// instrument" through `render --plugin`: the system's reason is the line now, in every command.
// Root reads every file: as root the commands run as root still, but without the capabilities that
// pass over a file's mode, on a file owned by another user. A user other than root could not reach
// the tools when the checkout lies in a private home folder (root's is mode 0700).
TEST(InputFiles, AFileTheUserMayNotReadIsRefusedWithTheSystemsReason)
{
    const bool root = geteuid() == 0;
    const std::string withoutOverride =
        "setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search ";
    if (root && std::system((withoutOverride + "true >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "root cannot give up reading every file here (setpriv missing or not allowed)";
    const std::string asOther = root ? withoutOverride : "";
    const ScratchFolder folder;
    const std::string content = folder / "locked.blob";
    const std::string song = folder / "song.mid";
    {
        std::ifstream in(demoBlob, std::ios::binary);
        writeFile(content, std::string(std::istreambuf_iterator<char>(in), {}));
        std::ifstream midi(demoSong, std::ios::binary);
        writeFile(song, std::string(std::istreambuf_iterator<char>(midi), {}));
    }
    if (root)
    {
        ASSERT_EQ(chown(content.c_str(), 65534, 65534), 0) << std::strerror(errno);
        chmod(content.c_str(), 0600);
    }
    else
        chmod(content.c_str(), 0);
    const std::string out = folder / "out.wav";
    std::vector<std::string> commands = {"render --content " + content + " --midi " + song + " --out " + out,
                                         "info " + content};
    if (VOMBRIX_TOOL_PLUGIN)
        commands.push_back("render --plugin --content " + content + " --midi " + song + " --out " + out);
    for (const std::string& command : commands)
    {
        SCOPED_TRACE(command);
        const std::string errFile = folder / "stderr.txt";
        const int raw =
            std::system((asOther + VOMBRIX_TOOL + " " + command + " >/dev/null 2>" + errFile).c_str());
        std::ifstream in(errFile);
        const std::string err(std::istreambuf_iterator<char>(in), {});
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw << ": " << err;
        EXPECT_NE(err.find("cannot open " + content + ": Permission denied\n"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE(exists(out));
        unlink(errFile.c_str());
    }
}
