// `vombrix render --plugin`: the same render through the plug-in processor with host blocks of
// varying and odd sizes, measured where a listener would (where the clicks land).
#include "PluginTestSupport.h"
#include "SongWriter.h"
#include "support/NonRegularFiles.h"
#include "ve-pub/FacadeRig.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

// The song's part of each host block reaches the writer at its place, also far past 2^31 frames
// (3.2 hours at 384 kHz), where an int position would wrap.
TEST(SongWriter, HandsEachBlocksPartOfTheSongToTheWriter)
{
    constexpr int64_t longSong = (3LL * 60 + 12) * 60 * 384000; // 3.2 hours at 384 kHz: > 2^32 frames
    struct Case
    {
        const char* what;
        int64_t songFrames;
        int latency;
        int64_t start;
        int size;
        int skip;   // frames of the block before the part written
        int frames; // frames written; 0: none
    };
    const Case cases[] = {
        {"first block, no latency", 1000, 0, 0, 512, 0, 512},
        {"latency drops the block's first frames", 1000, 64, 0, 100, 64, 36},
        {"a block all inside the latency", 1000, 64, 0, 40, 0, 0},
        {"the song's end inside the block", 1000, 64, 1000, 100, 0, 64},
        {"a block past the end", 1000, 64, 1064, 100, 0, 0},
        {"past 2^31", longSong, 64, (1LL << 31) + 5, 777, 0, 777},
        {"past 2^32", longSong, 64, (1LL << 32) + 1, 4096, 0, 4096},
        {"the end of a long song", longSong, 64, longSong + 64 - 10, 4096, 0, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<float> left(static_cast<size_t>(c.size)), right(static_cast<size_t>(c.size));
        for (int i = 0; i < c.size; ++i)
        {
            left[static_cast<size_t>(i)] = static_cast<float>(i);
            right[static_cast<size_t>(i)] = static_cast<float>(-i);
        }
        const float* channels[] = {left.data(), right.data()};
        int calls = 0, written = 0;
        float firstLeft = -1.0f, firstRight = 1.0f;
        SongWriter song(c.songFrames, c.latency,
                        [&](const float* const* part, int n)
                        {
                            ++calls;
                            written = n;
                            firstLeft = part[0][0];
                            firstRight = part[1][0];
                            return true;
                        });
        ASSERT_TRUE(song.add(c.start, channels, c.size));
        EXPECT_EQ(calls, c.frames > 0 ? 1 : 0);
        EXPECT_EQ(song.written(), c.frames);
        if (c.frames > 0)
        {
            EXPECT_EQ(written, c.frames);
            EXPECT_EQ(firstLeft, static_cast<float>(c.skip));
            EXPECT_EQ(firstRight, static_cast<float>(-c.skip));
        }
    }

    // A failing writer fails the block.
    SongWriter failing(1000, 0, [](const float* const*, int) { return false; });
    float frame[1] = {};
    const float* one[] = {frame, frame};
    EXPECT_FALSE(failing.add(0, one, 1));
}

#ifdef TROMLEK_VOMBRIX_TOOL

namespace
{
// Below this a frame counts as silence; the clicks are at 0.8 of full scale.
constexpr float silence = 1e-4f;
constexpr double rate = 48000.0;
constexpr double tempo = 120.0; // 24000 frames per beat

struct Result
{
    int status = -1;
    std::string err;
};

class PluginRenderTest : public testing::Test
{
protected:
    juce::File root;

    void SetUp() override
    {
        root = plugintest::newTemporaryFolder("tromlek-render-");
        const std::string bytes = facade::kitContent();
        ASSERT_TRUE(file("kit.blob").replaceWithData(bytes.data(), bytes.size()));
    }
    void TearDown() override { root.deleteRecursively(); }

    juce::File file(const char* name) const { return root.getChildFile(name); }

    // A one-track MIDI file of key-60 notes at the given ticks (960 per beat, 25 frames each),
    // each held for `length` ticks.
    void writeSong(const std::vector<int>& ticks, int length = 240) const
    {
        juce::MidiMessageSequence track;
        for (const int t : ticks)
        {
            track.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), t);
            track.addEvent(juce::MidiMessage::noteOff(1, 60), t + length);
        }
        juce::MidiFile song;
        song.setTicksPerQuarterNote(960);
        song.addTrack(track);
        file("song.mid").deleteFile(); // an output stream appends to a file that exists
        juce::FileOutputStream out(file("song.mid"));
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(song.writeTo(out));
    }

    Result render(const juce::String& args) const
    {
        const auto errFile = file("stderr.txt");
        const juce::String command = juce::String(TROMLEK_VOMBRIX_TOOL) + " render " + args +
                                     " >/dev/null 2>" + errFile.getFullPathName().quoted();
        const int raw = std::system(command.toRawUTF8());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.err = errFile.loadFileAsString().toStdString();
        return r;
    }

    // The frames where sound starts after silence, from a stereo WAV.
    std::vector<int> onsets(const juce::File& wav) const
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader(
            format.createReaderFor(new juce::FileInputStream(wav), true));
        EXPECT_NE(reader, nullptr);
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> audio(2, static_cast<int>(reader->lengthInSamples));
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
        std::vector<int> found;
        int quiet = 1 << 30;
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float level = std::max(std::abs(audio.getSample(0, i)), std::abs(audio.getSample(1, i)));
            if (level > silence && quiet > 1000)
                found.push_back(i);
            quiet = level > silence ? 0 : quiet + 1;
        }
        return found;
    }
};
} // namespace

TEST_F(PluginRenderTest, ClicksLandOnTheirFramesThroughTheProcessorForAnyHostBlock)
{
    const std::vector<int> ticks = {0, 480, 1200, 1921, 2881, 3839};
    writeSong(ticks);
    std::vector<int> expected;
    for (const int t : ticks)
        expected.push_back(t * 25);

    for (const char* block : {"512", "1", "63", "100", "777"})
    {
        SCOPED_TRACE(block);
        const auto out = file("plugin.wav");
        const auto r = render("--plugin --content " + file("kit.blob").getFullPathName().quoted() +
                              " --midi " + file("song.mid").getFullPathName().quoted() + " --out " +
                              out.getFullPathName().quoted() + " --tempo 120 --tail 0.5 --block " + block);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(onsets(out), expected);
    }
}

TEST_F(PluginRenderTest, BadInputFailsInOneLineWithoutAFile)
{
    writeSong({0});
    const auto out = file("never.wav");
    const juce::String tail =
        " --midi " + file("song.mid").getFullPathName().quoted() + " --out " + out.getFullPathName().quoted();
    const juce::String cases[] = {
        "--plugin --content " + file("missing.blob").getFullPathName().quoted() + tail,
        "--plugin --content " + file("song.mid").getFullPathName().quoted() + tail, // no content file
        "--plugin --instrument 1 --content " + file("kit.blob").getFullPathName().quoted() + tail,
        "--plugin --content " + file("kit.blob").getFullPathName().quoted() + tail + " --set nosuch=1",
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE(args);
        const auto r = render(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(out.exists());
    }

    // An output that is an input, and a song that lasts days, are refused before anything is
    // written or allocated; a file of the user's named like a temporary one is left alone.
    const auto kit = file("kit.blob").getFullPathName().quoted();
    const auto song = file("song.mid").getFullPathName().quoted();
    const juce::String kitBytes = file("kit.blob").loadFileAsString();
    for (const auto& args : {"--plugin --content " + kit + " --midi " + song + " --out " + kit,
                             "--plugin --content " + kit + " --midi " + song + " --out " + song})
    {
        const auto r = render(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("is one of the input files"), std::string::npos) << r.err;
    }
    EXPECT_EQ(file("kit.blob").loadFileAsString(), kitBytes);
    writeSong({0, 960 * 200000}); // 200,000 beats: 28 hours at 120 BPM
    const auto longSong = render("--plugin --content " + kit + tail);
    EXPECT_EQ(longSong.status, 1);
    EXPECT_NE(longSong.err.find("longer than 24 hours"), std::string::npos) << longSong.err;
    writeSong({0});
    ASSERT_TRUE(file("never.wav.partial").replaceWithText("keep me"));
    EXPECT_EQ(render("--plugin --content " + kit + tail + " --tail 0.1").status, 0);
    EXPECT_EQ(file("never.wav.partial").loadFileAsString(), "keep me");
}

TEST_F(PluginRenderTest, DamagedContentIsRefusedInBothPathsNamingTheSample)
{
    // The same reader of the engine's rules decides for the render through the engine and the
    // render through the processor: each refuses, names the sample and writes no file. The
    // note is held long enough to play the whole click.
    writeSong({0}, 2400);
    const auto out = file("damaged.wav");
    for (const facade::DamagedKit& c : facade::damagedKits())
    {
        ASSERT_TRUE(file("damaged.blob").replaceWithData(c.bytes.data(), c.bytes.size()));
        for (const char* path : {"", "--plugin "})
        {
            SCOPED_TRACE(juce::String(c.what) + (path[0] != '\0' ? ", through the plug-in" : ""));
            const auto r =
                render(juce::String(path) + "--content " + file("damaged.blob").getFullPathName().quoted() +
                       " --midi " + file("song.mid").getFullPathName().quoted() + " --out " +
                       out.getFullPathName().quoted() + " --tail 0.2");
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(std::string("  sample click: ") + c.reason + "\n"), std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("1 sample of instrument \"Facade Kit\" cannot play; nothing rendered"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(out.exists());
        }
    }
}

TEST_F(PluginRenderTest, AnOutputThatIsNoRegularFileIsLeftAlone)
{
    writeSong({0});
    const std::vector<NonRegularFile> targets = makeNonRegularFiles(root.getFullPathName().toStdString());
    ASSERT_GE(targets.size(), 3u);
    for (const NonRegularFile& target : targets)
    {
        SCOPED_TRACE(target.what);
        const auto r = render("--plugin --content " + file("kit.blob").getFullPathName().quoted() +
                              " --midi " + file("song.mid").getFullPathName().quoted() +
                              " --tail 0.1 --out " + juce::String(target.path).quoted());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("cannot write " + target.path + ": it is "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(", not a regular file, and is left as it is"), std::string::npos) << r.err;
        EXPECT_TRUE(target.intact());
    }
    removeNonRegularFiles(targets);
}

#endif
