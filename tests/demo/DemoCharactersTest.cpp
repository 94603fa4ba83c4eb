// The demo's six characters: each colours the kit in its own way, every one of them stays near
// the dry kit's loudness, below full scale and silent after the beat stops, and switching
// kits, characters and amounts while a phrase plays allocates nothing.

#include "demo/DemoPlayer.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace demofiles;

namespace
{
const char* const characters[] = {"Clean", "Warm", "Crunch", "Lo-Fi", "Tape", "Noise"};
constexpr int characterCount = 6;
constexpr int rate = DemoPlayer::rate;
constexpr int groove = 2 * rate;   // one bar of the first phrase at 120 bpm
constexpr int tail = 5 * rate / 2; // then silence: noise and hum fade within it

struct Take
{
    std::vector<float> left, right, mono;
};

// One bar of the first Boom Bap phrase through one character at one amount, then the tail.
Take play(int character, int amount)
{
    DemoPlayer player;
    EXPECT_TRUE(player.ok);
    player.set("character", character);
    player.set("characteramount", amount);
    player.render(rate / 10); // the chain's crossfade settles
    player.clear();
    player.note(60, 100);
    player.render(groove);
    player.noteOff(60);
    player.render(tail);
    return {player.left, player.right, player.mono()};
}

// What a character makes of the groove, as twelve numbers in decibels: the groove's octave
// levels less their mean (its colour), its crest factor (peak over RMS: how hard it is
// squeezed) and the level of its quietest tenth of 10 ms windows over its RMS (what fills the
// gaps between the hits: hiss, crackle, release).
std::vector<double> fingerprint(const Take& t)
{
    std::vector<double> f = octaveLevels(t.mono, rate, 0, groove);
    double mean = 0.0;
    for (double v : f)
        mean += v / static_cast<double>(f.size());
    for (double& v : f)
        v -= mean;
    const double rms = levelDb(t.mono, 0, groove);
    double peak = 0.0;
    for (int i = 0; i < groove; ++i)
        peak = std::max(peak, static_cast<double>(std::fabs(t.mono[static_cast<size_t>(i)])));
    f.push_back(20.0 * std::log10(peak + 1e-12) - rms);
    std::vector<double> windows;
    for (int at = 0; at + rate / 100 <= groove; at += rate / 100)
        windows.push_back(levelDb(t.mono, static_cast<size_t>(at), static_cast<size_t>(at + rate / 100)));
    std::sort(windows.begin(), windows.end());
    f.push_back(std::max(windows[windows.size() / 10] - rms, -60.0));
    return f;
}

// Every take, [character][amount index], made once for the tests of this file.
constexpr int amounts[] = {0, 50, 100};
const std::vector<std::vector<Take>>& takes()
{
    static const auto all = []
    {
        std::vector<std::vector<Take>> t(characterCount);
        for (int c = 0; c < characterCount; ++c)
            for (int amount : amounts)
                t[static_cast<size_t>(c)].push_back(play(c, amount));
        return t;
    }();
    return all;
}
} // namespace

// At half and at full amount every two characters sound apart, and at full amount each one
// sounds apart from the dry kit: their fingerprints differ by more than apartDb on average.
TEST(DemoCharacters, EveryCharacterSoundsDifferent)
{
    constexpr double apartDb = 1.0;
    const auto& all = takes();
    const std::vector<double> dry = fingerprint(all[0][0]);
    for (int c = 0; c < characterCount; ++c)
        EXPECT_GT(shapeDistance(fingerprint(all[c][2]), dry), apartDb) << characters[c] << " at 100 %";
    for (int a : {1, 2})
        for (int x = 0; x < characterCount; ++x)
            for (int y = x + 1; y < characterCount; ++y)
                EXPECT_GT(shapeDistance(fingerprint(all[x][a]), fingerprint(all[y][a])), apartDb)
                    << characters[x] << " and " << characters[y] << " at " << amounts[a] << " %";
}

// Whatever the character and amount, the kit stays within loudnessDb of the dry kit (the
// characters' trims hold them near one loudness, so switching does not jump), never reaches
// full scale, holds only finite samples, and falls silent after the beat stops. At 0 % every
// character is close to the dry kit in every octave.
TEST(DemoCharacters, EveryCharacterStaysBounded)
{
    constexpr double loudnessDb = 3.0, dryOctaveDb = 2.0, silentDb = -60.0;
    const auto& all = takes();
    const Take& dry = all[0][0]; // Clean at 0 %: the chain passes the kit as it is
    const double dryLevel = levelDb(dry.mono, 0, groove);
    ASSERT_GT(dryLevel, -40.0);
    const std::vector<double> dryOctaves = octaveLevels(dry.mono, rate, 0, groove);
    for (int c = 0; c < characterCount; ++c)
        for (size_t a = 0; a < std::size(amounts); ++a)
        {
            SCOPED_TRACE(std::string(characters[c]) + " at " + std::to_string(amounts[a]) + " %");
            const Take& t = all[static_cast<size_t>(c)][a];
            float peak = 0.0f;
            bool finite = true;
            for (size_t i = 0; i < t.left.size(); ++i)
            {
                finite = finite && std::isfinite(t.left[i]) && std::isfinite(t.right[i]);
                peak = std::max({peak, std::fabs(t.left[i]), std::fabs(t.right[i])});
            }
            EXPECT_TRUE(finite);
            EXPECT_LT(peak, 1.0f);
            EXPECT_NEAR(levelDb(t.mono, 0, groove), dryLevel, loudnessDb);
            const size_t end = t.mono.size();
            EXPECT_LT(levelDb(t.left, end - rate / 4, end), silentDb);
            EXPECT_LT(levelDb(t.right, end - rate / 4, end), silentDb);
            if (amounts[a] == 0)
            {
                const std::vector<double> octaves = octaveLevels(t.mono, rate, 0, groove);
                for (size_t b = 0; b < octaves.size(); ++b)
                    EXPECT_NEAR(octaves[b], dryOctaves[b], dryOctaveDb) << "octave " << b;
            }
        }
}

// A host playing the demo as a musician would: a phrase runs while the kit, the character and
// its amount change every half beat; the audio thread allocates nothing through it all.
TEST(DemoCharacters, SwitchingWhilePlayingAllocatesNothing)
{
    DemoPlayer player;
    ASSERT_TRUE(player.ok);
    player.pub.setOfflineRenderingMode(false); // streams load on their own thread, as in a host
    player.note(60, 100);
    player.render(rate / 2);
    player.left.reserve(rate);
    player.right.reserve(rate);
    int allocationsSeen = 0;
    int locksSeen = 0;
    float loudest = 0.0f;
    for (int step = 0; step < 24; ++step)
    {
        player.set("kit", step % 5);
        player.set("character", (step * 5) % characterCount);
        player.set("characteramount", (step * 37) % 101);
        player.clear();
        {
            AllocationScope scope;
            player.render(rate / 4);
            allocationsSeen += scope.count();
            locksSeen += scope.locks();
        }
        for (float x : player.left)
            loudest = std::max(loudest, std::fabs(x));
    }
    EXPECT_EQ(allocationsSeen, 0);
    EXPECT_EQ(locksSeen, 0) << "mutex locks taken while rendering";
    EXPECT_GT(loudest, 0.01f);
}
