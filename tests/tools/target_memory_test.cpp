#include "target_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace corvexia::target {
namespace {

using corvexia::testing::TempDir;

TEST(TargetMemory, StartsErased) {
    const TargetMemory memory(32 * 1024, 1024);
    EXPECT_EQ(memory.flash, std::vector<std::uint8_t>(32 * 1024, 0xFF));
    EXPECT_EQ(memory.eeprom, std::vector<std::uint8_t>(1024, 0xFF));
    EXPECT_EQ(memory.lockByte, 0xFF);
}

TEST(IntelHex, ErasedImageIsTheEndRecordAlone) {
    EXPECT_EQ(toIntelHex(std::vector<std::uint8_t>(4096, 0xFF)), ":00000001FF\n");
}

TEST(IntelHex, LinesOfSixteenWithSegmentRecordsAbove64K) {
    std::vector<std::uint8_t> image(128 * 1024, 0xFF);
    image[0x10] = 0x01;
    image[0x11] = 0x02;
    image[0x1FFFF] = 0x00;
    const std::string hex = toIntelHex(image);
    EXPECT_EQ(hex,
              ":100010000102FFFFFFFFFFFFFFFFFFFFFFFFFFFFEB\n"
              ":020000021000EC\n"
              ":10FFF000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0010\n"
              ":00000001FF\n");
}

// An independent reader must get back exactly what the target holds.
TEST(IntelHex, SrecordReadsBackTheImage) {
#ifndef SREC_CAT_PROGRAM
    GTEST_SKIP() << "srec_cat is not installed";
#else
    TempDir dir;
    std::vector<std::uint8_t> image(128 * 1024, 0xFF);
    for (std::size_t i = 0; i < image.size(); i += 97) image[i] = static_cast<std::uint8_t>(i * 31 / 97);
    ASSERT_EQ(writeImageFile(dir / "image.hex", image, ImageFormat::IntelHex), "");
    const std::string command = std::string(SREC_CAT_PROGRAM) + " " + (dir / "image.hex").string() +
                                " -intel -fill 0xFF 0 0x20000 -o " + (dir / "image.bin").string() + " -binary";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(corvexia::testing::readBytes(dir / "image.bin"), image);
#endif
}

TEST(ImageFile, BinaryIsTheWholeMemoryAndReplacesTheOldFile) {
    TempDir dir;
    std::vector<std::uint8_t> image(512, 0xFF);
    image[511] = 0x5A;
    {
        std::ofstream old(dir / "eeprom.bin");
        old << "an older and longer file than the memory image, which must be gone after the write";
    }
    ASSERT_EQ(writeImageFile(dir / "eeprom.bin", image, ImageFormat::Binary), "");
    EXPECT_EQ(corvexia::testing::readBytes(dir / "eeprom.bin"), image);
    EXPECT_FALSE(std::filesystem::exists(dir / "eeprom.bin.partial"));
}

TEST(ImageFile, UnwritablePlaceIsReported) {
    TempDir dir;
    const auto error =
        writeImageFile(dir / "no-such-folder" / "flash.bin", std::vector<std::uint8_t>(8, 0xFF), ImageFormat::Binary);
    EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;
}

}  // namespace
}  // namespace corvexia::target
