#include "ChunkFile.h"

#include <algorithm>

ChunkFile::ChunkFile(File* f) : file(f) {}

void ChunkFile::swap(void* buffer, int n)
{
    auto* b = static_cast<uint8_t*>(buffer);
    std::reverse(b, b + n);
}

uint32_t ChunkFile::be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t ChunkFile::be16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

uint32_t ChunkFile::le32(const uint8_t* p)
{
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}

uint32_t ChunkFile::u32(const uint8_t* p) const
{
    return bigEndian ? be32(p) : le32(p);
}

uint16_t ChunkFile::u16(const uint8_t* p) const
{
    return bigEndian ? be16(p) : uint16_t(p[0] | (p[1] << 8));
}

bool ChunkFile::fail(const char* why)
{
    failureText = why;
    return false;
}

const uint8_t* ChunkFile::readData(uint32_t size)
{
    data.clear();
    // The walk only asks for chunks that lie inside the file, so size is bounded by it.
    if (size > static_cast<uint32_t>(file->bytes()))
        return nullptr;
    data.resize(size);
    if (size > 0 && !file->read(data.data(), static_cast<int32_t>(size)))
    {
        data.clear();
        return nullptr;
    }
    return data.data();
}

bool ChunkFile::readFile()
{
    failureText = "";
    listDepth = 0;
    uint8_t header[8];
    if (file == nullptr || !file->seek(0) || !file->read(header, 8))
        return fail("file too short for a container header");
    const uint32_t code = be32(header);
    uint32_t size = 0;
    if (code == fourCC("FORM"))
    {
        bigEndian = true;
        size = be32(header + 4);
    }
    else if (code == fourCC("caff"))
    {
        bigEndian = true;
        caf = true;
        // CAF keeps a version and flags where other containers keep a size.
        size = static_cast<uint32_t>(file->bytes() - 8);
    }
    else if (code == fourCC("RIFF"))
    {
        bigEndian = false;
        size = le32(header + 4);
    }
    else
        return fail("not a RIFF, FORM or CAF file");
    littleEndian = !bigEndian;
    return readList(size);
}

bool ChunkFile::readList(uint32_t size)
{
    if (listDepth >= maxListDepth)
        return fail("chunk lists nested too deeply");
    int64_t pos = file->position();
    const int64_t total = file->bytes();
    if (size < 12)
        return fail("chunk list shorter than 12 bytes");
    int64_t end = pos + size;
    if (end > total)
    {
        // Some writers declare a few bytes more than they wrote; tolerate a little of that.
        if (end > total + 12)
            return fail("chunk list reaches beyond the end of the file");
        end = total;
    }
    uint32_t listType = fourCC("caff");
    if (!caf)
    {
        uint8_t type[4];
        if (!file->read(type, 4))
            return fail("cannot read the list type");
        listType = be32(type);
        pos += 4;
    }
    ++listDepth;
    while (pos < end - 8)
    {
        uint8_t header[12];
        if (!file->seek(static_cast<int32_t>(pos)) || !file->read(header, 8))
            break;
        const uint32_t id = be32(header);
        uint32_t chunkSize;
        if (caf)
        {
            // CAF sizes are 64-bit; only the low half counts.
            if (!file->read(header + 8, 4))
                break;
            chunkSize = be32(header + 8);
            pos += 12;
            // A writer that does not know the length of the audio when it begins (a recorder)
            // gives the data chunk the size -1: it runs to the end of the file, as the last
            // chunk.
            if (id == fourCC("data") && be32(header + 4) == 0xFFFFFFFFu && chunkSize == 0xFFFFFFFFu)
                chunkSize = static_cast<uint32_t>(std::max<int64_t>(end - pos, 0));
        }
        else
        {
            chunkSize = bigEndian ? be32(header + 4) : le32(header + 4);
            pos += 8;
        }
        if (pos + chunkSize > end)
        {
            // A chunk that overruns its list ends the walk; when it is the audio data itself,
            // the file was cut short and must not pass as a complete sample.
            if (id == fourCC("data") || id == fourCC("SSND"))
            {
                --listDepth;
                return fail("audio data chunk is truncated");
            }
            break;
        }
        if (!readChunk(listType, id, chunkSize))
        {
            --listDepth;
            if (*failureText == 0)
                failureText = "unreadable chunk";
            return false;
        }
        pos += chunkSize;
        file->seek(static_cast<int32_t>(pos));
        if (!caf && (chunkSize & 1) != 0 && pos < end)
        {
            uint8_t pad[8];
            if (file->read(pad, 1))
            {
                if (pad[0] == 0)
                    pos += 1;
                else if (file->read(pad + 1, 7) && pad[4] >= 0x20 && pad[4] <= 0x7A)
                    // A non-zero pad byte: the next chunk id starts one byte later.
                    pos += 1;
            }
            file->seek(static_cast<int32_t>(pos));
        }
    }
    --listDepth;
    return true;
}

bool ChunkFile::readChunk(uint32_t, uint32_t id, uint32_t size)
{
    if (id == fourCC("LIST") || id == fourCC("CAT "))
        return readList(size);
    return true;
}
