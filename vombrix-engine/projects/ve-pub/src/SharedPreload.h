#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class StreamBuffer;

namespace VombrixEngine
{
class ContentAdapter;

// One preloaded stretch of a content sample, in the byte layout of the sample's buffers. The
// data belong to the shared preload; buffers that use them only borrow the address.
struct PreloadRegion
{
    int64_t byteStart = 0; // 64-bit: the byte position in a long sample passes 2 GB
    int32_t byteCount = 0;
    bool isFloat = false;
    uint8_t* data = nullptr;
    PreloadRegion* next = nullptr; // further regions of the same sample
};

// The preloads of one content set, shared by every engine instance that opened it.
struct PreloadInstance
{
    std::string identifier;
    int32_t facades = 0;
    std::vector<PreloadRegion> regions; // one chain per sample-index record
    std::unique_ptr<std::mutex> mutex;  // guards the chains
};

// The process-wide table through which engine instances over the same content set (the same
// content identifier) load each preload region once and share it by address, so a second
// instance costs no second copy of the preloads.
//
// Threads: the table mutex guards the map and the facade counts and is never held while a
// sample loads; each instance's own mutex guards its region chains across a load.
class SharedPreload
{
public:
    SharedPreload() = default;
    SharedPreload(const SharedPreload&) = delete;
    SharedPreload& operator=(const SharedPreload&) = delete;
    ~SharedPreload();

    void addInstance(ContentAdapter* adapter);
    // The last instance to leave frees the content set's shared data.
    void removeInstance(ContentAdapter* adapter);

    // Loads a preload buffer of a content sample through the table: a region loaded before
    // with the same byte start and count is handed over without reading, anything else is
    // loaded and recorded. Samples outside any shared content set load on their own. True
    // when the buffer was loaded or shared; sharedData tells whether its data now belong to
    // the table (the buffer must then let go of them rather than free them).
    bool load(StreamBuffer& buffer, ContentAdapter* adapter, bool* sharedData = nullptr);

    // Bytes of sample data the table holds for a content set, and its facade count.
    int64_t bytesHeld(const std::string& identifier);
    int32_t facades(const std::string& identifier);

private:
    static void freeRegions(PreloadInstance& instance);

    std::mutex mutex;
    std::map<std::string, PreloadInstance*> instances;
};

extern SharedPreload sharedPreload;

void PreloadSharing_AttachInstance(ContentAdapter* adapter);
void PreloadSharing_DetachInstance(ContentAdapter* adapter);
} // namespace VombrixEngine
