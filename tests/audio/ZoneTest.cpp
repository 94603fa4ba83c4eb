/*
 * Drives Zone, DataFile and VoiceGroup through their numbered parameter rows and checks what they
 * work out from the values. setInt and setReal wrap a number in a ParamValue and pass it to
 * setParameter; the tests then read public fields or accessors on the same object. State builds up
 * within a test, so later checks often rest on rows set earlier, while nothing is shared between
 * tests.
 */
#include "AudioFixtures.h"

#include "audio/Context.h"
#include "audio/DataFile.h"
#include "audio/Group.h"
#include "audio/VoiceGroup.h"
#include "audio/Zone.h"

#include <gtest/gtest.h>

namespace
{
void setInt(Module& module, int row, int32_t v, int index = 0)
{
    // One ParamValue type takes the address of an int32_t here, a double in setReal and a char
    // pointer in the path test, so the helper must fit the row. The address is that of a parameter
    // that dies on return, so the number has to be read during the call.
    ParamValue value{&v, index};
    module.setParameter(row, value);
}

void setReal(Module& module, int row, double v)
{
    ParamValue value{&v, 0};
    module.setParameter(row, value);
}
} // namespace

TEST(AudioZone, DerivedValues)
{
    Zone zone(nullptr);
    EXPECT_FLOAT_EQ(zone.gainFactor, 1.0f);
    EXPECT_FLOAT_EQ(zone.zoneParam1, 0.0f);
    setReal(zone, Zone::RowVolume, -6.0);
    // Decibels to a factor: 10^(-6 / 20) = 0.501187.
    EXPECT_NEAR(zone.gainFactor, 0.501187f, 1e-5f);
    setReal(zone, Zone::RowPan, 0.75);
    // The offset is measured from 0.5: 0.75 - 0.5 = 0.25.
    EXPECT_FLOAT_EQ(zone.panOffset, 0.25f);
    setReal(zone, Zone::RowTune, -12.0);
    // Twelve semitones make an octave, so -12 / 12 = -1.
    EXPECT_FLOAT_EQ(zone.tuneOctaves, -1.0f);
    setReal(zone, Zone::RowFadeCurve, 100.0);
    EXPECT_FLOAT_EQ(zone.fadeCurve, -1.0f);
    setReal(zone, Zone::RowZoneParam2, 1.0);
    EXPECT_FLOAT_EQ(zone.zoneParam2, 1.0f);
}

TEST(AudioZone, SamePathInOtherCaseOrSlashesChangesNothing)
{
    Zone zone(nullptr);
    const char* path = "Kit/Kick.wav";
    ParamValue value{&path, 0};
    zone.setParameter(Zone::RowSample, value);
    const char* stored = zone.samplePath;
    const char* other = "kit\\KICK.WAV";
    ParamValue same{&other, 0};
    zone.setParameter(Zone::RowSample, same);
    // Compares the pointers, not the text: the stored string must not even have been replaced. The
    // STREQ below compares text.
    EXPECT_EQ(zone.samplePath, stored);
    const char* different = "Kit/Snare.wav";
    ParamValue changed{&different, 0};
    zone.setParameter(Zone::RowSample, changed);
    EXPECT_STREQ(zone.samplePath, "Kit/Snare.wav");
}

TEST(AudioZone, SetFromSampleBits)
{
    struct Case
    {
        int bits;
        int rootKey, lowKey, highKey;
    };
    // Root key 60 on keys 40..50: bit 128 comes before bit 256.
    const Case cases[] = {{384, 60, 60, 60}, {256, 45, 40, 50}, {128, 60, 60, 60}, {0, 60, 40, 50}};
    for (const auto& c : cases)
    {
        Zone zone(nullptr);
        setInt(zone, Zone::RowLowKey, 40);
        setInt(zone, Zone::RowHighKey, 50);
        // No sample is set, so only the keys count. Bit 128 puts both keys on the root; bit 256
        // puts the root midway, (40 + 50) / 2 = 45. With 384 the keys go to 60 first and the
        // midpoint is then 60; the other order would give 45 throughout.
        setInt(zone, Zone::RowSetFromSample, c.bits);
        EXPECT_EQ(zone.rootKey, c.rootKey) << c.bits;
        EXPECT_EQ(zone.lowKey, c.lowKey) << c.bits;
        EXPECT_EQ(zone.highKey, c.highKey) << c.bits;
    }

    Zone zone(nullptr);
    const int32_t slices[] = {2, 0, 500, 1000, -1};
    SampleProperties sample;
    sample.frames = 1000;
    sample.sampleRate = 1000.0;
    sample.rootKey = 48;
    sample.tune = 0.5;
    sample.lowKey = 40;
    sample.highKey = 56;
    sample.lowVel = 10;
    sample.highVel = 90;
    sample.beats = 2.0;
    sample.tonalKey = 5;
    sample.slices = slices;
    zone.setSampleProperties(&sample);
    EXPECT_EQ(zone.length, 1000);
    EXPECT_EQ(zone.end, 1000) << "an unset End takes the sample's length";
    EXPECT_EQ(zone.status, 2);
    setInt(zone, Zone::RowSetFromSample, 1 | 2 | 4 | 8 | 16 | 64);
    EXPECT_EQ(zone.rootKey, 48);
    EXPECT_FLOAT_EQ(zone.tuneOctaves, 0.5f / 12.0f);
    EXPECT_EQ(zone.lowKey, 40);
    EXPECT_EQ(zone.highVel, 90);
    EXPECT_EQ(zone.loop, 1);
    EXPECT_EQ(zone.loopEnd, 1000) << "without a sample loop an unset loop end becomes End";
    EXPECT_DOUBLE_EQ(zone.sliceLength, 2.0);
    EXPECT_DOUBLE_EQ(zone.origTempo, 120.0); // 2 beats in one second
    EXPECT_EQ(zone.startModRange, 1000);
    EXPECT_NEAR(zone.zoneParam1Value, 0.000005, 1e-12);
    // The -1 only ends the list and is not counted, which leaves 2, 0, 500 and 1000.
    ASSERT_EQ(zone.sliceCount(), 4);
    EXPECT_EQ(zone.sliceTable()[3], 1000);

    // Slice times: starts without a tempo, lengths scaled from the zone's own tempo.
    const double tempo = 60.0;
    struct Slice
    {
        int slice;
        const double* tempo;
        int64_t micro;
    };
    // Slice 1 starts at frame 500 of 1000 per second, so at 500000 microseconds. Slice 0 lasts
    // half a second at the zone's 120 bpm and so a full second at 60. Slices 2 and -1 do not exist
    // and give 0.
    const Slice times[] = {
        {0, nullptr, 0}, {1, nullptr, 500000}, {2, nullptr, 0}, {0, &tempo, 1000000}, {-1, &tempo, 0}};
    for (const auto& t : times)
        EXPECT_EQ(zone.getSliceMicrosec(t.slice, t.tempo), t.micro) << t.slice;
}

TEST(AudioZone, SliceTableGrowsAndReadsBack)
{
    Zone zone(nullptr);
    // Writing index 3 of an empty table makes four entries, and the skipped ones read as 0.
    setInt(zone, Zone::RowSlices, 5, 3);
    ASSERT_EQ(zone.sliceCount(), 4);
    EXPECT_EQ(zone.sliceTable()[0], 0);
    EXPECT_EQ(zone.sliceTable()[3], 5);
    setInt(zone, Zone::RowSlices, 9, 40);
    EXPECT_EQ(zone.sliceCount(), 41);
    EXPECT_EQ(zone.sliceTable()[3], 5);
    setInt(zone, Zone::RowSlices, 1, Zone::maxSlices); // refused: far past any real table
    EXPECT_EQ(zone.sliceCount(), 41);
}

TEST(AudioDataFile, GrowthAndAccess)
{
    DataFile file(nullptr);
    setInt(file, DataFile::rowData, 42, 200);
    EXPECT_EQ(file.getCapacity(), 288);
    // The length is the highest index written plus one, while the capacity may run ahead of it.
    EXPECT_EQ(file.length(), 201);
    int32_t buffer[201] = {};
    EXPECT_EQ(file.access(buffer, 201, true), 201);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(buffer[i], 0);
    EXPECT_EQ(buffer[200], 42);

    DataFile small(nullptr);
    for (int i = 0; i < 4; ++i)
        setInt(small, DataFile::rowData, i + 1, i);
    int32_t read[10] = {};
    EXPECT_EQ(small.access(read, 10, true), 4);
    EXPECT_EQ(read[3], 4);
    const int32_t write[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // With the last argument false the buffer is the source. Casting const away is sound only as
    // long as access does not write to it. Ten values are offered and four taken.
    EXPECT_EQ(small.access(const_cast<int32_t*>(write), 10, false), 4);
    EXPECT_EQ(small.length(), 4) << "writing never extends the data";
    setInt(small, DataFile::rowData, 1, DataFile::maxLength);
    EXPECT_EQ(small.length(), 4);
}

TEST(AudioVoiceGroup, Defaults)
{
    VoiceGroup group(nullptr);
    EXPECT_EQ(group.maxVoices, 32);
    EXPECT_EQ(group.preferReleased, 1);
    EXPECT_EQ(group.fadeTime, 10);
    // A limit of 0 is raised to 1.
    setInt(group, VoiceGroup::RowMaxVoices, 0);
    EXPECT_EQ(group.maxVoices, 1);
}
