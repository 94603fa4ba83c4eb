#include "filters/ElementHarness.h"

#include "filters/FilterWavetableOsc.h"
#include "filters/Wavetable.h"
#include "scripting/UIControl.h"
#include "state/InstrumentText.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

int32_t pack(int a, int b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                                static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16);
}

std::string wavesRow(const std::vector<int32_t>& words)
{
    std::ostringstream t;
    t << "\"Waves\": [ ";
    for (size_t i = 0; i < words.size(); ++i)
        t << (i ? ", " : "") << words[i];
    t << " ]";
    return t.str();
}

// One wave of 32 harmonics holding only harmonic `k` at about 0.6 of full scale.
std::vector<int32_t> singleHarmonic(int k)
{
    std::vector<int32_t> w(2 + 32, 0);
    w[0] = 32;
    w[1] = 1;
    w[static_cast<size_t>(2 + k - 1)] = pack(20000, 0);
    return w;
}

ToneSetup withWavetable(const std::string& wavetableRows = "", float renderRate = 48000.0f)
{
    ToneSetup tone;
    tone.silent = true;
    tone.renderRate = renderRate;
    tone.sampleRate = renderRate;
    tone.instrumentRows = R"("Wavetables": [ { "Module": "Wavetable", "Name": "Table")" +
                          (wavetableRows.empty() ? std::string() : ", " + wavetableRows) + " } ]";
    return tone;
}

// "Tune" of a wavetable oscillator that plays hz at key 60.
double tuneFor(double hz)
{
    return (std::log2(hz / 261.6256) + 3.0) / 6.0;
}

std::string oscillator(double tune, const std::string& more = "")
{
    std::ostringstream t;
    t.precision(10);
    t << R"({ "Module": "FilterWavetableOsc", "Wavetable": 0, "Tune": )" << tune
      << (more.empty() ? "" : ", " + more) << " }";
    return t.str();
}

Wavetable* wavetableOf(ElementHarness& h, int index = 0)
{
    return dynamic_cast<Wavetable*>(h.instrument->getWavetables()[index]);
}

double harmonicRatio(const std::vector<float>& x, double hz, int k)
{
    const size_t begin = x.size() / 2, end = x.size();
    return Measure::toneAmplitude(x, begin, end, k * hz, rate) /
           Measure::toneAmplitude(x, begin, end, hz, rate);
}
} // namespace

// An empty "Waves" row builds the default four waves: saw, square, triangle, sine. "Wave" 0 plays
// the saw (every harmonic at 1/k), 0.5 the triangle (odd harmonics at 1/k²) and shows Index 3.
TEST(Wavetable, DefaultContentHoldsSawSquareTriangleSine)
{
    ElementHarness h(withWavetable());
    const double hz = 500.0;
    ASSERT_TRUE(h.load(oscillator(tuneFor(hz))));
    Wavetable* table = wavetableOf(h);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->wordCount(), 130);
    ASSERT_NE(table->currentWaves(), nullptr);
    EXPECT_EQ(table->currentWaves()->size, 64);
    EXPECT_EQ(table->currentWaves()->count, 4);

    h.note(60);
    h.renderSeconds(0.3);
    EXPECT_NEAR(Measure::frequency(h.left(), 4800, h.frames(), rate), hz, 0.05);
    EXPECT_NEAR(harmonicRatio(h.left(), hz, 2), 0.5, 0.02) << "saw";
    EXPECT_NEAR(harmonicRatio(h.left(), hz, 3), 1.0 / 3.0, 0.02) << "saw";

    ElementHarness t(withWavetable());
    ASSERT_TRUE(t.load(oscillator(tuneFor(hz), R"("Wave": 0.5)")));
    EXPECT_EQ(t.element(0)->getInt(FilterWavetableOsc::RowIndex), 3);
    t.note(60);
    t.renderSeconds(0.3);
    EXPECT_LT(harmonicRatio(t.left(), hz, 2), 0.002) << "triangle";
    EXPECT_NEAR(harmonicRatio(t.left(), hz, 3), 1.0 / 9.0, 0.01) << "triangle";
    EXPECT_EQ(t.element(0)->getInt(FilterWavetableOsc::RowIndex), 3);
}

// With "Smooth" Off a "Wave" between two waves plays the lower one; On crossfades them. Halfway
// from the saw to the square the second harmonic is the saw's half of 5228 over the mean of both
// fundamentals (10457 and 20865).
TEST(Wavetable, SmoothCrossfadesNeighbouringWaves)
{
    const double hz = 500.0;
    const struct
    {
        const char* smooth;
        double secondHarmonic;
    } cases[] = {{"Off", 0.5}, {"On", 2614.0 / 15661.0}};
    for (const auto& c : cases)
    {
        ElementHarness h(withWavetable());
        ASSERT_TRUE(
            h.load(oscillator(tuneFor(hz), std::string(R"("Wave": 0.125, "Smooth": ")") + c.smooth + "\"")));
        h.note(60);
        h.renderSeconds(0.3);
        EXPECT_NEAR(harmonicRatio(h.left(), hz, 2), c.secondHarmonic, 0.01) << c.smooth;
    }
}

// An attached meter shows the wave position heard, (crossfade + wave) / (waves - 1): of the four
// default waves the first shows 0, the third 2/3, and "Wave" at its end the last, 1. Between two
// waves it moves in steps, or smoothly with "Smooth". A table of one wave shows 0. With no voice
// left the meter rests at 0.
TEST(Wavetable, MeterShowsTheWavePositionHeard)
{
    const struct
    {
        const char* rows;
        std::string wavetableRows;
        double shown;
    } cases[] = {
        {R"("Wave": 0.0)", "", 0.0},
        {R"("Wave": 0.125)", "", 0.0},
        {R"("Wave": 0.125, "Smooth": "On")", "", 0.5 / 3.0},
        {R"("Wave": 0.5)", "", 2.0 / 3.0},
        {R"("Wave": 1.0)", "", 1.0},
        {R"("Wave": 0.7, "Smooth": "On")", wavesRow(singleHarmonic(1)), 0.0},
    };
    for (const auto& c : cases)
    {
        ElementHarness h(withWavetable(c.wavetableRows));
        ASSERT_TRUE(h.load(oscillator(tuneFor(500.0), c.rows))) << c.rows;
        UIControl meter(nullptr, 0, nullptr);
        meter.kind = UIControl::LevelMeter;
        meter.setMeterValueCount(1);
        meter.setMeterModule(h.element(0));
        int count = 0;
        double* shown = meter.levelValues(count);
        ASSERT_EQ(count, 1);
        shown[0] = -1.0;
        ScriptEvent* note = h.note(60);
        h.render(4);
        EXPECT_NEAR(shown[0], c.shown, 1e-6) << c.rows;

        h.release(note);
        for (int b = 0; b < 400 && h.activeVoices() > 0; ++b)
            h.render(1);
        ASSERT_EQ(h.activeVoices(), 0) << c.rows;
        EXPECT_EQ(shown[0], 0.0) << c.rows;
    }
}

// The table level is chosen so that a table is never read faster than 64000 samples per second:
// a wave holding only its 20th harmonic plays it up to a 1000 Hz fundamental (20 kHz from the
// 64-sample table) and not above (the 32-sample table holds 16 harmonics), at any sample rate.
TEST(Wavetable, NeverPlaysPartialsAbove32kHzOfTableRate)
{
    const struct
    {
        float rate;
        double hz;
        bool plays;
    } cases[] = {{48000.0f, 900.0, true},   {48000.0f, 990.0, true},  {48000.0f, 1010.0, false},
                 {48000.0f, 1100.0, false}, {96000.0f, 990.0, true},  {96000.0f, 1010.0, false},
                 {44100.0f, 990.0, true},   {44100.0f, 1010.0, false}};
    for (const auto& c : cases)
    {
        ElementHarness h(withWavetable(wavesRow(singleHarmonic(20)), c.rate));
        ASSERT_TRUE(h.load(oscillator(tuneFor(c.hz), R"("Mix": 1.0)")));
        h.note(60);
        h.renderSeconds(0.2);
        const size_t begin = h.frames() / 2;
        const double partial = Measure::toneAmplitude(h.left(), begin, h.frames(), 20.0 * c.hz, c.rate);
        if (c.plays)
            EXPECT_GT(partial, 0.1) << c.rate << " Hz rate, " << c.hz << " Hz";
        else
            EXPECT_LT(Measure::peak(h.left(), begin, h.frames()), 1e-6f)
                << c.rate << " Hz rate, " << c.hz << " Hz";
    }
}

// A change of wave waits for the end of the table cycle: the output stays exactly that of the
// unchanged wave until the saw's reset, and differs from there on.
TEST(Wavetable, PicksUpANewWaveAtTheCycleEnd)
{
    const double hz = 40.0; // a cycle of 1200 samples spans many blocks
    auto run = [&](bool change)
    {
        ElementHarness h(withWavetable());
        EXPECT_TRUE(h.load(oscillator(tuneFor(hz))));
        h.note(60);
        h.render(30);
        if (change)
            h.element(0)->setDouble(FilterWavetableOsc::RowWave, 1.0);
        h.render(60);
        return h.left();
    };
    const std::vector<float> plain = run(false), changed = run(true);
    const size_t changeAt = 30 * 64;
    size_t firstDifference = 0;
    for (size_t i = 0; i < plain.size() && firstDifference == 0; ++i)
        if (plain[i] != changed[i])
            firstDifference = i;
    ASSERT_GT(firstDifference, changeAt);
    // The saw's reset: its largest fall after the change.
    size_t reset = changeAt;
    float fall = 0.0f;
    for (size_t i = changeAt + 1; i < changeAt + 1300; ++i)
        if (plain[i - 1] - plain[i] > fall)
        {
            fall = plain[i - 1] - plain[i];
            reset = i;
        }
    EXPECT_LE(std::labs(static_cast<long>(firstDifference) - static_cast<long>(reset)), 3)
        << "first difference " << firstDifference << ", reset " << reset;
}

// A rebuild publishes a new set and marks the old one stale; a playing voice moves to the new set
// at its next block, and the set before the old one is freed by the rebuild after.
TEST(Wavetable, RebuildsSwapInWhileVoicesPlay)
{
    ElementHarness h(withWavetable());
    const double hz = 500.0;
    ASSERT_TRUE(h.load(oscillator(tuneFor(hz))));
    Wavetable* table = wavetableOf(h);
    Wavetable::Waves* first = table->currentWaves();
    h.note(60);
    h.render(10);
    EXPECT_EQ(table->pickUps.load(), 1);

    // Turn every wave into the sine and rebuild, as the loading thread would.
    for (int w = 0; w < 3; ++w)
        table->presetSpectra(w, 1, Wavetable::PresetSine);
    ASSERT_TRUE(table->update(-1));
    Wavetable::Waves* second = table->currentWaves();
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->stale.load());
    EXPECT_EQ(second->previous, first);
    h.render(40);
    EXPECT_EQ(table->pickUps.load(), 2);
    EXPECT_LT(harmonicRatio(h.left(), hz, 2), 0.002) << "the voice plays the rebuilt sine";

    ASSERT_TRUE(table->update(-1));
    EXPECT_EQ(table->currentWaves()->previous, second);
    h.render(10);
    EXPECT_EQ(table->pickUps.load(), 3);
}

// "Waves" data that describe no wavetable are refused with one log line: the table is not built
// and the oscillators that name it stay silent. The harmonic count must be a power of two (80 has
// no two adjacent bits set and is none), at most 4096; there must be at least one wave and the
// array must hold them all.
TEST(Wavetable, RefusesDataThatDescribeNoWavetable)
{
    auto words = [](int n, int m, int length)
    {
        std::vector<int32_t> w(static_cast<size_t>(std::max(length, 2)), pack(1000, 0));
        w[0] = n;
        w[1] = m;
        return w;
    };
    const struct
    {
        const char* what;
        std::vector<int32_t> waves;
    } cases[] = {
        {"harmonics not a power of two", words(80, 1, 82)},
        {"harmonics 48", words(48, 2, 98)},
        {"no harmonics", words(0, 1, 2)},
        {"negative harmonics", words(-32, 1, 34)},
        {"too many harmonics", words(8192, 1, 8194)},
        {"no waves", words(32, 0, 34)},
        {"negative waves", words(32, -3, 34)},
        {"a wave count beyond any bound", std::vector<int32_t>{32, 1 << 30, 1, 2, 3}},
        {"the largest wave count", std::vector<int32_t>{32, 2147483647, 1, 2, 3}},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        ElementHarness h(withWavetable(wavesRow(c.waves)));
        ASSERT_TRUE(
            h.load(oscillator(0.5, R"("Mix": 1.0)") + R"(, { "Module": "FilterFMOsc", "Wavetable": 0 })"))
            << c.what;
        Wavetable* table = wavetableOf(h);
        EXPECT_EQ(table->currentWaves(), nullptr) << c.what;
        EXPECT_LE(table->wordCount(), 8194) << c.what;
        const std::string text = log.text();
        EXPECT_NE(text.find("Wavetable \"Table\" refused"), std::string::npos) << c.what;
        EXPECT_EQ(text.find("refused"), text.rfind("refused")) << c.what << ": one line";
        // "Wave" finds no waves to show.
        h.element(0)->setDouble(FilterWavetableOsc::RowWave, 0.99);
        EXPECT_EQ(h.element(0)->getInt(FilterWavetableOsc::RowIndex), 0) << c.what;
        // The wavetable oscillator is silent; the FM oscillator falls back on its polynomial
        // sines, so the voice sounds at its pitch.
        h.note(60);
        h.renderSeconds(0.2);
        EXPECT_NEAR(Measure::frequency(h.left(), 2400, h.frames(), rate), 261.63, 0.05) << c.what;
    }
}

// The wave count sizes the array for the whole data, but never beyond the bound, and a word past
// the bound is ignored: no content can make the module allocate without limit.
TEST(Wavetable, WordsGrowTheArrayWithinTheBound)
{
    Wavetable table(nullptr);
    table.setInt(Wavetable::RowWaves, 32, 0);
    table.setInt(Wavetable::RowWaves, 4, 1);
    EXPECT_EQ(table.wordCount(), 130);
    EXPECT_EQ(table.words()[129], 0);
    table.setInt(Wavetable::RowWaves, 1 << 30, 1);
    EXPECT_EQ(table.wordCount(), 130);
    table.setInt(Wavetable::RowWaves, 7, Wavetable::maxWords);
    table.setInt(Wavetable::RowWaves, 7, -1);
    EXPECT_EQ(table.wordCount(), 130);
    table.setInt(Wavetable::RowWaves, 9, 200);
    EXPECT_EQ(table.wordCount(), 201);
    EXPECT_EQ(table.words()[150], 0);
    EXPECT_EQ(table.words()[200], 9);

    // A harmonic count raised after the wave count leaves the array shorter than its waves.
    LogCapture log;
    table.setInt(Wavetable::RowWaves, 4, 1);
    table.setInt(Wavetable::RowWaves, 64, 0);
    EXPECT_FALSE(table.update(-1));
    EXPECT_EQ(table.currentWaves(), nullptr);
    EXPECT_NE(log.text().find("shorter than its waves"), std::string::npos);
    table.setInt(Wavetable::RowWaves, 32, 0);
    EXPECT_TRUE(table.update(-1));
}

// Each oscillator that names a wavetable checks the index on both sides: one beyond the list,
// or a negative one set by path or script, plays nothing (wavetable oscillator) or the
// polynomial sines (FM oscillator) without reading outside the list.
TEST(Wavetable, IndexesOutsideTheListAreRefused)
{
    for (int index : {-1, -7, 1, 999})
    {
        ElementHarness h(withWavetable());
        ASSERT_TRUE(h.load(oscillator(0.5, R"("Mix": 1.0)")));
        h.element(0)->setInt(FilterWavetableOsc::RowWavetable, index);
        h.note(60);
        h.renderSeconds(0.1);
        EXPECT_EQ(Measure::peak(h.left(), 0, h.frames()), 0.0f) << index;
    }
}

// The FM oscillator's operators read the largest tables of a wavetable: with the saw as the
// carrier's wave the output carries the saw's harmonics; without a wavetable it is a sine.
TEST(Wavetable, FMOperatorsReadTheLargestTables)
{
    const double hz = 261.63;
    for (int index : {0, -1})
    {
        ElementHarness h(withWavetable());
        ASSERT_TRUE(h.load(R"({ "Module": "FilterFMOsc", "Wavetable": )" + std::to_string(index) +
                           R"(, "Op1 Wave": 1 })"));
        h.note(60);
        h.renderSeconds(0.3);
        EXPECT_NEAR(Measure::frequency(h.left(), 4800, h.frames(), rate), hz, 0.05);
        if (index == 0)
            EXPECT_NEAR(harmonicRatio(h.left(), hz, 2), 0.5, 0.03);
        else
            EXPECT_LT(harmonicRatio(h.left(), hz, 2), 0.01);
    }
}

// The spectrum editing operations edit the words: magnitude and phase of a harmonic, DC and
// Nyquist as signed values, waves inserted and deleted, the harmonic count changed (powers of two
// from 32 only), and spectra imported from one cycle of a sample.
TEST(Wavetable, SpectrumEditing)
{
    Wavetable table(nullptr);
    ASSERT_TRUE(table.update(-1)); // the default four waves of 32 harmonics
    int n = 0;
    EXPECT_EQ(table.getNumSpectra(n), 4);
    EXPECT_EQ(n, 32);

    table.setMagPhase(1, 3, 0.5f, 0.25f);
    table.setMagPhase(1, 0, 0.2f, 0.5f);
    table.setMagPhase(1, 32, 2.0f, 0.0f);
    std::vector<float> magnitude(33), phase(33);
    table.getMagPhase(magnitude.data(), phase.data(), 1);
    EXPECT_NEAR(magnitude[3], 0.5f, 1e-4f);
    EXPECT_NEAR(phase[3], 0.25f, 1e-4f);
    EXPECT_NEAR(magnitude[0], 0.2f, 1e-4f);
    EXPECT_EQ(phase[0], 0.5f) << "a negative DC";
    EXPECT_EQ(magnitude[32], 1.0f) << "held at full scale";
    EXPECT_NEAR(magnitude[1], 20865.0f / 32767.0f, 1e-4f) << "the square's fundamental";

    table.insertSpectra(1, 2);
    EXPECT_EQ(table.getNumSpectra(n), 6);
    EXPECT_EQ(table.wordCount(), 2 + 32 * 6);
    EXPECT_EQ(table.getRawData(1)[0], 0) << "inserted waves are zero";
    table.getMagPhase(magnitude.data(), phase.data(), 3);
    EXPECT_NEAR(magnitude[3], 0.5f, 1e-4f) << "the edited wave moved to 3";

    table.resizeSpectra(48);
    table.resizeSpectra(16);
    EXPECT_EQ(table.getNumSpectra(n), 6);
    EXPECT_EQ(n, 32) << "only powers of two from 32";
    table.resizeSpectra(64);
    EXPECT_EQ(table.getNumSpectra(n), 6);
    EXPECT_EQ(n, 64);
    std::vector<float> wide(65), widePhase(65);
    table.getMagPhase(wide.data(), widePhase.data(), 3);
    EXPECT_NEAR(wide[3], 0.5f, 1e-4f);
    EXPECT_NEAR(wide[0], 0.2f, 1e-4f) << "the DC moves to the new last word";
    EXPECT_NEAR(wide[32], 1.0f, 1e-4f) << "the old top harmonic keeps its a value";
    ASSERT_TRUE(table.update(-1));
    EXPECT_EQ(table.currentWaves()->size, 128);

    table.deleteSpectra(0, 6);
    EXPECT_EQ(table.getNumSpectra(n), 1);
    EXPECT_EQ(table.wordCount(), 2 + 64);

    // One cycle of 128 samples holding harmonic 5 at half scale, as a sine.
    std::vector<float> cycle(128);
    for (size_t i = 0; i < cycle.size(); ++i)
        cycle[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 5.0 * static_cast<double>(i) / 128.0));
    table.importSpectra(cycle.data(), static_cast<int>(cycle.size()), false);
    table.getMagPhase(wide.data(), widePhase.data(), 0);
    EXPECT_NEAR(wide[5], 0.5f, 1e-3f);
    EXPECT_LT(wide[4] + wide[6], 1e-3f);
    table.importSpectra(cycle.data(), 100, false); // shorter than a frame: nothing changes
    table.getMagPhase(wide.data(), widePhase.data(), 0);
    EXPECT_NEAR(wide[5], 0.5f, 1e-3f);
}
