/*
 * Checks what SampleInfo reads from sample files that are built in memory, so the byte layout of
 * each input is visible in the test. Most tests go one way: the samplefiles builders and the local
 * body helpers make chunks, a container function joins them, and readHeader runs SampleInfo on the
 * bytes and returns the header, the first frame's position and the failure text. Accepted files
 * are compared field by field, refused ones must give a reason. The tests share only the constant
 * monoRamp, so their order does not matter.
 */
#include "SampleInfo.h"
#include "os/MemoryFile.h"
#include "support/LogCapture.h"
#include "user-samples/SampleFileWriter.h"

#include <gtest/gtest.h>

using namespace samplefiles;
using namespace std::string_literals;

namespace
{
// What one read leaves behind, kept by value so that it outlives the SampleInfo and the file it
// came from.
struct ReadResult
{
    bool ok = false;
    SampleHeader header;
    // Byte position in the file, not a frame number.
    uint64_t firstFrame = 0;
    std::string failure;
};

// SampleInfo writes through the pointers into r, so header fields that no chunk sets keep their
// defaults, and tests expect -1 for an absent key range or loop. The failure text is taken before
// info goes out of scope. The log capture is declared first and so outlives the read.
ReadResult readHeader(const std::string& bytes)
{
    LogCapture log;
    MemoryFile file(bytes);
    ReadResult r;
    SampleInfo info(&file, &r.header, &r.firstFrame);
    r.ok = info.readFile();
    r.failure = info.failure();
    return r;
}

// Eight frames, 16 bytes at 16 bits, with both ends of the 16-bit range among them.
const std::vector<int32_t> monoRamp = {0, 100, -100, 32767, -32768, 5, 6, 7};

// Nine little-endian words (36 bytes), then one 24-byte loop record if loops is above 0. Only one
// record is written whatever the count, so a count of 2 or more would announce loops that the body
// does not hold.
std::string smplBody(int rootKey, uint32_t fraction, int loops, int32_t loopStart, int32_t loopEnd)
{
    std::string s = le(0, 4) + le(0, 4) + le(22675, 4) + le(rootKey, 4) + le(fraction, 4) + le(0, 4) +
                    le(0, 4) + le(loops, 4) + le(0, 4);
    if (loops > 0)
        s += le(0, 4) + le(0, 4) + le(static_cast<uint32_t>(loopStart), 4) +
             le(static_cast<uint32_t>(loopEnd), 4) + le(0, 4) + le(0, 4);
    return s;
}

// A marker is an id, a position and a name preceded by its length byte. Length byte and name
// together must take an even number of bytes, so an even name gets a pad byte: "odd" fills 4
// bytes, while "Loop Start" fills 11 and is padded to 12.
std::string markBody(const std::vector<std::tuple<int, uint32_t, std::string>>& markers)
{
    std::string s = be(markers.size(), 2);
    for (const auto& [id, position, name] : markers)
    {
        s += be(id, 2) + be(position, 4) + static_cast<char>(name.size()) + name;
        if (name.size() % 2 == 0)
            s.push_back('\0');
    }
    return s;
}

// Six single bytes, then seven big-endian 16-bit fields, 20 bytes in all. The velocity range is
// fixed at 1 to 127. startId and endId are marker ids that refer to the MARK chunk, not positions,
// and a negative detune is stored as a signed byte.
std::string aiffInst(int root, int detune, int lo, int hi, int playMode, int startId, int endId)
{
    return std::string{static_cast<char>(root),
                       static_cast<char>(detune),
                       static_cast<char>(lo),
                       static_cast<char>(hi),
                       1,
                       127} +
           be(0, 2) + be(playMode, 2) + be(startId, 2) + be(endId, 2) + be(0, 2) + be(0, 2) + be(0, 2);
}
} // namespace

// Every container and format the engine converts, with the format code, the place of the first
// frame and the frame count each must give.
TEST(SampleInfo, ReadsEveryConvertibleFormat)
{
    // The peak stays below the 24-bit maximum of 8388607. Ten stereo frames take 60 bytes.
    const std::vector<int32_t> stereo24 = sine(10, 2, 0.1, 8000000);
    const std::vector<float> floats = {0.0f, 0.5f, -0.5f, 1.0f};
    struct Case
    {
        const char* name;
        std::string bytes;
        // The size of format is the bits per sample and its sign the byte order: positive for
        // little-endian, negative for big-endian. 32 means float here, as 32-bit integers are
        // refused. An AIFC file of type sowt is therefore 16, not -16.
        int format, channels, frames;
        float rate;
        // The sum of all that precedes the audio. Plain WAV: 12 + (8 + 16) + 8 = 44; the
        // extensible format body has 40 bytes, hence 68. AIFF: 12 + (8 + 18) + 8 + 8 = 54, where
        // the last 8 are the SSND offset and block size fields; an SSND offset of 6 moves it to
        // 60. The compression type and name make the AIFC COMM body 27 bytes, padded to 28, hence
        // 64.
        uint64_t firstFrame;
    } cases[] = {
        {"wav 16 mono", wav(1, 44100, 16, monoRamp), 16, 1, 8, 44100, 44},
        {"wav 24 stereo", wav(2, 48000, 24, stereo24), 24, 2, 10, 48000, 44},
        {"wav float", riff({{"fmt ", fmt(3, 1, 44100, 32)}, {"data", pcmFloat(floats)}}), 32, 1, 4, 44100,
         44},
        {"wav extensible 24", riff({{"fmt ", fmtExtensible(2, 96000, 24)}, {"data", pcm(stereo24, 24)}}), 24,
         2, 10, 96000, 68},
        {"aiff 16", aiff(1, 44100, 16, monoRamp), -16, 1, 8, 44100, 54},
        {"aiff 24 stereo", aiff(2, 48000, 24, stereo24), -24, 2, 10, 48000, 54},
        {"aifc sowt",
         form("AIFC", {{"COMM", comm(1, 8, 16, 44100, "sowt")}, {"SSND", ssnd(pcm(monoRamp, 16))}}), 16, 1, 8,
         44100, 64},
        {"aifc FL32",
         form("AIFC", {{"COMM", comm(1, 4, 32, 44100, "FL32")}, {"SSND", ssnd(pcmFloat(floats, true))}}), -32,
         1, 4, 44100, 64},
        {"aifc twos",
         form("AIFC", {{"COMM", comm(1, 8, 16, 22050, "twos")}, {"SSND", ssnd(pcm(monoRamp, 16, true))}}),
         -16, 1, 8, 22050, 64},
        {"aiff ssnd offset",
         form("AIFF", {{"COMM", comm(1, 8, 16, 44100)}, {"SSND", ssnd(pcm(monoRamp, 16, true), 6)}}), -16, 1,
         8, 44100, 60},
        {"caf 16 little-endian",
         caf({{"desc", cafDesc(44100, 1, 16, false, true)}, {"data", cafData(pcm(monoRamp, 16))}}), 16, 1, 8,
         44100, 8 + 12 + 32 + 12 + 4},
        {"caf 24 big-endian",
         caf({{"desc", cafDesc(48000, 2, 24, false, false)}, {"data", cafData(pcm(stereo24, 24, true))}}),
         -24, 2, 10, 48000, 8 + 12 + 32 + 12 + 4},
        {"caf float",
         caf({{"desc", cafDesc(44100, 1, 32, true, false)}, {"data", cafData(pcmFloat(floats, true))}}), -32,
         1, 4, 44100, 8 + 12 + 32 + 12 + 4},
        // The size -1 of a data chunk: to the end of the file.
        {"caf data to the end of the file",
         cafOpenEnded({{"desc", cafDesc(44100, 1, 16, false, true)}, {"data", cafData(pcm(monoRamp, 16))}}),
         16, 1, 8, 44100, 8 + 12 + 32 + 12 + 4},
        {"caf stereo 24 to the end of the file",
         cafOpenEnded(
             {{"desc", cafDesc(48000, 2, 24, false, false)}, {"data", cafData(pcm(stereo24, 24, true))}}),
         -24, 2, 10, 48000, 8 + 12 + 32 + 12 + 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ReadResult r = readHeader(c.bytes);
        ASSERT_TRUE(r.ok) << r.failure;
        // Compared before frameBytes() is used below, which together with the frame count must
        // account for every byte from the first frame to the end.
        EXPECT_EQ(r.header.format, c.format);
        EXPECT_EQ(r.header.channels, c.channels);
        EXPECT_EQ(r.header.frames, c.frames);
        EXPECT_EQ(r.header.sampleRate, c.rate);
        EXPECT_EQ(r.firstFrame, c.firstFrame);
        // The first frame position really points at the audio.
        EXPECT_EQ(c.bytes.size() - r.firstFrame, static_cast<size_t>(c.frames) * r.header.frameBytes());
    }
}

// Files the engine cannot convert or that are broken are refused with a reason, never read as a
// sample.
TEST(SampleInfo, RefusesUnconvertibleAndBrokenFiles)
{
    const std::string good = wav(1, 44100, 16, monoRamp);
    std::string badGuid = fmtExtensible(1, 44100, 24);
    // Byte 30 is the fifth byte of the 14-byte tail that follows the sub-format tag. The tag
    // itself still says 1, so a reader that looked at the tag alone would accept this file.
    badGuid[30] = 0x11;
    // Apart from the fault in its name, a case is mostly kept plausible, so that the refusal has
    // one cause. The truncated file loses 4 of its 16 audio bytes while its data chunk still
    // declares 16. The AIFF with 100 frames would need 200 bytes and has 16, and the SSND offset
    // of 100 points past a 12-byte chunk.
    struct Case
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"8-bit wav", wav(1, 44100, 8, {1, 2, 3, 4})},
        {"adpcm tag", riff({{"fmt ", fmt(2, 1, 44100, 16)}, {"data", zeros(16)}})},
        {"float tag with 16 bits", riff({{"fmt ", fmt(3, 1, 44100, 16)}, {"data", zeros(16)}})},
        {"extensible with another sub-format", riff({{"fmt ", badGuid}, {"data", zeros(12)}})},
        {"extensible too short", riff({{"fmt ", fmt(0xFFFE, 1, 44100, 16)}, {"data", zeros(16)}})},
        {"zero channels", riff({{"fmt ", fmt(1, 0, 44100, 16)}, {"data", zeros(16)}})},
        {"zero sample rate", riff({{"fmt ", fmt(1, 1, 0, 16)}, {"data", zeros(16)}})},
        {"no data chunk", riff({{"fmt ", fmt(1, 1, 44100, 16)}})},
        {"no format chunk", riff({{"data", zeros(16)}})},
        {"truncated data", good.substr(0, good.size() - 4)},
        {"empty data", riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", ""}})},
        {"riff size 20 beyond the file",
         riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", zeros(16)}}, {20, false, 0})},
        {"not a container", "OggS" + zeros(40)},
        {"too short", "RIF"},
        {"list shorter than 12", "RIFF" + le(4, 4) + "WAVE"},
        {"32-bit integer aiff", aiff(1, 44100, 32, {1, 2})},
        {"8-bit aiff", aiff(1, 44100, 8, {1, 2})},
        {"aifc compressed",
         form("AIFC", {{"COMM", comm(1, 8, 16, 44100, "ima4")}, {"SSND", ssnd(zeros(16))}})},
        {"aiff frames beyond the data",
         form("AIFF", {{"COMM", comm(1, 100, 16, 44100)}, {"SSND", ssnd(zeros(16))}})},
        {"aiff ssnd offset beyond its chunk",
         form("AIFF", {{"COMM", comm(1, 2, 16, 44100)}, {"SSND", be(100, 4) + be(0, 4) + zeros(4)}})},
        {"caf aac",
         caf({{"desc", cafDesc(44100, 1, 16, false, true, "aac ")}, {"data", cafData(zeros(16))}})},
        {"caf 32-bit integer",
         caf({{"desc", cafDesc(44100, 1, 32, false, true)}, {"data", cafData(zeros(16))}})},
        {"caf 8-bit", caf({{"desc", cafDesc(44100, 1, 8, false, true)}, {"data", cafData(zeros(16))}})},
        {"caf without edit count", caf({{"desc", cafDesc(44100, 1, 16, false, true)}, {"data", zeros(2)}})},
        // Only the data chunk may run to the end of the file, and it must hold frames there; a size
        // of 2^32 - 1 in the low half alone is a chunk far larger than the file.
        {"caf format chunk to the end of the file",
         cafOpenEnded({{"data", cafData(pcm(monoRamp, 16))}, {"desc", cafDesc(44100, 1, 16, false, true)}})},
        {"caf data to the end of the file, holding no frame",
         cafOpenEnded({{"desc", cafDesc(44100, 1, 16, false, true)}, {"data", cafData("")}})},
        {"caf data of 2^32 - 1 bytes", caf({{"desc", cafDesc(44100, 1, 16, false, true)}}) + "data" +
                                           be(0xFFFFFFFFu, 8) + cafData(pcm(monoRamp, 16))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ReadResult r = readHeader(c.bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.failure.empty());
    }
}

TEST(SampleInfo, WalksPastOddChunksWithOrWithoutPadByteAndToleratesShortFiles)
{
    // The 3-byte junk body is odd, so a pad byte may or may not stand before the data chunk. The
    // reader has to find "data" at either place: skipping a byte that was left out would lose the
    // "d", and not skipping one that is there would read "xdat" for the pad byte 'x'.
    const std::vector<Chunk> chunks{
        {"fmt ", fmt(1, 1, 44100, 16)}, {"junk", "abc"}, {"data", pcm(monoRamp, 16)}};
    // The fields are the change to the declared size, whether pad bytes are omitted, and the pad
    // byte. A declared size 10 beyond the end is accepted here, while 20 is refused in the test of
    // broken files.
    const RiffOptions options[] = {
        {0, false, 0},   // standard zero pad byte
        {0, true, 0},    // pad byte left out
        {0, false, 'x'}, // a non-zero pad byte
        {10, false, 0},  // declared size a little beyond the end of the file
    };
    for (const auto& o : options)
    {
        const ReadResult r = readHeader(riff(chunks, o));
        ASSERT_TRUE(r.ok) << r.failure;
        EXPECT_EQ(r.header.frames, 8);
    }
}

TEST(SampleInfo, ReadsSamplerLoopRootKeyAndTune)
{
    struct Case
    {
        const char* name;
        std::string chunk;
        std::string body;
        // The header's loopEnd is exclusive and the smpl chunk's end is inclusive, so 1999 becomes
        // 2000. The loop is not held to the length of the audio, which has only 8 frames here.
        int rootKey, loopStart, loopEnd;
        // In semitones. The smpl fraction is divided by 2^32, so 0x80000000 gives 0.5; the inst
        // value is in cents, so 20 gives 0.2. At 50 cents the root key moves up one and the rest
        // turns negative: key 64 plus 50 becomes key 65 with -0.5.
        float tune;
        // The default -1 is what the header must hold when the chunk gives no key or velocity
        // range, so the smpl cases can leave these out.
        int lowKey = -1, highKey = -1, lowVelocity = -1, highVelocity = -1;
    } cases[] = {
        {"smpl loop", "smpl", smplBody(60, 0, 1, 1000, 1999), 60, 1000, 2000, 0.0f},
        {"smpl half-semitone fraction", "smpl", smplBody(61, 0x80000000u, 0, 0, 0), 61, -1, -1, 0.5f},
        {"smpl too short for its loop", "smpl", smplBody(62, 0, 1, 0, 0).substr(0, 40), 62, -1, -1, 0.0f},
        {"inst", "inst", std::string{64, 20, 0, 48, 72, 1, 100}, 64, -1, -1, 0.2f, 48, 72, 1, 100},
        {"inst fine tune rounds up to the next key", "inst", std::string{64, 50, 0, 0, 127, 0, 127}, 65, -1,
         -1, -0.5f, 0, 127, 0, 127},
        {"inst negative tune", "inst", std::string{64, -30, 0, 0, 127, 0, 127}, 64, -1, -1, -0.3f, 0, 127, 0,
         127},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The extra chunk goes between the format and data chunks. An inst body has 7 bytes, so
        // riff adds a pad byte after it.
        const ReadResult r = readHeader(wav(1, 44100, 16, monoRamp, {{c.chunk, c.body}}));
        ASSERT_TRUE(r.ok) << r.failure;
        EXPECT_EQ(r.header.rootKey, c.rootKey);
        EXPECT_EQ(r.header.loopStart, c.loopStart);
        EXPECT_EQ(r.header.loopEnd, c.loopEnd);
        EXPECT_NEAR(r.header.tune, c.tune, 1e-6);
        EXPECT_EQ(r.header.lowKey, c.lowKey);
        EXPECT_EQ(r.header.highKey, c.highKey);
        EXPECT_EQ(r.header.lowVelocity, c.lowVelocity);
        EXPECT_EQ(r.header.highVelocity, c.highVelocity);
    }
}

TEST(SampleInfo, ReadsTempoAndKeyChunks)
{
    // A 24-byte body. In flags, 1 marks a one-shot and 2 says that the root note is set, so 3
    // means both: the key is still read but the beats become 0.
    auto acid = [](int flags, int note, int beats) {
        return le(flags, 4) + le(note, 2) + le(0, 2) + le(0, 4) + le(beats, 4) + le(4, 2) + le(4, 2) +
               le(0, 4);
    };
    // An 18-byte body of mixed byte order: the first word is little-endian, the beat count
    // big-endian. The beats that result are beats * 4 / divisor, so 16 over 4 stays 16 and 8 over
    // 8 becomes 4. A divisor of 0 must not be divided by: the beats stay 0 and the key is kept.
    auto basc = [](int beats, int key, int scale, int divisor, int oneShot)
    {
        std::string s = le(1, 4) + zeros(2) + be(beats, 2) + zeros(1) +
                        std::string(1, static_cast<char>(key)) + zeros(1) +
                        std::string(1, static_cast<char>(scale));
        s += zeros(3) + std::string(1, static_cast<char>(divisor)) + std::string(1, '\0') +
             std::string(1, static_cast<char>(oneShot));
        return s;
    };
    struct Case
    {
        const char* name;
        std::vector<Chunk> chunks;
        // The root key keeps the pitch class of the note but not its octave: acid notes 72 and 69
        // give 60 and 57, and basc keys 2 and 9 give 62 and 57. musicalKey is the pitch class,
        // plus 24 for basc scale 1 or 12 for scale 2. When smpl has set a root key first, acid
        // changes neither field and adds only its beats.
        int rootKey, musicalKey;
        float beats;
    } cases[] = {
        {"acid root note 72", {{"acid", acid(2, 72, 8)}}, 60, 0, 8.0f},
        {"acid one-shot has no beats", {{"acid", acid(3, 69, 8)}}, 57, 9, 0.0f},
        {"acid keeps an earlier root key",
         {{"smpl", smplBody(40, 0, 0, 0, 0)}, {"acid", acid(2, 72, 4)}},
         40,
         -1,
         4.0f},
        {"basc key and beats", {{"basc", basc(16, 2, 1, 4, 0)}}, 62, 2 + 24, 16.0f},
        {"basc minor scale offset", {{"basc", basc(8, 9, 2, 8, 0)}}, 57, 9 + 12, 4.0f},
        {"basc divisor 0 loses only its beats", {{"basc", basc(16, 2, 1, 0, 0)}}, 62, 26, 0.0f},
        {"basc one-shot keeps beats 0", {{"basc", basc(16, 0, 0, 4, 2)}}, -1, -1, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ReadResult r = readHeader(wav(1, 44100, 16, monoRamp, c.chunks));
        ASSERT_TRUE(r.ok) << r.failure;
        EXPECT_EQ(r.header.rootKey, c.rootKey);
        EXPECT_EQ(r.header.musicalKey, c.musicalKey);
        EXPECT_EQ(r.header.beats, c.beats);
    }
}

TEST(SampleInfo, ReadsTransientChunks)
{
    // 44100 Hz: positions closer than 1323 frames to the last one taken do not count.
    const std::vector<int32_t> audio(4000, 0);
    // A 104-byte header, then 24-byte records that start with a big-endian position. 1000 is too
    // close to the start at 0, 1500 and 3000 are far enough from the position before, and 3500 and
    // 3600 are too close to 3000.
    std::string trns = zeros(104);
    for (uint32_t p : {1000u, 1500u, 3000u, 3500u, 3600u})
        trns += be(p, 4) + zeros(20);
    // A 28-byte header, then 16-byte little-endian records. The record of type 1 is passed over
    // without ending the list, since 3400 after it is still taken; 3500 is only 100 frames further
    // on and is not.
    std::string strc = zeros(28);
    for (auto [type, p] :
         std::vector<std::pair<int, uint32_t>>{{2, 2000}, {1, 100}, {2, 3400}, {2, 3500}, {2, 3900}})
        strc += le(type, 4) + le(0, 4) + le(p, 4) + le(0, 4);
    // Its 4 beats are what make the trns chunk count, so it stands before trns in the case that
    // expects transients.
    const std::string acid =
        le(0, 4) + le(0, 2) + le(0, 2) + le(0, 4) + le(4, 4) + le(4, 2) + le(4, 2) + le(0, 4);
    struct Case
    {
        const char* name;
        std::vector<Chunk> chunks;
        // The number of slices, then their boundaries from 0 to the frame count, then -1 as the
        // end mark: three slices have the four boundaries 0, 1500, 3000 and 4000. Without usable
        // transients the vector stays empty.
        std::vector<int32_t> transients;
    } cases[] = {
        {"trns with beats", {{"acid", acid}, {"trns", trns}}, {3, 0, 1500, 3000, 4000, -1}},
        {"trns without beats is ignored", {{"trns", trns}}, {}},
        {"strc ends at the first close position", {{"strc", strc}}, {3, 0, 2000, 3400, 4000, -1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ReadResult r = readHeader(wav(1, 44100, 16, audio, c.chunks));
        ASSERT_TRUE(r.ok) << r.failure;
        EXPECT_EQ(r.header.transients, c.transients);
    }
}

TEST(SampleInfo, ResolvesAiffSustainLoopInEitherChunkOrder)
{
    const std::string inst = aiffInst(48, -10, 36, 60, 1, 7, 9);
    // The loop uses ids 7 and 9. The marker with id 3 comes first, so a reader that took markers
    // by their place in the list would get the wrong positions.
    const std::string mark = markBody({{3, 10, "odd"}, {7, 1200, "Loop Start"}, {9, 3400, "end"}});
    const std::vector<int32_t> audio(4000, 0);
    const std::string frames = pcm(audio, 16, true);
    const std::vector<std::pair<const char*, std::vector<Chunk>>> orders = {
        {"INST first",
         {{"COMM", comm(1, 4000, 16, 44100)}, {"INST", inst}, {"MARK", mark}, {"SSND", ssnd(frames)}}},
        {"MARK first",
         {{"COMM", comm(1, 4000, 16, 44100)}, {"MARK", mark}, {"INST", inst}, {"SSND", ssnd(frames)}}},
    };
    // With INST first, the ids are known before any position is, so the loop can be resolved only
    // once both chunks have been read.
    for (const auto& [name, chunks] : orders)
    {
        SCOPED_TRACE(name);
        const ReadResult r = readHeader(form("AIFF", chunks));
        ASSERT_TRUE(r.ok) << r.failure;
        EXPECT_EQ(r.header.loopStart, 1200);
        // Taken as it stands, with no 1 added as for a smpl loop, because an AIFF marker lies
        // between two frames.
        EXPECT_EQ(r.header.loopEnd, 3400);
        EXPECT_EQ(r.header.rootKey, 48);
        EXPECT_NEAR(r.header.tune, -0.1f, 1e-6);
        EXPECT_EQ(r.header.lowKey, 36);
        EXPECT_EQ(r.header.highKey, 60);
    }
    // No sustain loop play mode, or a marker list cut short: no loop, no read past the chunk.
    const std::string cutMark = be(100, 2) + be(7, 2) + be(1200, 4) + "\x00\x00"s;
    // cutMark announces 100 markers but holds only id 7, with an empty name and its pad byte. The
    // start can be found and the end, id 9, cannot, so no loop may come out. The other case has
    // both markers and differs in play mode 0.
    const std::vector<std::pair<const char*, std::vector<Chunk>>> noLoop = {
        {"play mode off",
         {{"COMM", comm(1, 4000, 16, 44100)},
          {"INST", aiffInst(48, 0, 0, 127, 0, 7, 9)},
          {"MARK", mark},
          {"SSND", ssnd(frames)}}},
        {"count beyond the markers",
         {{"COMM", comm(1, 4000, 16, 44100)}, {"INST", inst}, {"MARK", cutMark}, {"SSND", ssnd(frames)}}},
    };
    for (const auto& [name, chunks] : noLoop)
    {
        SCOPED_TRACE(name);
        const ReadResult r = readHeader(form("AIFF", chunks));
        ASSERT_TRUE(r.ok) << r.failure;
        EXPECT_EQ(r.header.loopEnd, -1);
    }
}

TEST(SampleInfo, ReadsAiffRateFromItsExtendedValue)
{
    // Spelled out by hand instead of through extended80, so that a mistake shared by that helper
    // and the reader would show. The exponent 0x400E less 16383 is 15, and the mantissa's top 16
    // bits, 0xAC44, are 44100. The s suffix is needed because a plain literal would end at its
    // first zero byte.
    const std::string rate = "\x40\x0E\xAC\x44\x00\x00\x00\x00\x00\x00"s;
    const std::string commBody = be(1, 2) + be(8, 4) + be(16, 2) + rate;
    const ReadResult r =
        readHeader(form("AIFF", {{"COMM", commBody}, {"SSND", ssnd(pcm(monoRamp, 16, true))}}));
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(r.header.sampleRate, 44100.0f);
}

TEST(SampleInfo, ReadsCafInstrumentAndSustainLoopMarkers)
{
    const std::vector<int32_t> audio(3000, 0);
    // The base note is a float that carries the tuning: 60.3 splits into root key 60 and tune 0.3.
    // The four bytes after it are the key range and the velocity range.
    std::string inst = beFloat(60.3f) + std::string{30, 90, 10, 120} + zeros(8);
    // The type and count are big-endian, but the 28-byte marker records are little-endian, so the
    // marker types slbg and slen appear reversed as "gbls" and "nels". Positions are fractional
    // and rounded to the nearest frame: 499.6 gives 500 and 2500.2 gives 2500.
    std::string mark = be(0, 4) + be(2, 4);
    mark += zeros(4) + leDouble(499.6) + "gbls" + zeros(12);
    mark += zeros(4) + leDouble(2500.2) + "nels" + zeros(12);
    const ReadResult r = readHeader(caf({{"desc", cafDesc(44100, 1, 16, false, true)},
                                         {"inst", inst},
                                         {"mark", mark},
                                         {"data", cafData(pcm(audio, 16))}}));
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(r.header.rootKey, 60);
    // Floats near 60 are 2^-18 apart, so 60.3f can be off by about 2e-6. That is why the tolerance
    // is wider than the 1e-6 used for the other containers.
    EXPECT_NEAR(r.header.tune, 0.3f, 1e-5);
    EXPECT_EQ(r.header.lowKey, 30);
    EXPECT_EQ(r.header.highKey, 90);
    EXPECT_EQ(r.header.lowVelocity, 10);
    EXPECT_EQ(r.header.highVelocity, 120);
    EXPECT_EQ(r.header.loopStart, 500);
    EXPECT_EQ(r.header.loopEnd, 2500);
}

TEST(SampleInfo, RefusalIsLoggedInOneLine)
{
    // Declared before the read so that the message falls within its lifetime. readHeader cannot
    // serve here, because it keeps its capture to itself.
    LogCapture log;
    MemoryFile file(wav(1, 44100, 8, {1, 2}));
    SampleHeader header;
    SampleInfo info(&file, &header, nullptr);
    EXPECT_FALSE(info.readFile());
    EXPECT_NE(log.text().find("sample file refused"), std::string::npos);
}

// A recorder that was stopped mid-frame leaves part of a frame at the end of a data chunk of
// size -1: the whole frames before it are the sample.
TEST(SampleInfo, ACafDataChunkToTheEndOfTheFileHoldsItsWholeFrames)
{
    // A stereo 16-bit frame has 4 bytes, so 1 and 3 extra bytes are parts of a frame and 0 is the
    // clean ending. With 3 extra bytes the audio takes 203 bytes, which hold 50 whole frames.
    for (const size_t extra : {0u, 1u, 3u})
    {
        SCOPED_TRACE(extra);
        const std::vector<int32_t> stereo = sine(50, 2, 0.02, 20000);
        // The extra bytes are added after the finished file. They still belong to the data chunk,
        // since its size of -1 reaches to the end of the file.
        const ReadResult r = readHeader(
            cafOpenEnded({{"desc", cafDesc(44100, 2, 16, false, true)}, {"data", cafData(pcm(stereo, 16))}}) +
            zeros(extra));
        ASSERT_TRUE(r.ok) << r.failure;
        EXPECT_EQ(r.header.frames, 50);
        EXPECT_EQ(r.firstFrame, 8u + 12 + 32 + 12 + 4);
    }
}
