#pragma once

#include "ChunkFile.h"
#include "audio/SampleHeader.h"

#include <cstdint>
#include <vector>

// Reads the header chunks of a WAV, AIFF, AIFC or CAF file: format, position of the first
// frame, root key, key and velocity range, loop, fine tune, beats and transients. Lives for one
// header read; the file stays with its owner.
class SampleInfo : public ChunkFile
{
public:
    SampleInfo(File* file, SampleHeader* sample, uint64_t* firstFrame);

    // Walks the file. On success the header is complete and consistent with the file: a known
    // format the engine converts, at least one channel, audio data that lies inside the file.
    // On failure one log line names the reason (failure() keeps it).
    bool readFile() override;
    bool readChunk(uint32_t listType, uint32_t id, uint32_t size) override;

private:
    bool readFormat(const uint8_t* d, uint32_t size);
    bool readCommon(const uint8_t* d, uint32_t size);
    bool readCafDescription(const uint8_t* d);
    void readCafMarkers(const uint8_t* d, uint32_t size);
    void readSampler(const uint8_t* d, uint32_t size);
    void readAcid(const uint8_t* d);
    void readBasc(const uint8_t* d);
    void readTrns(const uint8_t* d, uint32_t size);
    void readStrc(const uint8_t* d, uint32_t size);
    void finalizeAiffLoop();
    bool hasRootKey() const { return sample->rootKey >= 0; }

    SampleHeader* sample;
    uint64_t* firstFrame;
    int16_t loopStartMarker = -1;
    int16_t loopEndMarker = -1;
    std::vector<uint8_t> markers;

    bool formatKnown = false;
    bool dataFound = false;
    bool framesKnown = false;
    uint64_t dataPosition = 0;
    uint32_t dataBytes = 0;
};
