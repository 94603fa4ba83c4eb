/*
 * Keeps a wavetable as packed 16-bit harmonic pairs and turns them into the sample tables that
 * voices read. The words begin with the harmonic count N and the wave count M, then hold N words
 * per wave. Parameter loading and the spectrum editing methods change only these words, and the
 * tables follow when update next runs. It checks the shape, builds one table per wave and octave
 * with inverse FFTs, and publishes the set through an atomic pointer, with the replaced set linked
 * behind it. Whoever reallocates the words must also renew the pointer and count in
 * values[RowWaves].
 */
#include "filters/Wavetable.h"

#include "audio/ElementHooks.h"
#include "audio/FFT.h"
#include "state/Log.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// clang-format off
const Param wavetableRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "Wavetable", nullptr},
    {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, nullptr, nullptr},
    {"Waves", nullptr, -1, 0, 1, Param::Structural, 0, Param::Int, 19, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<Wavetable> reg("Wavetable");

// The instrument builds a wavetable's tables when the wavetable joins its list.
struct HookInstaller
{
    HookInstaller()
    {
        // Installed during static initialisation. The cast lets the hook accept modules of other
        // types without touching them, and update ignores its argument, so -1 selects nothing.
        ElementHooks::wavetableInserted = [](Module* m)
        {
            if (auto* w = dynamic_cast<Wavetable*>(m))
                w->update(-1);
        };
    }
} hookInstaller;

constexpr double twoPi = 6.28318530717958647692;

// The two halves of a word are separate signed numbers: 0xFFFF0005 gives 5 here and -1 from
// highHalf. Going through uint32_t keeps the mask and the shift free of sign effects.
int16_t lowHalf(int32_t word)
{
    return static_cast<int16_t>(static_cast<uint32_t>(word) & 0xFFFFu);
}
int16_t highHalf(int32_t word)
{
    return static_cast<int16_t>(static_cast<uint32_t>(word) >> 16);
}
// Puts a in the low half and b in the high half. The uint16_t step stops a negative a from
// spreading its sign bits over b: pack(-1, 5) is 0x0005FFFF. Values outside 16 bits wrap, so
// callers limit them first.
int32_t pack(int a, int b)
{
    const auto lo = static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(a)));
    const auto hi = static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(b)));
    return static_cast<int32_t>(lo | (hi << 16));
}

bool isPowerOfTwo(int32_t n)
{
    // The sign test has to come first: 0 would pass the mask test, and n - 1 would overflow for
    // the lowest int32_t.
    return n > 0 && (n & (n - 1)) == 0;
}

// Rounds v + 0.5 toward minus infinity and keeps the result within ±32767.
int quantise(double v)
{
    // Written as a negated comparison so that NaN also ends here instead of reaching the integer
    // cast.
    if (!(v > -32767.0))
        return -32767;
    if (v > 32767.0)
        return 32767;
    // The offset makes the operand positive, so the truncating cast acts as a floor: -0.6 becomes
    // 32767.9, then 32767, then -1.
    return static_cast<int>(v + 32768.5) - 32768;
}

// Harmonic k of the built-in shapes (1 .. N), b = 0 throughout.
int presetHarmonic(Wavetable::Preset preset, int k)
{
    switch (preset)
    {
    case Wavetable::PresetSaw:
        // Integer division truncates, so the amplitudes fall in whole steps: 10457, 5228, 3485 for
        // k = 1, 2, 3.
        return 10457 / k;
    case Wavetable::PresetSquare:
        return (k & 1) != 0 ? 20865 / k : 0;
    case Wavetable::PresetTriangle:
        if ((k & 1) == 0)
            return 0;
        // Odd harmonics alternate in sign and fall with the square of k: 13317, -1479, 532 for k =
        // 1, 3, 5. From k = 117 on the quotient is 0, so longer waves gain no further triangle
        // harmonics.
        return ((k / 2) & 1) == 0 ? 13317 / (k * k) : -(13317 / (k * k));
    case Wavetable::PresetSine:
        return k == 1 ? 13317 : 0;
    default:
        return 0;
    }
}
} // namespace

Wavetable::Wavetable(Module* parent) : Module(parent)
{
    // The null entry stands for the Waves row, whose array is owned by data and whose pointer and
    // count are kept by hand in values.
    void* const storage[] = {&typeName, &name, nullptr};
    initParams(wavetableRows, storage, false);
    values[RowWaves].data = nullptr;
    values[RowWaves].count = 0;
}

Wavetable::~Wavetable()
{
    // The row is cleared as well because data is released before the base class destructor runs,
    // which would otherwise find a dangling pointer in values.
    freeSets();
    values[RowWaves].data = nullptr;
    values[RowWaves].count = 0;
}

void Wavetable::freeSets() noexcept
{
    // Takes the newest set out of current and follows the previous links, so the replaced set goes
    // too. No voice may still be reading either of them.
    Waves* set = current.exchange(nullptr, std::memory_order_acq_rel);
    while (set != nullptr)
    {
        Waves* previous = set->previous;
        delete set;
        set = previous;
    }
}

void Wavetable::resizeWords(int32_t length)
{
    // At least two words are allocated even for length 0, so the two header words always have
    // room. Words past the kept ones are zero, since make_unique clears the array.
    length = std::clamp(length, 0, maxWords);
    auto grown = std::make_unique<int32_t[]>(static_cast<size_t>(std::max(length, 2)));
    const int32_t keep = std::min(length, wordCount());
    if (keep > 0)
        std::memcpy(grown.get(), data.get(), sizeof(int32_t) * static_cast<size_t>(keep));
    data = std::move(grown);
    capacity = std::max(length, 2);
    values[RowWaves].data = data.get();
    values[RowWaves].count = length;
}

void Wavetable::setParameter(int row, ParamValue& value)
{
    if (row != RowWaves)
    {
        Module::setParameter(row, value);
        return;
    }
    if (value.data == nullptr)
        return;
    // For this row a ParamValue carries one word: count is its index in the array and data points
    // to the word itself. Indices outside the bound are dropped without a message.
    const int32_t index = value.count;
    const int32_t word = *static_cast<const int32_t*>(value.data);
    if (index < 0 || index >= maxWords)
        return;
    // Held in 64 bits because the product of a loaded harmonic count and wave count can exceed 32
    // bits. With data[0] = 32 and a wave count of 4, wanted is 130; a negative count gives a small
    // value that the max below discards.
    int64_t length = wordCount();
    if (index == 1)
    {
        // The wave count sizes the array for the whole data; a count that would need more than
        // the bound leaves it as it is (update then refuses the data).
        const int64_t wanted = static_cast<int64_t>(word) * (length > 0 ? data[0] : 0) + 2;
        if (wanted <= maxWords)
            length = std::max(length, wanted);
    }
    length = std::max<int64_t>(length, index + 1);
    // Reallocates only past the capacity. When the words arrive in index order, the wave count has
    // already made room for the rest, so they are stored without further copies.
    if (length > capacity)
    {
        const int32_t used = wordCount();
        auto grown = std::make_unique<int32_t[]>(static_cast<size_t>(std::max<int64_t>(length, 2)));
        if (used > 0)
            std::memcpy(grown.get(), data.get(), sizeof(int32_t) * static_cast<size_t>(used));
        data = std::move(grown);
        capacity = static_cast<int32_t>(std::max<int64_t>(length, 2));
    }
    else if (length > wordCount())
        std::fill(data.get() + wordCount(), data.get() + length, 0);
    // Both fields are renewed before the word is stored, as the array may have moved and the
    // length may have grown.
    values[RowWaves].data = data.get();
    values[RowWaves].count = static_cast<int32_t>(length);
    data[static_cast<size_t>(index)] = word;
}

bool Wavetable::validShape(int32_t& harmonics, int32_t& waves, const char*& reason) const noexcept
{
    // Missing header words read as 0, so an empty array is refused by the first test. Both outputs
    // are set even when the result is false.
    const int32_t length = wordCount();
    harmonics = length > 0 ? data[0] : 0;
    waves = length > 1 ? data[1] : 0;
    if (!isPowerOfTwo(harmonics) || harmonics > maxHarmonics)
    {
        reason = "its harmonic count is not a power of two from 1 to 4096";
        return false;
    }
    if (waves < 1)
    {
        reason = "it holds no waves";
        return false;
    }
    // Tested in 64 bits before the next check, which multiplies the same two numbers in 32 bits
    // and relies on this bound.
    if (static_cast<int64_t>(harmonics) * waves > maxSpectrumWords)
    {
        reason = "it holds more harmonics than a wavetable may";
        return false;
    }
    if (length < 2 + harmonics * waves)
    {
        reason = "its data are shorter than its waves";
        return false;
    }
    return true;
}

void Wavetable::writeDefaultContent()
{
    // Makes 2 + 32·4 = 130 words. Harmonic k of wave w lies at 2 + w·32 + k - 1, so the third
    // harmonic of the square (w = 1) is word 36.
    constexpr int n = 32, m = 4;
    resizeWords(2 + n * m);
    data[0] = n;
    data[1] = m;
    const Preset shapes[m] = {PresetSaw, PresetSquare, PresetTriangle, PresetSine};
    for (int w = 0; w < m; ++w)
        for (int k = 1; k <= n; ++k)
            data[static_cast<size_t>(2 + w * n + k - 1)] = pack(presetHarmonic(shapes[w], k), 0);
}

// Rebuilds the tables from the words; an empty wavetable first receives the default waves. On
// refusal it logs the reason and returns false before touching current, so a set published earlier
// stays in use.
bool Wavetable::update(int)
{
    if (wordCount() == 0)
        writeDefaultContent();
    int32_t n = 0, m = 0;
    const char* reason = nullptr;
    if (!validShape(n, m, reason))
    {
        const std::string line =
            std::string("Wavetable \"") + (name != nullptr ? name : "") + "\" refused: " + reason;
        errorText(line.c_str());
        return false;
    }

    // The levels of 2N, N, ... 2 samples for each of m waves add up to less than 4·N·m floats,
    // which is the capacity.
    auto set = std::make_unique<Waves>();
    set->size = 2 * n;
    set->count = m;
    set->capacity = 4 * n * m;
    // 64 spare floats leave room to align the data to 64 bytes.
    set->storage = std::make_unique<float[]>(static_cast<size_t>(set->capacity) + 64);
    // Rounds the address up to the next multiple of 64 bytes. The offset is kept in floats and is
    // at most 15, well inside the spare room.
    const auto address = reinterpret_cast<uintptr_t>(set->storage.get());
    const uintptr_t aligned = (address + 63) & ~static_cast<uintptr_t>(63);
    set->alignmentOffset = static_cast<int32_t>((aligned - address) / sizeof(float));
    set->data = set->storage.get() + set->alignmentOffset;
    std::fill(set->data, set->data + set->capacity, 0.0f);

    // One transform per level, from 2N samples down to 2, and each level's lift and half-sample
    // rotation of bin k: g_k·e^(i·kπ/S) with g_k = 1 + (1.48·k/S)².
    std::vector<std::unique_ptr<FFT>> transforms;
    std::vector<std::vector<float>> lifts;
    for (int s = 2 * n; s >= 2; s /= 2)
    {
        transforms.push_back(std::make_unique<FFT>(s));
        std::vector<float> lift(static_cast<size_t>(s));
        // Bins 0 and S/2 are left out: they share the first pair of the packed spectrum and are
        // handled separately for each level.
        for (int k = 1; k < s / 2; ++k)
        {
            const double g = 1.0 + (1.48 * k / s) * (1.48 * k / s);
            const double angle = k * (twoPi / 2.0) / s;
            lift[static_cast<size_t>(2 * k)] = static_cast<float>(g * std::cos(angle));
            lift[static_cast<size_t>(2 * k + 1)] = static_cast<float>(g * std::sin(angle));
        }
        lifts.push_back(std::move(lift));
    }
    std::vector<float> spectrum(static_cast<size_t>(2 * n));
    std::vector<float> level(static_cast<size_t>(2 * n));
    constexpr float scale = 1.0f / 65536.0f;
    for (int w = 0; w < m; ++w)
    {
        const int32_t* wave = data.get() + 2 + static_cast<int64_t>(w) * n;
        // The last word of a wave is special: its high half is the constant part and its low half
        // is harmonic N, the top bin of the largest level. Both go into the packed first pair.
        const int32_t last = wave[n - 1];
        spectrum[0] = static_cast<float>(highHalf(last)) * scale;
        spectrum[1] = -static_cast<float>(lowHalf(last)) * scale;
        // The high half becomes the real part and the low half, negated, the imaginary part;
        // importSpectra reads its transform back by the same rule.
        for (int k = 1; k < n; ++k)
        {
            spectrum[static_cast<size_t>(2 * k)] = static_cast<float>(highHalf(wave[k - 1])) * scale;
            spectrum[static_cast<size_t>(2 * k + 1)] = -static_cast<float>(lowHalf(wave[k - 1])) * scale;
        }
        size_t t = 0;
        for (int s = 2 * n; s >= 2; s /= 2, ++t)
        {
            // Each level lifts its top harmonics a little and is shifted by half a table sample,
            // which the playback's hold-and-correct resampling takes back.
            const float* lift = lifts[t].data();
            level[0] = spectrum[0];
            // The lift formula at k = S/2 gives 1 + 0.74² = 1.5476, rounded here to 1.55. The
            // half-sample rotation is a quarter turn at this bin, which brings its imaginary part
            // into the real slot; that is why spectrum[1] holds an imaginary part.
            level[1] = spectrum[1] * 1.55f;
            for (int k = 1; k < s / 2; ++k)
            {
                const float c = lift[2 * k], si = lift[2 * k + 1];
                const float re = spectrum[static_cast<size_t>(2 * k)];
                const float im = spectrum[static_cast<size_t>(2 * k + 1)];
                // This is the conjugate of the bin times the lift: (re - i·im)·(c + i·si). The
                // result goes to level, so spectrum stays unrotated for the smaller levels.
                level[static_cast<size_t>(2 * k)] = re * c + im * si;
                level[static_cast<size_t>(2 * k + 1)] = re * si - im * c;
            }
            transforms[t]->realInverseUnscaled(level.data());
            // The level of S samples occupies S·m to 2·S·m, one wave after another, so a level's
            // start follows from S alone. With N = 32 and m = 4, level 64 fills 256 to 511 and
            // level 32 fills 128 to 255; the first 2·m floats stay zero.
            std::memcpy(set->data + static_cast<int64_t>(s) * (m + w), level.data(),
                        sizeof(float) * static_cast<size_t>(s));
            // The next level's Nyquist bin is this level's bin S/4.
            if (s >= 4)
                spectrum[1] = spectrum[static_cast<size_t>(2 * (s / 4) + 1)];
        }
    }

    // Publish: the set voices may hold becomes stale and stays until the next rebuild frees it.
    Waves* old = current.load(std::memory_order_acquire);
    // Frees the set from two rebuilds ago and links the one being replaced, so the chain never
    // holds more than two sets. A voice must therefore let go of a stale set before the second
    // rebuild after it took it.
    if (old != nullptr)
    {
        delete old->previous;
        old->previous = nullptr;
        set->previous = old;
    }
    Waves* published = set.release();
    // Stored before the old set is marked stale, so a reader that sees the mark with acquire order
    // also finds the new set in current.
    current.store(published, std::memory_order_release);
    if (old != nullptr)
        old->stale.store(true, std::memory_order_release);
    return true;
}

// ---- spectrum editing -----------------------------------------------------------------------

int Wavetable::getNumSpectra(int& harmonics) const noexcept
{
    harmonics = wordCount() > 0 ? data[0] : 0;
    return wordCount() > 1 ? data[1] : 0;
}

// Returns the N words of one wave, or null for a bad shape or index. The pointer lasts only until
// the words are next reallocated.
const int32_t* Wavetable::getRawData(int wave) const noexcept
{
    int32_t n = 0, m = 0;
    const char* reason = nullptr;
    if (!validShape(n, m, reason) || wave < 0 || wave >= m)
        return nullptr;
    return data.get() + 2 + static_cast<int64_t>(wave) * n;
}

// Fills N + 1 entries in each array, from the constant part at 0 to harmonic N. Phases are in
// cycles from 0 to 1. The arrays are left untouched when the wave does not exist.
void Wavetable::getMagPhase(float* magnitudes, float* phases, int wave) const noexcept
{
    const int32_t* w = getRawData(wave);
    if (w == nullptr)
        return;
    const int n = data[0];
    // The constant part and harmonic N are single signed numbers without a phase of their own, so
    // a negative sign is reported as half a cycle.
    auto signedEntry = [&](int k, int v)
    {
        magnitudes[k] = static_cast<float>(std::abs(v)) / 32767.0f;
        phases[k] = v < 0 ? 0.5f : 0.0f;
    };
    signedEntry(0, highHalf(w[n - 1]));
    signedEntry(n, lowHalf(w[n - 1]));
    for (int k = 1; k < n; ++k)
    {
        const double a = lowHalf(w[k - 1]), b = highHalf(w[k - 1]);
        magnitudes[k] = static_cast<float>(std::sqrt(a * a + b * b) / 32767.0);
        double phase = std::atan2(b, a) / twoPi;
        if (phase < 0.0)
            phase += 1.0;
        phases[k] = static_cast<float>(phase);
    }
}

void Wavetable::setMagPhase(int wave, int harmonic, float magnitude, float phase) noexcept
{
    if (getRawData(wave) == nullptr)
        return;
    const int n = data[0];
    if (harmonic < 0 || harmonic > n)
        return;
    int32_t* w = data.get() + 2 + static_cast<int64_t>(wave) * n;
    // Limits the magnitude to full scale. The added 0.5 turns the later truncation into rounding
    // for a value along an axis: 0.5 gives 16384.0 and is stored as 16384.
    const double q = magnitude > 1.0f ? 32767.0 : magnitude * 32767.0 + 0.5;
    if (harmonic > 0 && harmonic < n)
    {
        const int a = static_cast<int>(std::cos(twoPi * phase) * q);
        const int b = static_cast<int>(std::sin(twoPi * phase) * q);
        w[harmonic - 1] = pack(a, b);
        return;
    }
    // Only a sign can be kept here, so phases within a quarter cycle of 0 count as positive and
    // the others as negative. The other half of the shared word is preserved below.
    const int v = (phase < 0.25f || phase > 0.75f) ? static_cast<int>(q) : -static_cast<int>(q);
    if (harmonic == 0)
        w[n - 1] = pack(lowHalf(w[n - 1]), v);
    else
        w[n - 1] = pack(v, highHalf(w[n - 1]));
}

void Wavetable::insertSpectra(int wave, int count)
{
    int32_t n = 0, m = 0;
    const char* reason = nullptr;
    if (!validShape(n, m, reason) || count < 1)
        return;
    // Cuts the number of new waves to what the bound still allows, and may reach 0 or less when
    // the table is full.
    count = std::min<int64_t>(count, maxSpectrumWords / n - m);
    if (count < 1)
        return;
    // Position m is allowed and appends. The new waves are silent, because the gap between the two
    // copies keeps the zeros from make_unique.
    wave = std::clamp(wave, 0, m);
    const int64_t before = 2 + static_cast<int64_t>(wave) * n;
    const int64_t moved = static_cast<int64_t>(m - wave) * n;
    const int32_t length = 2 + n * (m + count);
    auto grown = std::make_unique<int32_t[]>(static_cast<size_t>(length));
    std::memcpy(grown.get(), data.get(), sizeof(int32_t) * static_cast<size_t>(before));
    std::memcpy(grown.get() + before + static_cast<int64_t>(count) * n, data.get() + before,
                sizeof(int32_t) * static_cast<size_t>(moved));
    grown[1] = m + count;
    data = std::move(grown);
    capacity = length;
    values[RowWaves].data = data.get();
    values[RowWaves].count = length;
}

void Wavetable::deleteSpectra(int wave, int count)
{
    int32_t n = 0, m = 0;
    const char* reason = nullptr;
    if (!validShape(n, m, reason) || wave < 0 || wave >= m || count < 1)
        return;
    count = std::min(count, m - wave);
    const int32_t left = m - count;
    // A wavetable without waves would fail validShape, so removing the last one leaves a single
    // silent wave of the same size.
    if (left == 0)
    {
        resizeWords(2 + n);
        std::fill(data.get() + 2, data.get() + 2 + n, 0);
        data[1] = 1;
        return;
    }
    int32_t* w = data.get() + 2;
    // The ranges may overlap, hence memmove. With 4 waves, deleting 2 from wave 1 moves wave 3
    // into place 1.
    std::memmove(w + static_cast<int64_t>(wave) * n, w + static_cast<int64_t>(wave + count) * n,
                 sizeof(int32_t) * static_cast<size_t>(m - wave - count) * static_cast<size_t>(n));
    data[1] = left;
    // Only the count shrinks; the array and its capacity stay, with old words behind the end. This
    // is why setParameter clears the words it brings back into use.
    values[RowWaves].count = 2 + n * left;
}

void Wavetable::resizeSpectra(int harmonics)
{
    int32_t n = 0, m = 0;
    const char* reason = nullptr;
    if (!validShape(n, m, reason) || harmonics < 32 || !isPowerOfTwo(harmonics) || harmonics > maxHarmonics ||
        static_cast<int64_t>(harmonics) * m > maxSpectrumWords || harmonics == n)
        return;
    const int32_t length = 2 + harmonics * m;
    auto resized = std::make_unique<int32_t[]>(static_cast<size_t>(length));
    resized[0] = harmonics;
    resized[1] = m;
    // Harmonics below the smaller of the two sizes are copied unchanged. The word at that size
    // needs care, as the last word of a wave shares its high half with the constant part.
    const int kept = std::min(n, harmonics);
    for (int w = 0; w < m; ++w)
    {
        const int32_t* from = data.get() + 2 + static_cast<int64_t>(w) * n;
        int32_t* to = resized.get() + 2 + static_cast<int64_t>(w) * harmonics;
        for (int k = 1; k < kept; ++k)
            to[k - 1] = from[k - 1];
        // Harmonic min(N, n) keeps its a value; the DC moves to the new last word.
        const int top = kept == n ? lowHalf(from[n - 1]) : lowHalf(from[kept - 1]);
        const int dc = highHalf(from[n - 1]);
        if (kept == harmonics)
            to[harmonics - 1] = pack(top, dc);
        else
        {
            // When growing, the old top harmonic becomes an ordinary one with b = 0. From 32 to
            // 64, word 31 holds harmonic 32, word 63 holds only the constant part, and harmonics
            // 33 to 64 are silent.
            to[kept - 1] = pack(top, 0);
            to[harmonics - 1] = pack(0, dc);
        }
    }
    data = std::move(resized);
    capacity = length;
    values[RowWaves].data = data.get();
    values[RowWaves].count = length;
}

// Copies one whole wave. harmonics is also the stride, so it must equal data[0], and wave must be
// within range; nothing is checked here.
void Wavetable::writeWave(int wave, int harmonics, const int32_t* source)
{
    std::memcpy(data.get() + 2 + static_cast<int64_t>(wave) * harmonics, source,
                sizeof(int32_t) * static_cast<size_t>(harmonics));
}

// Overwrites or rearranges up to count waves from wave on, cut at the end of the table. The words
// change in place, so nothing is reallocated.
void Wavetable::presetSpectra(int wave, int count, Preset preset) noexcept
{
    int32_t n = 0, m = 0;
    const char* reason = nullptr;
    if (!validShape(n, m, reason) || wave < 0 || wave >= m || count < 1)
        return;
    count = std::min(count, m - wave);
    auto at = [&](int w) { return data.get() + 2 + static_cast<int64_t>(w) * n; };
    switch (preset)
    {
    case PresetReverse:
        for (int i = 0, j = count - 1; i < j; ++i, --j)
            std::swap_ranges(at(wave + i), at(wave + i) + n, at(wave + j));
        return;
    case PresetCrossfade:
    case PresetMorph:
    {
        // The first and last waves are the fixed ends, so there is something to fill only from
        // three waves up.
        if (count < 3)
            return;
        const int32_t* first = at(wave);
        const int32_t* lastWave = at(wave + count - 1);
        for (int i = 1; i < count - 1; ++i)
        {
            const double x = static_cast<double>(i) / (count - 1);
            int32_t* w = at(wave + i);
            for (int k = 0; k < n; ++k)
            {
                // The last word always moves linearly: its halves are two unrelated real values,
                // and a common magnitude and phase would mix them.
                if (preset == PresetCrossfade || k == n - 1)
                {
                    const double a = lowHalf(first[k]) + (lowHalf(lastWave[k]) - lowHalf(first[k])) * x;
                    const double b = highHalf(first[k]) + (highHalf(lastWave[k]) - highHalf(first[k])) * x;
                    w[k] = pack(static_cast<int>(std::lround(a)), static_cast<int>(std::lround(b)));
                    continue;
                }
                // Log magnitude and unwrapped phase move in steps of 1/(n - 1).
                const double a0 = lowHalf(first[k]), b0 = highHalf(first[k]);
                const double a1 = lowHalf(lastWave[k]), b1 = highHalf(lastWave[k]);
                // The 1e-5 keeps the logarithm finite for a silent harmonic; it is subtracted
                // again after the exponential.
                const double m0 = std::log(std::sqrt(a0 * a0 + b0 * b0) / 32767.0 + 1e-5);
                const double m1 = std::log(std::sqrt(a1 * a1 + b1 * b1) / 32767.0 + 1e-5);
                const double p0 = std::atan2(b0, a0) / twoPi;
                double p1 = std::atan2(b1, a1) / twoPi;
                // Takes the shorter way round the circle: from 0.4 to -0.4 cycles, p1 becomes 0.6
                // and the phase moves by 0.2 instead of 0.8.
                if (p1 - p0 > 0.5)
                    p1 -= 1.0;
                else if (p0 - p1 > 0.5)
                    p1 += 1.0;
                const double r = std::max(0.0, std::exp(m0 + (m1 - m0) * x) - 1e-5);
                const double phase = p0 + (p1 - p0) * x;
                const double q = r > 1.0 ? 32767.0 : r * 32767.0 + 0.5;
                w[k] = pack(static_cast<int>(std::cos(twoPi * phase) * q),
                            static_cast<int>(std::sin(twoPi * phase) * q));
            }
        }
        return;
    }
    default:
        break;
    }
    std::vector<int32_t> wave0(static_cast<size_t>(n));
    for (int i = 0; i < count; ++i)
    {
        int32_t* w = at(wave + i);
        if (preset == PresetZeroPhase)
        {
            for (int k = 0; k < n - 1; ++k)
            {
                const double a = lowHalf(w[k]), b = highHalf(w[k]);
                // The limit is needed because two full halves give a magnitude of about 46340,
                // which would wrap in 16 bits.
                w[k] = pack(static_cast<int>(std::min(std::sqrt(a * a + b * b), 32767.0)), 0);
            }
            w[n - 1] = pack(std::abs(lowHalf(w[n - 1])), std::abs(highHalf(w[n - 1])));
            continue;
        }
        for (int k = 1; k <= n; ++k)
            wave0[static_cast<size_t>(k - 1)] = pack(presetHarmonic(preset, k), 0);
        writeWave(wave + i, n, wave0.data());
    }
}

void Wavetable::importSpectra(const float* samples, int count, bool windowed)
{
    int32_t n = 0, m = 0;
    const char* reason = nullptr;
    if (samples == nullptr || !validShape(n, m, reason))
        return;
    // The plain form takes one frame of 2·N samples per wave. The windowed form takes twice that,
    // which gives two bins per harmonic. Input shorter than one frame changes nothing.
    const int frame = windowed ? 4 * n : 2 * n;
    if (count < frame)
        return;
    FFT fft(frame);
    std::vector<float> x(static_cast<size_t>(frame));
    // A bin of magnitude N maps to 32768, which quantise limits to 32767.
    const double norm = 32768.0 / n;
    if (!windowed)
    {
        // Waves beyond the whole frames available keep their old content.
        const int frames = std::min(m, count / frame);
        for (int i = 0; i < frames; ++i)
        {
            std::memcpy(x.data(), samples + static_cast<int64_t>(i) * frame, sizeof(float) * x.size());
            fft.realForward(x.data());
            int32_t* w = data.get() + 2 + static_cast<int64_t>(i) * n;
            for (int k = 1; k < n; ++k)
                w[k - 1] = pack(quantise(-x[static_cast<size_t>(2 * k + 1)] * norm),
                                quantise(x[static_cast<size_t>(2 * k)] * norm));
            w[n - 1] = pack(quantise(x[1] * norm), quantise(x[0] * norm));
        }
        return;
    }
    // Spreads the frames evenly over the input, the last one ending within it. With N = 32, m = 4
    // and 1128 samples, the hop is 250 and the frames start at 0, 250, 500 and 750. If the hop
    // would be 0, only the first wave is written.
    const int hop = (count - frame) / m;
    const int frames = hop > 0 ? m : 1;
    for (int i = 0; i < frames; ++i)
    {
        const float* from = samples + static_cast<int64_t>(i) * hop;
        for (int j = 0; j < frame; ++j)
            x[static_cast<size_t>(j)] = from[j] * static_cast<float>(0.5 - 0.5 * std::cos(twoPi * j / frame));
        fft.realForward(x.data());
        auto power = [&](int bin)
        {
            const double re = x[static_cast<size_t>(2 * bin)], im = x[static_cast<size_t>(2 * bin + 1)];
            return re * re + im * im;
        };
        int32_t* w = data.get() + 2 + static_cast<int64_t>(i) * n;
        // Each harmonic gets the root of the summed power of two neighbouring bins, with b = 0, so
        // the phase is dropped. Starting at k = 1 keeps power away from pair 0, which does not
        // hold a real and an imaginary part.
        for (int k = 1; k < n; ++k)
            w[k - 1] = pack(quantise(std::sqrt(power(2 * k - 1) + power(2 * k)) * norm), 0);
        w[n - 1] = pack(quantise(x[1]), 0);
    }
}
