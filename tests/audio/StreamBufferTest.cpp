/*
 * Checks how stored sample bytes become float frames, first at the decoder and then through the
 * player that reads regions with it. Each test fills a Loaded from bytes in memory, then either
 * calls the buffer's conversion directly or hangs the buffer on the sample's preload pointer for a
 * StreamBufferPlayer to read. Many inputs are ramps whose values name their own frame, so an
 * output shows which frame was read. The last test compares decoding with built-in correction
 * against the two separate passes.
 */
#include "audio/StreamBuffer.h"
#include "audio/BufferPlayer.h"
#include "audio/Interpolator.h"
#include "audio/Sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// A loaded buffer over the given bytes of a sample with the given format and channels.
struct Loaded
{
    Loaded(int format, int channels, std::vector<uint8_t> bytes, int startFrame = 0)
        : sample("mem.wav", nullptr)
    {
        sample.format = format;
        sample.channels = channels;
        // The buffer points at the sample beside it, so a Loaded has to stay where it was built.
        buffer.sample = &sample;
        buffer.startFrame = startFrame;
        // The end is exclusive. Format and channels must be set first because the frame size
        // follows from them: 16 stereo float frames are 128 bytes, and 128 / 8 gives 16.
        buffer.endFrame = startFrame + static_cast<int>(bytes.size()) / sample.frameBytes();
        buffer.reserve(static_cast<int32_t>(bytes.size()));
        std::memcpy(buffer.data.get(), bytes.data(), bytes.size());
        // Stored last, once the bytes are in place: the player gives silence for a buffer in the
        // Requested state.
        buffer.state.store(StreamBuffer::Loaded);
    }
    // Declared before the buffer, so it is destroyed after the buffer that points at it.
    Sample sample;
    StreamBuffer buffer;
};

std::vector<uint8_t> floatBytes(const std::vector<float>& v)
{
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}
} // namespace

TEST(StreamBuffer, ConvertsEveryFormatToFloat)
{
    struct Case
    {
        const char* what;
        int format;
        std::vector<uint8_t> bytes;
        float gain;
        float expected;
    };
    const uint8_t halfBE[] = {0x3F, 0x00, 0x00, 0x00}; // 0.5f big-endian
    // The sign of the format gives the byte order, negative for big-endian. Integers are scaled by
    // their full range: 0x4000 is 16384 / 32768 = 0.5, 0xC000 is -0.5 and becomes -0.25 at gain
    // 0.5, and the 24-bit minimum 0x800000 gives exactly -1.
    const Case cases[] = {
        {"16-bit little-endian 0x4000", 16, {0x00, 0x40}, 1.0f, 0.5f},
        {"16-bit big-endian 0x4000", -16, {0x40, 0x00}, 1.0f, 0.5f},
        {"16-bit with gain", 16, {0x00, 0xC0}, 0.5f, -0.25f},
        {"24-bit little-endian minimum", 24, {0x00, 0x00, 0x80}, 1.0f, -1.0f},
        {"24-bit big-endian half", -24, {0x40, 0x00, 0x00}, 1.0f, 0.5f},
        {"float little-endian", 32, floatBytes({0.75f}), 2.0f, 1.5f},
        {"float big-endian", -32, {halfBE[0], halfBE[1], halfBE[2], halfBE[3]}, 1.0f, 0.5f},
    };
    for (const Case& c : cases)
    {
        Loaded l(c.format, 1, c.bytes);
        // A start value that no case expects, so a conversion that writes nothing fails.
        float out = 99.0f;
        l.buffer.toFloatBuffer(&out, 0, 1, c.gain, nullptr, nullptr);
        EXPECT_FLOAT_EQ(out, c.expected) << c.what;
    }
}

TEST(StreamBuffer, NegativeCountWritesFramesLastFirstKeepingChannelOrder)
{
    std::vector<float> frames;
    for (int f = 0; f < 16; ++f)
    {
        frames.push_back(static_cast<float>(f));
        frames.push_back(static_cast<float>(100 + f));
    }
    Loaded l(32, 2, floatBytes(frames));
    float out[6] = {};
    // A count of -3 from frame 10 covers the same frames 10 to 12 as a count of 3, but writes
    // frame 12 first. Left stays before right within each frame.
    l.buffer.toFloatBuffer(out, 10, -3, 1.0f, nullptr, nullptr);
    const float expected[] = {12, 112, 11, 111, 10, 110};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;

    // The same through the 16-bit path.
    std::vector<uint8_t> pcm;
    // With a zero low byte, frame f holds f * 256. The gain of 32768 / 256 below undoes both this
    // and the full-range scaling, so frame 12 comes out as exactly 12.
    for (int f = 0; f < 16; ++f)
    {
        pcm.push_back(0);
        pcm.push_back(static_cast<uint8_t>(f));
    }
    Loaded m(16, 1, pcm);
    float mono[3] = {};
    m.buffer.toFloatBuffer(mono, 10, -3, 32768.0f / 256.0f, nullptr, nullptr);
    EXPECT_EQ(mono[0], 12.0f);
    EXPECT_EQ(mono[1], 11.0f);
    EXPECT_EQ(mono[2], 10.0f);
}

TEST(StreamBuffer, FramesBeyondTheHeldBytesComeOutSilent)
{
    Loaded l(32, 1, floatBytes({1, 2, 3, 4}));
    float out[6];
    std::fill(out, out + 6, 9.0f);
    // Only frames 2 and 3 of the request 2 to 7 are held. The outputs were filled with 9, so the
    // zeros after them must really be written.
    l.buffer.toFloatBuffer(out, 2, 6, 1.0f, nullptr, nullptr);
    const float expected[] = {3, 4, 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    std::fill(out, out + 6, 9.0f);
    l.buffer.toFloatBuffer(out, 2, -4, 1.0f, nullptr, nullptr);
    // Frames 5 and 4 are not held and come first when reversed, so the silence leads and the held
    // frames 3 and 2 follow with values 4 and 3.
    const float reversed[] = {0, 0, 4, 3};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], reversed[i]) << i;
    std::fill(out, out + 6, 9.0f);
    // A start far outside the buffer must give silence too, without reading at that offset.
    l.buffer.toFloatBuffer(out, 1000000, 2, 1.0f, nullptr, nullptr);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
}

namespace
{
// Frame i holds the value i, which a float represents exactly at these sizes, so the tests can
// compare with equality.
std::vector<float> ramp(int n)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(i);
    return v;
}
} // namespace

TEST(BufferPlayer, ReadsTheRegionThenSilenceAndKeepsAGuardFrame)
{
    Loaded l(32, 1, floatBytes(ramp(1000)));
    l.sample.preload.store(&l.buffer);
    StreamBufferPlayer player;
    player.init(&l.sample, 0, 2000, false, 0, 0);
    // The requested end of 2000 is cut to the 1000 frames there are, and the player's end names
    // the last frame to play, not the one after it.
    EXPECT_EQ(player.end, 999);

    // One element more than the frames asked for: fetch also writes a guard frame, a repeat of the
    // last one, behind them.
    std::vector<float> out(1201, -1.0f);
    int position = 0;
    EXPECT_EQ(player.fetch(out.data(), 1200, position), 1);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], static_cast<float>(i)) << i;
    for (int i = 1000; i < 1200; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f) << i;
    EXPECT_EQ(out[1200], out[1199]);

    // Entirely past the region: silence and no channels.
    std::vector<float> tail(11);
    // The position is deliberately not reset: the first fetch has moved it past the region.
    EXPECT_EQ(player.fetch(tail.data(), 10, position), 0);

    // A read that begins before the start gives zeros up to it.
    player.init(&l.sample, 50, 2000, false, 0, 0);
    // Ten frames before the start at 50, so outputs 0 to 9 are silent and output 10 holds frame
    // 50.
    position = 40;
    std::vector<float> early(21);
    EXPECT_EQ(player.fetch(early.data(), 20, position), 1);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(early[static_cast<size_t>(i)], 0.0f);
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(early[static_cast<size_t>(i)], static_cast<float>(40 + i));
    EXPECT_EQ(early[20], early[19]);
    // The sample must not keep a pointer to a buffer it does not own, so the tests take it back
    // before the Loaded goes.
    l.sample.preload.store(nullptr);
}

TEST(BufferPlayer, LoopsForwardAndBackward)
{
    Loaded l(32, 1, floatBytes(ramp(1000)));
    l.sample.preload.store(&l.buffer);
    StreamBufferPlayer player;
    player.init(&l.sample, 0, 1000, true, 100, 200);
    std::vector<float> out(301);
    int position = 0;
    player.fetch(out.data(), 300, position);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], static_cast<float>(i));
    // The loop end is exclusive: after frame 199 comes frame 100, so output 200 shows 200 - 100.
    for (int i = 200; i < 300; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], static_cast<float>(i - 100)) << i;

    // Backwards from 105 through the loop start: the play range begins at 0, so reading goes on
    // below the loop.
    position = 105;
    std::vector<float> back(9);
    // Reads frames 105 down to 98. Output 5 is the loop start at 100, and output 6 is already 99
    // instead of a wrap to 199.
    player.fetch(back.data(), -8, position);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(back[static_cast<size_t>(i)], static_cast<float>(105 - i)) << i;
    for (int i = 6; i < 8; ++i)
        EXPECT_EQ(back[static_cast<size_t>(i)], static_cast<float>(105 - i)) << i;
    l.sample.preload.store(nullptr);
}

TEST(BufferPlayer, AnUnloadedRegionGivesSilence)
{
    Loaded l(32, 1, floatBytes(ramp(100)));
    // The bytes are all there; only the state says they are not ready, and that alone must keep
    // the player from using them.
    l.buffer.state.store(StreamBuffer::Requested);
    l.sample.preload.store(&l.buffer);
    StreamBufferPlayer player;
    player.init(&l.sample, 0, 100, false, 0, 0);
    std::vector<float> out(17, 5.0f);
    int position = 10;
    EXPECT_EQ(player.fetch(out.data(), 16, position), 0);
    // Covers all 17 values, so the guard frame must be cleared as well.
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    l.sample.preload.store(nullptr);
}

// Decoding with the correction in one pass gives what decoding and then correcting gives, for
// runs of every length (the last frames of a run that is not a multiple of four included), from
// any start, with the filter state carried from run to run; and it is refused (false, decoding
// only) where the one pass does not apply.
TEST(StreamBuffer, DecodingWithTheCorrectionMatchesTheTwoPasses)
{
    constexpr int frames = 64;
    std::vector<uint8_t> bytes(frames * 4);
    for (size_t i = 0; i < bytes.size() / 2; ++i)
    {
        // The peak stays within 9000 + 1000 = 10000, well inside the 16-bit range, so nothing
        // overflows in the conversion.
        const auto v =
            static_cast<int16_t>(9000.0 * std::sin(0.37 * static_cast<double>(i)) + 500.0 * (i % 3));
        std::memcpy(bytes.data() + 2 * i, &v, 2);
    }
    Loaded stereo(16, 2, bytes);
    constexpr float k = 1.22f;
    for (int first : {0, 3})
        for (int count = 1; count <= 13; ++count)
        {
            InterpolationBuffer layout;
            layout.channels = layout.played = 2;
            InterpolatorState reference, fused;
            reference.clearAll();
            fused.clearAll();
            std::vector<float> a(2 * frames), b(2 * frames);
            // Two runs in a row, so the second starts from a carried state.
            for (int run = 0; run < 2; ++run)
            {
                // The second run continues at the frame after the first, so the carried state
                // belongs to the frame just before it. The furthest read ends at 3 + 2 * 13 = 29
                // of 64 frames.
                const int at = first + run * count;
                float* ra = a.data() + 2 * run * count;
                float* rb = b.data() + 2 * run * count;
                stereo.buffer.toFloatBuffer(ra, at, count, 0.5f, nullptr, nullptr);
                interp::applyHfCorrection(layout, reference, ra, count, k);
                // Where the processor has no 256-bit kernels the caller corrects, as a voice does.
                if (!stereo.buffer.toFloatBufferCorrected(rb, at, count, 0.5f, nullptr, nullptr, k,
                                                          fused.hfState))
                    interp::applyHfCorrection(layout, fused, rb, count, k);
            }
            // Exact equality, not a tolerance: both ways must do the same arithmetic. Values
            // behind the two runs stay zero in both vectors.
            for (size_t i = 0; i < a.size(); ++i)
                ASSERT_EQ(a[i], b[i]) << "first " << first << " count " << count << " at " << i;
            // The state left behind must match as well, or the next run would drift from the
            // reference.
            EXPECT_EQ(fused.hfState[0], reference.hfState[0]);
            EXPECT_EQ(fused.hfState[1], reference.hfState[1]);
        }

    // Mono data are only decoded; the caller corrects them.
    Loaded mono(16, 1, bytes);
    float out[8] = {};
    float state[2] = {0.0f, 0.0f};
    // A refusal still fills the output with decoded frames but must leave the state alone, since
    // the caller's own correction starts from it.
    EXPECT_FALSE(mono.buffer.toFloatBufferCorrected(out, 0, 8, 1.0f, nullptr, nullptr, k, state));
    EXPECT_EQ(state[0], 0.0f);
    float plain[8] = {};
    mono.buffer.toFloatBuffer(plain, 0, 8, 1.0f, nullptr, nullptr);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], plain[i]);
}
