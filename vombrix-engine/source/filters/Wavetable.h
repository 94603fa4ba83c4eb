#pragma once

#include "state/Module.h"

#include <atomic>
#include <cstdint>
#include <memory>

// A set of single-cycle waves held as harmonic spectra in 16-bit fixed point (its "Waves" row)
// and built into playable tables: for every wave one table per octave band, from 2N samples for
// N harmonics down to 2, each band-limited to its own Nyquist frequency. Wavetables are members of
// the instrument's "Wavetables" list; the wavetable and FM oscillators find them by index there.
//
// "Waves" words: N (harmonics per wave), M (waves), then N words per wave. Harmonic word k
// (1 .. N - 1) packs a = r·cos(2πψ)·32767 in its low half and b = r·sin(2πψ)·32767 in its high
// half; a wave's last word holds harmonic N (low half) and the DC value (high half).
//
// Tables are built on the loading thread and published whole: a rebuild makes a new set, marks
// the one voices may still be reading as stale and keeps it until the rebuild after, so a voice
// notices the mark at its next block and moves to the new set without ever waiting.
class Wavetable : public Module
{
public:
    enum Row
    {
        RowName = 1,
        RowWaves = 2,
    };
    enum Preset
    {
        PresetZero = 0,
        PresetZeroPhase = 1,
        PresetSaw = 2,
        PresetSquare = 3,
        PresetTriangle = 4,
        PresetSine = 5,
        PresetReverse = 6,
        PresetCrossfade = 7,
        PresetMorph = 8,
    };

    // Bounds of what a "Waves" row may describe, so that no content can ask for tables without
    // limit: 4096 harmonics per wave (8192-sample tables) and 2^20 harmonic words in all.
    static constexpr int32_t maxHarmonics = 4096;
    static constexpr int32_t maxSpectrumWords = 1 << 20;
    static constexpr int32_t maxWords = 2 + maxSpectrumWords;

    // One built table set. For each level size S (2N, N, ..., 4, 2) the M tables of S floats lie
    // one after another from S·M floats into the data, so wave w's table of size S starts at
    // S·(M + w); the first 2M floats are zero, so a size-1 lookup reads silence.
    struct Waves
    {
        int32_t size = 0;     // table length of the largest level: 2N
        int32_t count = 0;    // waves M
        int32_t capacity = 0; // floats: 4·N·M
        int32_t alignmentOffset = 0;
        std::atomic<bool> stale{false};
        float* data = nullptr; // 64-byte aligned
        Waves* previous = nullptr;
        std::unique_ptr<float[]> storage;

        const float* table(int tableSize, int wave) const noexcept
        {
            return data + static_cast<int64_t>(tableSize) * (count + wave);
        }
    };

    explicit Wavetable(Module* parent);
    ~Wavetable() override;

    // "Waves" words grow the array as they arrive: word 1 (the wave count) sizes it for the whole
    // data, a word past the end extends it with zeros. Growth stops at maxWords.
    void setParameter(int row, ParamValue& value) override;

    // Builds the tables (of every wave; a fresh set always holds all of them) and publishes them
    // as the current set. An empty "Waves" row gets the default content first. Data that do not
    // describe a wavetable are refused with a log line and leave the current set as it was.
    // Loading thread only.
    bool update(int wave = -1);

    // The set voices take, or null before the first build.
    Waves* currentWaves() const noexcept { return current.load(std::memory_order_acquire); }
    // Counts the voices that took a set (a voice takes one at its first block and again after a
    // rebuild).
    std::atomic<int32_t> pickUps{0};

    // Spectrum editing. They edit the "Waves" array only; update builds the tables afterwards.
    int getNumSpectra(int& harmonics) const noexcept;
    const int32_t* getRawData(int wave) const noexcept;
    void getMagPhase(float* magnitudes, float* phases, int wave) const noexcept;
    void setMagPhase(int wave, int harmonic, float magnitude, float phase) noexcept;
    void insertSpectra(int wave, int count);
    void deleteSpectra(int wave, int count);
    void resizeSpectra(int harmonics);
    void presetSpectra(int wave, int count, Preset preset) noexcept;
    void importSpectra(const float* samples, int count, bool windowed);

    int32_t wordCount() const noexcept { return values[RowWaves].count; }
    const int32_t* words() const noexcept { return data.get(); }
    const char* getName() const noexcept { return name; }

private:
    // N and M when the words describe a wavetable; otherwise false with the reason.
    bool validShape(int32_t& harmonics, int32_t& waves, const char*& reason) const noexcept;
    void writeDefaultContent();
    // Replaces the word array by one of `length` words (keeping what fits, zeros after).
    void resizeWords(int32_t length);
    void writeWave(int wave, int harmonics, const int32_t* source);
    void freeSets() noexcept;

    const char* name = nullptr;
    std::unique_ptr<int32_t[]> data;
    int32_t capacity = 0;
    std::atomic<Waves*> current{nullptr};
};
