// The demo's five kits: each of the sixteen one-shots sounds its own in every kit, and the kit
// menu switches all sixteen keys at once, from the next note on (that it allocates nothing while
// a phrase plays is measured with the characters).

#include "VEContentWriter.h"
#include "demo/DemoPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace demofiles;

namespace
{
const char* const kits[] = {"Analog", "Acoustic", "Electro", "Lo-Fi", "Industrial"};
constexpr int kitCount = 5;

// The stem of key 36 + i; the keys interleave drums and hats as the kit's groups do.
std::string stemOf(int i)
{
    static const char* const byKey[16] = {
        "Bass Drum 1", "Bass Drum 2", "Snare 1", "Snare 2", "Snare 3", "Tom Low",  "Hihat 1",  "Tom Mid",
        "Hihat 2",     "Tom High",    "Hihat 3", "Bass",    "Fx",      "Cymbal 1", "Cymbal 2", "Cymbal 3"};
    return byKey[i];
}

// A sample file as the generator wrote it, its channels averaged.
struct Sound
{
    std::vector<float> x;
    double rate = 0.0;
};

Sound readSound(int kit, int i)
{
    VombrixEngine::ContentSample s;
    std::string error;
    Sound out;
    const std::string path =
        (dir() / "samples" / (std::string(kits[kit]) + " " + stemOf(i) + ".wav")).string();
    if (!VombrixEngine::VEContentWriter::sampleFromFile(path, "x", s, error))
    {
        ADD_FAILURE() << path << ": " << error;
        return out;
    }
    const int bytes = s.format / 8;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data.data());
    out.rate = s.sampleRate;
    out.x.assign(s.frames, 0.0f);
    for (size_t f = 0; f < s.frames; ++f)
        for (int ch = 0; ch < s.channels; ++ch, p += bytes)
        {
            const int32_t v =
                bytes == 2
                    ? static_cast<int16_t>(p[0] | (p[1] << 8))
                    : static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
            out.x[f] += static_cast<float>(v) / static_cast<float>(1 << (s.format - 1)) / s.channels;
        }
    return out;
}

// The shapes of all eighty samples, [kit][key - 36].
const std::vector<std::vector<std::vector<double>>>& sampleShapes()
{
    static const auto shapes = []
    {
        std::vector<std::vector<std::vector<double>>> all(kitCount);
        for (int k = 0; k < kitCount; ++k)
            for (int i = 0; i < 16; ++i)
            {
                const Sound s = readSound(k, i);
                all[static_cast<size_t>(k)].push_back(soundShape(s.x, s.rate));
            }
        return all;
    }();
    return shapes;
}
} // namespace

// Every key sounds different in every kit: no two kits share a sound. The distance is the mean
// difference of the octave levels of the attack and of the body after it, the overall level
// taken out, so that it measures what the sounds are like and not how loud they are.
TEST(DemoKits, EveryKitSoundsItsOwnOnEveryKey)
{
    constexpr double apartDb = 3.0;
    const auto& shapes = sampleShapes();
    for (int i = 0; i < 16; ++i)
        for (int a = 0; a < kitCount; ++a)
            for (int b = a + 1; b < kitCount; ++b)
                EXPECT_GT(shapeDistance(shapes[a][i], shapes[b][i]), apartDb)
                    << stemOf(i) << ": " << kits[a] << " and " << kits[b];
}

// The kit menu switches the sixteen keys at once: a note played in the block after a switch is
// the new kit's sound, for every key and kit. Each instrument is soloed while it plays, so that
// the ringing of the one before stays out of the measurement.
TEST(DemoKits, TheKitMenuSwitchesEveryKeyForTheNextNote)
{
    DemoPlayer player;
    ASSERT_TRUE(player.ok);
    const auto& shapes = sampleShapes();
    const int hit = static_cast<int>(0.3 * DemoPlayer::rate);
    for (int kit : {3, 0, 4, 1, 2})
    {
        player.set("kit", kit);
        for (int i = 0; i < 16; ++i)
        {
            SCOPED_TRACE(std::string(kits[kit]) + " " + stemOf(i));
            player.set("solo" + std::to_string(i + 1), 1);
            player.render(DemoPlayer::rate / 10); // the muted voices fade out
            player.clear();
            player.note(36 + i);
            player.render(hit);
            player.set("solo" + std::to_string(i + 1), 0);
            const std::vector<double> heard = soundShape(player.mono(), DemoPlayer::rate);
            std::vector<double> distances;
            for (int k = 0; k < kitCount; ++k)
                distances.push_back(
                    shapeDistance(heard, shapes[static_cast<size_t>(k)][static_cast<size_t>(i)]));
            EXPECT_EQ(std::min_element(distances.begin(), distances.end()) - distances.begin(), kit)
                << testing::PrintToString(distances);
        }
    }
}

// A switch leaves the voices that sound alone (a crash rings on through it), and the keys
// around the one-shots, where the other kits' sounds lie, stay silent in every kit.
TEST(DemoKits, SwitchingKeepsRingingVoicesAndOnlyTheOneShotKeysSound)
{
    const size_t tenth = DemoPlayer::rate / 10;
    std::vector<float> ringing[2];
    for (int switchKit : {0, 1})
    {
        DemoPlayer player;
        ASSERT_TRUE(player.ok);
        player.note(49);
        player.render(static_cast<int>(tenth));
        if (switchKit != 0)
            player.set("kit", 3);
        player.render(static_cast<int>(3 * tenth));
        ringing[switchKit] = player.mono();
    }
    ASSERT_EQ(ringing[0].size(), ringing[1].size());
    EXPECT_NEAR(levelDb(ringing[1], 2 * tenth, 4 * tenth), levelDb(ringing[0], 2 * tenth, 4 * tenth), 0.1);

    DemoPlayer player;
    ASSERT_TRUE(player.ok);
    for (int kit = 0; kit < kitCount; ++kit)
    {
        player.set("kit", kit);
        player.render(64);
        for (int key : {0, 20, 35, 52, 59, 84, 100, 115, 127})
        {
            player.note(key);
            player.noteOff(key);
        }
        player.render(static_cast<int>(tenth));
    }
    EXPECT_EQ(*std::max_element(player.left.begin(), player.left.end()), 0.0f);
    EXPECT_EQ(*std::min_element(player.right.begin(), player.right.end()), 0.0f);
}
