/*
 * Checks File's whole cycle on real files in a scratch folder: which paths open, how seek and read
 * move the position, and how the count of open files follows open and close.
 */
#include "os/File.h"

#include "support/ScratchFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace fs = std::filesystem;

TEST(File, OpensOnlyReadableNonEmptyFilesAndCountsThem)
{
    const ScratchFolder folder;
    const fs::path dir = folder.path();
    // The temporary stream closes at the end of the statement, so the bytes are on file before
    // open is tried.
    std::ofstream(dir / "ten.bin", std::ios::binary) << "0123456789";
    std::ofstream(dir / "empty.bin", std::ios::binary);

    EXPECT_EQ(File::open((dir / "empty.bin").c_str()), nullptr);
    testing::internal::CaptureStderr(); // the system's reason for the missing file
    EXPECT_EQ(File::open((dir / "missing.bin").c_str()), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(File::open(nullptr), nullptr);

    // Counted relative to this value, so files already open elsewhere do not matter.
    const int before = FileImpl::openFiles();
    File* file = File::open((dir / "ten.bin").c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FileImpl::openFiles(), before + 1);
    EXPECT_GE(FileImpl::openFileLimit(), 1);
    EXPECT_EQ(file->bytes(), 10);
    EXPECT_EQ(file->position(), 0);
    char buffer[8] = {};
    // Seeking to 6 and reading 3 ends at 9 of 10.
    ASSERT_TRUE(file->seek(6));
    ASSERT_TRUE(file->read(buffer, 3));
    EXPECT_EQ(std::string(buffer, 3), "678");
    EXPECT_EQ(file->position(), 9);
    EXPECT_FALSE(file->read(buffer, 4)); // only one byte left
    EXPECT_FALSE(file->seek(-1));
    ASSERT_TRUE(file->seek(0));
    ASSERT_TRUE(file->read(buffer, 2));
    EXPECT_EQ(std::string(buffer, 2), "01");
    File::close(file);
    EXPECT_EQ(FileImpl::openFiles(), before);
    File::close(nullptr);
}
