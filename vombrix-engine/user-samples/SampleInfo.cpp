/*
 * Fills a SampleHeader from a WAV, AIFF or CAF file and finds where its audio begins.
 * ChunkFile::readFile walks the container and calls readChunk, which reads the start of a known
 * chunk into the shared data buffer and passes it to the matching parser. formatKnown, framesKnown
 * and dataFound record what has been seen, so the audio chunk may come before the format. After
 * the walk, readFile works out a frame count that is still open and checks the result against the
 * file size. The AIFF loop needs two chunks that may come in either order, so both of them call
 * finalizeAiffLoop.
 */
#include "SampleInfo.h"

#include "state/Log.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// constexpr so that the codes can serve as case labels in readChunk.
constexpr uint32_t id(const char (&c)[5])
{
    return ChunkFile::fourCC(c);
}

// Float to int for values read from files: NaN and out-of-range values must not reach a
// plain conversion.
int32_t clampToInt(double v, int32_t lo, int32_t hi)
{
    // Written as a negated comparison so that NaN, for which v >= lo is false, also returns lo.
    if (!(v >= lo))
        return lo;
    if (v >= hi)
        return hi;
    return static_cast<int32_t>(v);
}

// The bits are assembled as an integer and copied with memcpy, which gives the same float on hosts
// of either byte order and avoids an aliasing cast.
float beFloat(const uint8_t* p)
{
    const uint32_t bits = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

double beDouble(const uint8_t* p)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | p[i];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Starts from the last byte, since that is the most significant one here.
double leDouble(const uint8_t* p)
{
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Marker, slice and transient chunks are read whole, but never more than this: real ones are a
// few kilobytes, and a crafted size must not make a buffer as large as the file.
constexpr uint32_t maxListChunkBytes = 1 << 20;

// The same limited size must go to readData and to the parser, so that the parser's loop ends
// where the buffer does.
uint32_t listBytes(uint32_t size)
{
    return size < maxListChunkBytes ? size : maxListChunkBytes;
}

// Compared with bytes 25 to 39 of the format chunk, which is why the extensible form needs 40
// bytes. Byte 24 is left out because it carries the actual format tag.
const uint8_t extensiblePcmGuidTail[15] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
} // namespace

SampleInfo::SampleInfo(File* f, SampleHeader* s, uint64_t* first) : ChunkFile(f), sample(s), firstFrame(first)
{
}

// Logs a refusal and returns false. In that case firstFrame is not written, but sample may already
// hold values from chunks that were read before the failure.
bool SampleInfo::readFile()
{
    bool ok = ChunkFile::readFile();
    if (ok)
    {
        // The sign of format is the byte order, negative for big-endian, and the magnitude is the
        // sample width, so the check uses the absolute value.
        const int32_t bits = std::abs(sample->format);
        if (!formatKnown)
            ok = fail("no format chunk");
        else if (bits != 16 && bits != 24 && bits != 32)
            ok = fail("unsupported sample format");
        else if (sample->channels < 1)
            ok = fail("zero channels");
        else if (!(sample->sampleRate > 0.0f) || !std::isfinite(sample->sampleRate))
            ok = fail("invalid sample rate");
        else if (!dataFound)
            ok = fail("no audio data chunk");
    }
    if (ok)
    {
        const uint64_t frameBytes = static_cast<uint64_t>(sample->frameBytes());
        // Still open when the data chunk came before the format chunk, because the frame size was
        // not known then. This must stay below the width and channel checks, which rule out
        // dividing by the size of a meaningless format.
        if (!framesKnown)
        {
            sample->frames = static_cast<int32_t>(dataBytes / frameBytes);
            framesKnown = true;
        }
        // Every frame the header promises must be in the file: a cut-off file is an error,
        // not a shorter (or empty) sample.
        const uint64_t end = dataPosition + static_cast<uint64_t>(sample->frames) * frameBytes;
        // A count of zero needs its own test: end would equal dataPosition, which can lie inside
        // the file.
        if (sample->frames < 1)
            ok = fail("no audio frames");
        else if (end > static_cast<uint64_t>(file->bytes()))
            ok = fail("audio data is truncated");
    }
    if (!ok)
    {
        std::string line = std::string("sample file refused: ") + failure();
        errorText(line.c_str());
        return false;
    }
    if (firstFrame != nullptr)
        *firstFrame = dataPosition;
    // The parsers leave a count, then frame 0 and the positions found. The sample's end and a
    // closing -1 are added here because the frame count is final only now. Positions 5000 and 9000
    // in a sample of 20000 frames give {3, 0, 5000, 9000, 20000, -1}; the count leaves out the two
    // added entries.
    if (!sample->transients.empty())
    {
        sample->transients.push_back(sample->frames);
        sample->transients.push_back(-1);
    }
    return true;
}

// Returning false stops the whole walk, so chunks that are unknown or too short return true and
// are skipped. A case may read just the beginning of its chunk, since readList seeks to the next
// one by itself.
bool SampleInfo::readChunk(uint32_t listType, uint32_t chunk, uint32_t size)
{
    // Taken before readData moves the file position; at this point it is the first byte of the
    // chunk's body.
    const int32_t position = file->position();
    switch (chunk)
    {
    // The base class descends into the list, and the chunks inside come back here through the
    // virtual call.
    case id("LIST"):
    case id("CAT "):
        return ChunkFile::readChunk(listType, chunk, size);
    case id("fmt "):
        if (size < 16)
            return true;
        if (readData(size < 40 ? size : 40) == nullptr)
            return fail("cannot read the format chunk");
        // data holds at most 40 bytes while size is the full chunk size, so readFormat must test
        // size before it looks past byte 15.
        return readFormat(data.data(), size);
    case id("data"):
        dataFound = true;
        if (caf)
        {
            // CAF audio follows a 4-byte edit count.
            dataPosition = static_cast<uint64_t>(position) + 4;
            dataBytes = size >= 4 ? size - 4 : 0;
        }
        else
        {
            dataPosition = static_cast<uint64_t>(position);
            dataBytes = size;
        }
        // If the format is not known yet, readFile does this division after the walk, from
        // dataBytes.
        if (formatKnown && sample->frameBytes() > 0)
        {
            sample->frames = static_cast<int32_t>(dataBytes / static_cast<uint32_t>(sample->frameBytes()));
            framesKnown = true;
        }
        return true;
    // 36 bytes are enough for the key and tuning; the loop needs 52, which readSampler tests.
    case id("smpl"):
        if (size < 36)
            return true;
        if (readData(size < 52 ? size : 52) == nullptr)
            return fail("cannot read the sampler chunk");
        readSampler(data.data(), size);
        return true;
    case id("inst"):
        if (caf && size >= 16)
        {
            if (readData(16) == nullptr)
                return fail("cannot read the instrument chunk");
            // Splits a fractional key into the nearest whole key and a remainder: 60.25 becomes
            // key 60 with tune 0.25, and 60.75 becomes key 61 with tune -0.25. A base that is not
            // finite leaves both fields as they were.
            const float base = beFloat(data.data());
            if (std::isfinite(base))
            {
                sample->rootKey = static_cast<int8_t>(clampToInt(0.5 + base, -1, 127));
                sample->tune = base - sample->rootKey;
            }
            sample->lowKey = static_cast<int8_t>(data[4]);
            sample->highKey = static_cast<int8_t>(data[5]);
            sample->lowVelocity = static_cast<int8_t>(data[6]);
            sample->highVelocity = static_cast<int8_t>(data[7]);
            return true;
        }
        if (size < 7)
            return true;
        if (readData(7) == nullptr)
            return fail("cannot read the instrument chunk");
        sample->rootKey = static_cast<int8_t>(data[0]);
        sample->lowKey = static_cast<int8_t>(data[3]);
        sample->highKey = static_cast<int8_t>(data[4]);
        sample->lowVelocity = static_cast<int8_t>(data[5]);
        sample->highVelocity = static_cast<int8_t>(data[6]);
        sample->tune = static_cast<int8_t>(data[1]) * 0.01f;
        // Keeps tune below half a key by moving to the next one: key 60 with 70 hundredths becomes
        // key 61 with tune -0.3. Key 127 stays put because 128 does not fit an int8_t.
        if (sample->tune >= 0.5f && sample->rootKey != 127)
        {
            sample->tune -= 1.0f;
            sample->rootKey += 1;
        }
        return true;
    case id("acid"):
        if (size < 24)
            return true;
        if (readData(24) == nullptr)
            return fail("cannot read the acid chunk");
        readAcid(data.data());
        return true;
    case id("basc"):
        if (size < 18)
            return true;
        if (readData(18) == nullptr)
            return fail("cannot read the basc chunk");
        readBasc(data.data());
        return true;
    // Skipped while beats is zero, so the chunk that supplies the beats has to come earlier in the
    // file.
    case id("trns"):
        if (size < 124 || sample->beats == 0.0f)
            return true;
        if (readData(listBytes(size)) == nullptr)
            return fail("cannot read the trns chunk");
        readTrns(data.data(), listBytes(size));
        return true;
    case id("strc"):
        if (size < 29)
            return true;
        if (readData(listBytes(size)) == nullptr)
            return fail("cannot read the strc chunk");
        readStrc(data.data(), listBytes(size));
        return true;
    case id("COMM"):
        if (size < 18)
            return true;
        if (readData(size < 22 ? size : 22) == nullptr)
            return fail("cannot read the common chunk");
        return readCommon(data.data(), size);
    case id("SSND"):
    {
        if (size < 8)
            return true;
        if (readData(8) == nullptr)
            return fail("cannot read the sound data chunk");
        const uint32_t offset = be32(data.data());
        // Must be tested before dataBytes is computed, as the unsigned subtraction there would
        // wrap for a larger offset.
        if (offset > size - 8)
            return fail("sound data offset lies outside its chunk");
        dataFound = true;
        dataPosition = static_cast<uint64_t>(position) + 8 + offset;
        dataBytes = size - 8 - offset;
        return true;
    }
    case id("INST"):
        if (size < 19)
            return true;
        if (readData(14) == nullptr)
            return fail("cannot read the instrument chunk");
        sample->rootKey = static_cast<int8_t>(data[0]);
        sample->tune = static_cast<int8_t>(data[1]) * 0.01f;
        sample->lowKey = static_cast<int8_t>(data[2]);
        sample->highKey = static_cast<int8_t>(data[3]);
        sample->lowVelocity = static_cast<int8_t>(data[4]);
        sample->highVelocity = static_cast<int8_t>(data[5]);
        // Zero here means no loop, so the marker ids are left alone.
        if (data[9] != 0)
        {
            // The ids are copied in file byte order without conversion. finalizeAiffLoop copies
            // the marker ids the same way and just tests them for equality, so both places must
            // change together.
            std::memcpy(&loopStartMarker, data.data() + 10, 2);
            std::memcpy(&loopEndMarker, data.data() + 12, 2);
            finalizeAiffLoop();
        }
        return true;
    case id("MARK"):
        if (size < 9)
            return true;
        // Markers need their own copy because data is overwritten by the next chunk that is read,
        // and the instrument chunk may come later. A failed read costs the loop but does not
        // refuse the file.
        if (readData(listBytes(size)) != nullptr)
            markers = data;
        else
            markers.clear();
        finalizeAiffLoop();
        return true;
    case id("desc"):
        if (!caf || size < 32)
            return true;
        if (readData(32) == nullptr)
            return fail("cannot read the CAF description");
        return readCafDescription(data.data());
    case id("mark"):
        if (!caf || size < 21)
            return true;
        if (readData(listBytes(size)) == nullptr)
            return fail("cannot read the CAF marker chunk");
        readCafMarkers(data.data(), listBytes(size));
        return true;
    default:
        return true;
    }
}

// Accepts 16- and 24-bit integers and 32-bit floats. 32-bit integers are refused, so a width of 32
// in format can be taken to mean float.
bool SampleInfo::readFormat(const uint8_t* d, uint32_t size)
{
    uint32_t tag = u16(d);
    sample->channels = d[2];
    sample->sampleRate = static_cast<float>(static_cast<int32_t>(u32(d + 4)));
    // Rounds the width up to whole bytes: 20 bits become 24.
    sample->format = (d[14] + 7) / 8 * 8;
    // An extensible chunk shorter than 40 bytes keeps this tag and is refused below as
    // unsupported.
    if (tag == 0xFFFE && size >= 40)
    {
        if (std::memcmp(d + 25, extensiblePcmGuidTail, sizeof extensiblePcmGuidTail) != 0)
            return fail("unsupported WAVE_FORMAT_EXTENSIBLE sub-format");
        tag = d[24];
    }
    if (tag == 3)
    {
        if (sample->format != 32)
            return fail("float WAV data must be 32 bit");
    }
    else if (tag == 1)
    {
        if (sample->format != 16 && sample->format != 24)
            return fail("integer WAV data must be 16 or 24 bit");
    }
    else
        return fail("unsupported WAV format tag");
    if (bigEndian)
        sample->format = -sample->format;
    formatKnown = true;
    return true;
}

bool SampleInfo::readCommon(const uint8_t* d, uint32_t size)
{
    sample->channels = d[1];
    const uint32_t frames = be32(d + 2);
    // A count too large for int32_t is held at the maximum instead of turning negative.
    sample->frames = frames > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(frames);
    framesKnown = true;
    // Sample points of widths between byte sizes (12 or 20 bit) take the next whole byte.
    const int bits = (d[7] + 7) / 8 * 8;
    sample->format = -bits;
    // The rate is an 80-bit extended float, of which the top 24 mantissa bits and the low five
    // exponent bits are used. For 44100 Hz the mantissa is 0xAC4400 and the exponent byte 14,
    // giving 11289600 * 2^-8 = 44100.
    const uint32_t mantissa = (uint32_t(d[10]) << 16) | (uint32_t(d[11]) << 8) | d[12];
    sample->sampleRate = static_cast<float>(std::ldexp(static_cast<double>(mantissa), (d[9] % 32) - 22));
    // 22 bytes reach the compression code of an AIFC file. It can override the big-endian integer
    // format assumed above: the float codes set -32 whatever width is stated, and "sowt" makes the
    // sign positive.
    if (size >= 22)
    {
        const uint32_t code = be32(d + 18);
        if (code == id("FL32") || code == id("fl32"))
            sample->format = -32;
        else if (code == id("sowt"))
        {
            // Byte-swapped integers: little-endian data of the stated width.
            if (bits != 16 && bits != 24)
                return fail("unsupported AIFC sample size");
            sample->format = bits;
        }
        else if (code == id("twos") || code == id("NONE") || code == id("in24") || code == id("raw "))
        {
            if (sample->format != -16 && sample->format != -24)
                return fail("unsupported AIFC sample size");
        }
        else
            return fail("unsupported AIFC compression");
    }
    else if (sample->format != -16 && sample->format != -24)
        // A plain AIFF holds integers only: 32-bit integers are not floats and are refused.
        return fail("unsupported AIFF sample size");
    formatKnown = true;
    return true;
}

bool SampleInfo::readCafDescription(const uint8_t* d)
{
    const double rate = beDouble(d);
    if (be32(d + 8) != id("lpcm"))
        return fail("unsupported CAF data format");
    const uint32_t flags = be32(d + 12);
    const uint32_t channels = be32(d + 24);
    const uint32_t bits = be32(d + 28);
    const bool isFloat = (flags & 1) != 0;
    // 32 bits must be float, while 16 and 24 bits must be integers.
    if (bits == 32 ? !isFloat : ((bits != 16 && bits != 24) || isFloat))
        return fail("unsupported CAF sample format");
    if (channels > 0xFFFF)
        return fail("unsupported CAF channel count");
    sample->sampleRate = static_cast<float>(rate);
    sample->channels = static_cast<int32_t>(channels);
    // Flag 2 marks little-endian data, which is stored as a positive width.
    sample->format = (flags & 2) != 0 ? static_cast<int32_t>(bits) : -static_cast<int32_t>(bits);
    formatKnown = true;
    return true;
}

void SampleInfo::readCafMarkers(const uint8_t* d, uint32_t size)
{
    // Records of 28 bytes from byte 8; a record counts while its type word lies in the chunk.
    for (uint32_t at = 8; at + 16 <= size; at += 28)
    {
        const uint8_t* r = d + at;
        // The type word and the literals below all go through le32, so the comparison amounts to
        // matching four bytes in the order they are written.
        const uint32_t type = le32(r + 12);
        const double position = leDouble(r + 4);
        // Adding 0.5 before truncation rounds to the nearest frame, so 1000.6 becomes 1001. NaN
        // gives -1.
        const int32_t frame = clampToInt(position + 0.5, -1, 0x7FFFFFFF);
        if (type == le32(reinterpret_cast<const uint8_t*>("gbls")))
            sample->loopStart = frame;
        else if (type == le32(reinterpret_cast<const uint8_t*>("nels")))
            sample->loopEnd = frame;
    }
}

void SampleInfo::readSampler(const uint8_t* d, uint32_t size)
{
    sample->rootKey = static_cast<int8_t>(d[12]);
    // The tuning is a 32-bit fraction of a key: 0x80000000 gives 0.5.
    sample->tune = static_cast<float>(std::ldexp(static_cast<double>(u32(d + 16)), -32));
    if (d[28] != 0 && size >= 52)
    {
        sample->loopStart = static_cast<int32_t>(u32(d + 44));
        // The chunk names the last frame of the loop, while loopEnd is one past it: a loop of 100
        // to 199 is stored as 100 and 200.
        sample->loopEnd = static_cast<int32_t>(u32(d + 48) + 1);
    }
}

void SampleInfo::readAcid(const uint8_t* d)
{
    const uint8_t flags = d[0];
    const uint8_t note = d[4];
    // A root key that is already set is kept, as this chunk knows the note less exactly.
    if ((flags & 2) != 0 && note != 0 && !hasRootKey())
    {
        // Moves the note into 55 .. 66 without changing its place in the octave: 48 gives 185 % 12
        // + 55 = 60, and 67 gives 55.
        sample->rootKey = static_cast<int8_t>((note + 137) % 12 + 55);
        sample->musicalKey = static_cast<int8_t>(note % 12);
    }
    if ((flags & 1) == 0)
        sample->beats = static_cast<float>(static_cast<int32_t>(u32(d + 12)));
}

// Fields are big-endian whatever the container. Beats are converted to quarter notes, so 12 beats
// with a divisor of 8 become 6. A 2 in byte 17 leaves beats unchanged.
void SampleInfo::readBasc(const uint8_t* d)
{
    static const int8_t scaleOffset[7] = {0, 24, 12, 0, 0, 0, 0};
    if (d[11] != 0 && d[9] != 0 && !hasRootKey())
    {
        sample->rootKey = static_cast<int8_t>((d[9] + 137) % 12 + 55);
        // The remainder keeps the index inside the seven-entry table. Note 57 with scale byte 1
        // gives 9 + 24 = 33.
        sample->musicalKey = static_cast<int8_t>(d[9] % 12 + scaleOffset[d[11] % 7]);
    }
    // A zero divisor only costs the beats value.
    if (d[17] != 2 && d[15] != 0)
        sample->beats = static_cast<float>(be16(d + 6)) * 4.0f / static_cast<float>(d[15]);
}

// Drops transients that follow the last kept one too closely. At 44100 Hz the spacing is 1323
// frames, so positions 1000, 5000, 6000 and 9000 leave 5000 and 9000. The spacing depends on
// sampleRate, which the format chunk must have set before.
void SampleInfo::readTrns(const uint8_t* d, uint32_t size)
{
    const int32_t spacing = clampToInt(sample->sampleRate * 0.03, 0, 0x7FFFFFFF);
    std::vector<int32_t> list{0, 0};
    // 64-bit so that last + spacing cannot overflow for positions near the int32_t limit.
    int64_t last = 0;
    for (uint32_t at = 104; at + 24 <= size; at += 24)
    {
        const int32_t position = static_cast<int32_t>(be32(d + at));
        if (position > last + spacing)
        {
            list.push_back(position);
            last = position;
        }
    }
    // Entry 0 counts the positions after it, including the leading frame 0.
    list[0] = static_cast<int32_t>(list.size() - 1);
    sample->transients = std::move(list);
}

// Builds the same list as readTrns and replaces an earlier one, but reads little-endian records of
// 16 bytes.
void SampleInfo::readStrc(const uint8_t* d, uint32_t size)
{
    const int32_t spacing = clampToInt(sample->sampleRate * 0.03, 0, 0x7FFFFFFF);
    std::vector<int32_t> list{0, 0};
    int64_t last = 0;
    for (uint32_t at = 28; at + 16 <= size; at += 16)
    {
        if (le32(d + at) != 2)
            continue;
        const int32_t position = static_cast<int32_t>(le32(d + at + 8));
        // A position that is too close, or goes backwards, ends the scan here, whereas readTrns
        // skips it and carries on.
        if (position < last + spacing)
            break;
        list.push_back(position);
        last = position;
    }
    list[0] = static_cast<int32_t>(list.size() - 1);
    sample->transients = std::move(list);
}

// Runs after either chunk and does nothing until both the markers and two different ids are there.
// If an id is missing from the marker list, that end of the loop stays as it was.
void SampleInfo::finalizeAiffLoop()
{
    if (markers.size() < 2 || loopStartMarker == loopEndMarker)
        return;
    const int count = markers[1];
    size_t at = 2;
    for (int i = 0; i < count; ++i)
    {
        // Seven bytes cover the id, the position and the name length. The test also ends the loop
        // when a long name or a cut-off chunk has carried at past the buffer.
        if (at + 7 > markers.size())
            break;
        int16_t marker;
        std::memcpy(&marker, markers.data() + at, 2);
        const int32_t position = static_cast<int32_t>(be32(markers.data() + at + 2));
        const size_t nameLength = markers[at + 6];
        if (marker == loopStartMarker)
            sample->loopStart = position;
        if (marker == loopEndMarker)
            sample->loopEnd = position;
        // The length byte and name together are padded to an even size: names of 4 and 5
        // characters both advance by 12.
        at += (nameLength & 1) != 0 ? nameLength + 7 : nameLength + 8;
    }
}
