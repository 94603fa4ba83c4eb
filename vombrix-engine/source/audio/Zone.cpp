/*
 * Stores the parameter rows of one sample zone and keeps the values worked out from them in step.
 * A row write enters at setParameter, which treats the sample path and the slice table separately,
 * clamps and stores the other rows, then refreshes a derived float or asks the owning mapping for
 * a new lookup. The sample's header arrives on its own path through setSampleProperties, and
 * setParametersFromSample copies chosen fields of it into the rows. The slice table is a growable
 * array mirrored in values[RowSlices], whose count is the only record of its used length.
 */
#include "audio/Zone.h"

#include "audio/Mapping.h"
#include "audio/RowValues.h"
#include "audio/VoiceInputs.h"
#include "state/ModuleFactory.h"
#include "state/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr uint32_t region = Param::SampleRegion;
constexpr uint32_t keyVel = Param::KeyVelRange;

// clang-format off
const Param zoneRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "Zone", nullptr},
    {"Sample", nullptr, 0, 0, 0, Param::Structural | region, 1, Param::Text, 0, nullptr, nullptr},
    {"Status", nullptr, 0, 0, 2, 0, 1, Param::Int, 2, "Not Found|Not Loaded|Loaded", nullptr},
    {"Volume", "dB", -36, 0, 36, 0, 1, Param::Real, 22, nullptr, nullptr},
    {"Pan", nullptr, -100, 0.5, 100, 0, 1, Param::Normalised, 9, nullptr, nullptr},
    {"Tune", nullptr, -36, 0, 36, 0, 1, Param::Real, 23, nullptr, nullptr},
    {"Root Key", nullptr, 0, 60, 127, 0, 1, Param::Int, 10, nullptr, nullptr},
    {"Low Key", nullptr, 0, 0, 127, keyVel, 1, Param::Int, 10, nullptr, nullptr},
    {"High Key", nullptr, 0, 127, 127, keyVel, 1, Param::Int, 10, nullptr, nullptr},
    {"Low Vel", nullptr, 1, 1, 127, keyVel, 1, Param::Int, 0, nullptr, nullptr},
    {"High Vel", nullptr, 1, 127, 127, keyVel, 1, Param::Int, 0, nullptr, nullptr},
    {"Low Key Fade", nullptr, 0, 0, 127, 0, 1, Param::Int, 0, "-", nullptr},
    {"High Key Fade", nullptr, 0, 0, 127, 0, 1, Param::Int, 0, "-", nullptr},
    {"Low Vel Fade", nullptr, 0, 0, 127, 0, 1, Param::Int, 0, "-", nullptr},
    {"High Vel Fade", nullptr, 0, 0, 127, 0, 1, Param::Int, 0, "-", nullptr},
    {"Fade Curve", nullptr, -100, 0, 100, 0, 1, Param::Real, 21, nullptr, nullptr},
    {"Start", nullptr, 0, 0, 1e9, region, 1, Param::Int, 0, nullptr, nullptr},
    {"Start Mod Range", nullptr, 0, 0, 1e9, region, 1, Param::Int, 0, nullptr, nullptr},
    {"End", nullptr, 0, 0, 1e9, region, 1, Param::Int, 0, nullptr, nullptr},
    {"Length", nullptr, 0, 0, 1e9, region, 1, Param::Int, 2, nullptr, nullptr},
    {"Reverse", nullptr, 0, 0, 1, region, 1, Param::Int, 1, "Off|On", nullptr},
    {"Loop", nullptr, 0, 0, 1, region, 1, Param::Int, 1, "Off|On", nullptr},
    {"Loop Start", nullptr, 0, 0, 1e9, region, 1, Param::Int, 0, nullptr, nullptr},
    {"Loop End", nullptr, 0, 0, 1e9, region, 1, Param::Int, 0, nullptr, nullptr},
    {"Slice Length", "beats", 0, 0, 99, 0, 1, Param::Real, 25, nullptr, nullptr},
    {"Zone Param 1", nullptr, -1, 0.5, 1, 0, 1, Param::Normalised, 24, nullptr, nullptr},
    {"Zone Param 2", nullptr, -1, 0.5, 1, 0, 1, Param::Normalised, 24, nullptr, nullptr},
    {"Orig Tempo", "bpm", 0, 0, 999, 0, 1, Param::Real, 25, nullptr, nullptr},
    {"Slices", nullptr, 0, 0, 1e9, 0, 0, Param::Int, 0, nullptr, nullptr},
    {"Set From Sample", nullptr, 0, 0, 9999, 0, 1, Param::Int, 3, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<Zone> reg("Zone");
} // namespace

Zone::Zone(Module* parent) : Module(parent)
{
    // Entry i is the storage of row i in zoneRows, so this list, the table and the Row enum must
    // change together; a shifted entry would send a value to another row's field, perhaps of
    // another type. Slices, row 28, has no fixed field and stays null.
    void* const storage[] = {
        &typeName,    &samplePath,      &status,          &volume,         &pan,       &tune,
        &rootKey,     &lowKey,          &highKey,         &lowVel,         &highVel,   &lowKeyFade,
        &highKeyFade, &lowVelFade,      &highVelFade,     &fadeCurveValue, &start,     &startModRange,
        &end,         &length,          &reverse,         &loop,           &loopStart, &loopEnd,
        &sliceLength, &zoneParam1Value, &zoneParam2Value, &origTempo,      nullptr,    &setFromSample};
    initParams(zoneRows, storage, true);
    values[RowSlices].data = nullptr;
    values[RowSlices].count = 0;
}

Zone::~Zone()
{
    // The row lets go of the table before it is freed, so the base class destructor, which runs
    // afterwards, finds no pointer to deleted memory.
    values[RowSlices].data = nullptr;
    values[RowSlices].count = 0;
    delete[] slices;
    delete[] retiredSlices;
}

Mapping* Zone::owner() const noexcept
{
    // Gives null when the zone has no parent or its parent is another kind of module, so callers
    // must test the result.
    return dynamic_cast<Mapping*>(parent);
}

void Zone::markLookupDirty() noexcept
{
    if (Mapping* mapping = owner())
        mapping->requestLookupRecalc();
}

void Zone::setParameter(int row, ParamValue& value)
{
    switch (row)
    {
    case RowSample:
    {
        const char* path = value.data != nullptr ? *static_cast<const char* const*>(value.data) : nullptr;
        // Setting the same path again must change nothing: going on would throw away the slices
        // and the header of a sample that is still in use. The test needs the old path, so it
        // comes before the store.
        const bool same =
            (path == nullptr && samplePath == nullptr) ||
            (path != nullptr && samplePath != nullptr && StringUtils::samePath(path, samplePath, false));
        if (same)
            return;
        Module::setParameter(row, value);
        // A new sample brings its own slices and header; the sample pool attaches them.
        retireSlices();
        setSampleProperties(nullptr);
        showSampleState(nullptr);
        return;
    }
    case RowSlices:
        // For this row value.count is the index of the one element to write, not a length.
        if (value.data != nullptr)
            setSlice(value.count, *static_cast<const int32_t*>(value.data));
        return;
    default:
        break;
    }

    // The store comes first because the cases below read the clamped field, not the value passed
    // in.
    RowValues::storeClamped(*this, row, value);
    switch (row)
    {
    case RowVolume:
        // Decibels to linear gain: 0 gives 1, 6 gives about 2, and the lowest setting, -36, still
        // gives about 0.016 rather than silence.
        gainFactor = static_cast<float>(std::pow(10.0, volume / 20.0));
        VoiceInputs::stored();
        break;
    case RowPan:
        panOffset = static_cast<float>(pan - 0.5);
        VoiceInputs::stored();
        break;
    case RowTune:
        // Semitones to octaves: 7 becomes about 0.583.
        tuneOctaves = static_cast<float>(tune / 12.0);
        VoiceInputs::stored();
        break;
    case RowFadeCurve:
        // Scaled and with its sign turned: a row value of 50 gives -0.5.
        fadeCurve = static_cast<float>(fadeCurveValue * -0.01);
        break;
    case RowZoneParam1:
        // Spreads 0 .. 1 over -1 .. 1, so the default 0.5 gives 0 and 0.75 gives 0.5.
        zoneParam1 = static_cast<float>(2.0 * zoneParam1Value - 1.0);
        break;
    case RowZoneParam2:
        zoneParam2 = static_cast<float>(2.0 * zoneParam2Value - 1.0);
        break;
    case RowSetFromSample:
        setParametersFromSample(setFromSample);
        updatePreload();
        break;
    case RowLowKey:
    case RowHighKey:
    case RowLowVel:
    case RowHighVel:
    case RowStart:
    case RowStartModRange:
    case RowEnd:
    case RowLength:
    case RowReverse:
    case RowLoop:
    case RowLoopStart:
    case RowLoopEnd:
        markLookupDirty();
        break;
    default:
        break;
    }
}

// The row keeps the address and not a copy, so the state must stay alive until another call points
// the row elsewhere.
void Zone::showSampleState(const std::atomic<int32_t>* state) noexcept
{
    // The row's readers take an int32 through its storage pointer; a lock-free atomic int32
    // holds the same bytes.
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) &&
                  std::atomic<int32_t>::is_always_lock_free);
    values[RowStatus].data =
        state != nullptr ? const_cast<std::atomic<int32_t>*>(state) : static_cast<void*>(&status);
}

// Copies the header, but its slices pointer still refers to the caller's table, which must live as
// long as the zone may read it.
void Zone::setSampleProperties(const SampleProperties* properties) noexcept
{
    hasSample = properties != nullptr;
    sample = hasSample ? *properties : SampleProperties{};
    if (hasSample)
    {
        status = 2;
        length = std::max(0, sample.frames);
        // An end of 0 counts as unset and becomes the full length; one already set is kept.
        if (end == 0)
            end = length;
    }
    else
    {
        status = 0;
        length = 0;
    }
}

// Several bits may be set together, and the order of the steps decides the result: the root key
// (1) is taken before 128 narrows the key range to it, and the end (32) before the loop (16) may
// fall back on it. Bits 128 and 256 work without a sample. The fields are written directly, not
// through setParameter, so derived values have to be refreshed here too.
void Zone::setParametersFromSample(int bits)
{
    const bool known = hasSample;
    bool lookupChanged = false;
    if ((bits & 1) && known && sample.rootKey >= 0)
        rootKey = std::clamp(sample.rootKey, 0, 127);
    if (bits & 2)
    {
        if (known && sample.tune > -999.0)
            tune = std::clamp(sample.tune, -36.0, 36.0);
        tuneOctaves = static_cast<float>(tune / 12.0);
        VoiceInputs::stored();
    }
    if ((bits & 4) && known && sample.lowKey >= 0 && sample.highKey >= 0)
    {
        lowKey = std::clamp(sample.lowKey, 0, 127);
        highKey = std::clamp(sample.highKey, 0, 127);
        lookupChanged = true;
    }
    if ((bits & 8) && known && sample.lowVel >= 0 && sample.highVel >= 0)
    {
        // Velocities start at 1, so a header value of 0 is raised to 1.
        lowVel = std::clamp(sample.lowVel, 1, 127);
        highVel = std::clamp(sample.highVel, 1, 127);
        lookupChanged = true;
    }
    if ((bits & 32) && known)
        end = std::max(0, sample.frames);
    if ((bits & 16) && known)
    {
        // A loop start of -1 with a valid end passes this test and is then raised to 0. Without a
        // usable loop the switch keeps its value and just an unset loop end is filled in.
        if (sample.loopEnd != -1 && sample.loopStart < sample.loopEnd)
        {
            loop = 1;
            loopStart = std::max(0, sample.loopStart);
            loopEnd = sample.loopEnd;
        }
        else if (loopEnd == 0)
            loopEnd = end;
        if (sample.beats > 0.0 && sample.frames > 0)
        {
            loop = 1;
            sliceLength = std::min(sample.beats, 99.0);
            // Beats over duration: 8 beats in 176400 frames at 44100 Hz last 4 seconds, which
            // gives 120 bpm. The test for frames above 0 guards this division.
            origTempo = std::min(sample.beats * 60.0 * sample.sampleRate / sample.frames, 999.0);
            startModRange = sample.frames;
        }
    }
    if (bits & 128)
    {
        lowKey = highKey = rootKey;
        lookupChanged = true;
    }
    // Integer division rounds down: keys 36 and 61 give 48. After bit 128 both ends equal the
    // root, so it stays as it is.
    if (bits & 256)
        rootKey = (lowKey + highKey) / 2;
    if (known && startModRange > sample.frames)
        startModRange = std::max(0, sample.frames);
    if ((bits & 64) && known)
    {
        startModRange = std::max(0, sample.frames);
        if (sample.tonalKey >= 0)
        {
            zoneParam1Value = sample.tonalKey * 0.000001;
            zoneParam1 = static_cast<float>(2.0 * zoneParam1Value - 1.0);
        }
    }
    setTransientsFromSample();
    if (lookupChanged)
        markLookupDirty();
}

void Zone::setTransientsFromSample()
{
    if (!hasSample || sample.slices == nullptr || sliceCount() > 0)
        return;
    // Copying stops at the first negative entry or after maxSlices entries, so a shorter table
    // must carry its end mark.
    for (int i = 0; i < maxSlices && sample.slices[i] >= 0; ++i)
        setSlice(i, sample.slices[i]);
}

void Zone::setSlice(int index, int32_t value)
{
    if (index < 0 || index >= maxSlices)
        return;
    value = std::clamp(value, 0, 1000000000);
    const int used = values[RowSlices].count;
    if (index >= used)
    {
        if (index >= sliceCapacity)
        {
            // Grows by half to keep reallocations rare: the first table holds 32 entries, and
            // writing index 32 makes room for 48.
            const int newCapacity = index < 25 ? 32 : index + index / 2;
            auto* grown = new int32_t[newCapacity]();
            if (used > 0)
                std::memcpy(grown, slices, sizeof(int32_t) * static_cast<size_t>(used));
            // Just one replaced table is kept: the one retired before it is freed now, and the
            // current one takes its place.
            delete[] retiredSlices;
            retiredSlices = slices;
            slices = grown;
            sliceCapacity = newCapacity;
        }
        // Writing past the end zeroes the gap: with 3 entries in use, index 6 clears entries 3 to
        // 6 before its own value goes in.
        std::fill(slices + used, slices + index + 1, 0);
        values[RowSlices].data = slices;
        values[RowSlices].count = index + 1;
    }
    slices[index] = value;
}

void Zone::retireSlices() noexcept
{
    delete[] retiredSlices;
    retiredSlices = slices;
    slices = nullptr;
    // With the capacity at 0 the next setSlice allocates a new table instead of writing through
    // the null pointer.
    sliceCapacity = 0;
    values[RowSlices].data = nullptr;
    values[RowSlices].count = 0;
}

// The table holds the slice count, then the starts, then the end. With {2, 0, 22050, 44100} at
// 44100 Hz, slice 1 starts at 500000 microseconds; it lasts as long, and at tempo 60 with an
// original tempo of 120 it is stretched to 1000000. Without a table a tempo gives the length of
// the whole sample, whatever the slice.
int64_t Zone::getSliceMicrosec(int slice, const double* tempo) const noexcept
{
    if (!hasSample || sample.sampleRate <= 0.0)
        return 0;
    const double micro = 1000000.0 / sample.sampleRate;
    double frames = 0.0;
    const int used = sliceCount();
    const int n = used > 0 ? slices[0] : 0;
    if (used > 0)
    {
        if (slice < 0 || slice >= n || slice + 1 >= used)
            return 0;
        const double startFrame = slices[slice + 1];
        if (tempo == nullptr)
            return std::llround(startFrame * micro);
        if (slice + 2 >= used)
            return 0;
        frames = slices[slice + 2] - startFrame;
    }
    else
    {
        if (tempo == nullptr)
            return 0;
        frames = sample.frames;
    }
    const double t = *tempo;
    double result = frames * micro;
    if (t > 0.0)
    {
        if (origTempo > 0.0)
            result *= origTempo / t;
        else if (sliceLength > 0.0 && sample.frames > 0)
            result *= (sliceLength * 60000000.0 / (sample.frames * micro)) / t;
    }
    return std::llround(result);
}
