#pragma once

#include <cstdint>
#include <string>

// A minimal read-only file. Sizes and positions are 32-bit: sample files are limited to
// 2147483647 bytes.
class File
{
public:
    virtual ~File() = default;
    virtual int32_t bytes() const = 0;
    virtual int32_t position() const = 0;
    // Absolute seek; true when the new position equals offset.
    virtual bool seek(int32_t offset) = 0;
    // Reads size bytes at the position and advances it by size; true when all were read.
    virtual bool read(void* destination, int32_t size) = 0;

    // A FileImpl over path, or null when the file cannot be opened or is empty.
    static File* open(const char* path);
    // Deletes the file (null allowed).
    static void close(File* file);
};

// File over an operating-system file descriptor.
class FileImpl : public File
{
public:
    // Opens read-only; on failure bytes() is 0 and the system's error text goes to stderr.
    explicit FileImpl(const char* path);
    ~FileImpl() override;
    FileImpl(const FileImpl&) = delete;
    FileImpl& operator=(const FileImpl&) = delete;

    int32_t bytes() const override { return size; }
    int32_t position() const override { return pos; }
    bool seek(int32_t offset) override;
    bool read(void* destination, int32_t n) override;

    static int openFiles();
    static int openFileLimit();

private:
    int descriptor = -1;
    int32_t size = 0;
    int32_t pos = 0;
};
