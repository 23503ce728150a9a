#include "device_table.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/commands.h"

namespace corvexia::target {
namespace {

// The text the host shows for a code, from the shared protocol table.
std::string hostText(std::uint8_t code, TargetField field) {
    for (const auto& entry : TargetInfoCodes) {
        if (entry.code == code && entry.field == field) return entry.text;
    }
    return "(no such code)";
}

std::string bytesText(std::uint32_t bytes) {
    return bytes >= 1024 ? std::to_string(bytes / 1024) + "k Bytes" : std::to_string(bytes) + " Bytes";
}

std::string wordsText(std::uint32_t words) {
    return words >= 1024 ? std::to_string(words / 1024) + "k Words" : std::to_string(words) + " Words";
}

// Every figure a device reports must reach the host as the code whose text names that figure.
TEST(DeviceTable, ReportedCodesNameTheDevicesFigures) {
    ASSERT_EQ(deviceTable().size(), 8u);
    for (const auto& device : deviceTable()) {
        SCOPED_TRACE(std::string(device.name));
        for (auto bootWords : device.bootWordChoices) {
            const auto codes = targetInfoCodes(device, bootWords);
            ASSERT_EQ(codes.size(), 5u);
            EXPECT_EQ(hostText(codes[0], TargetField::Device), device.name);
            EXPECT_EQ(hostText(codes[1], TargetField::PageSize), bytesText(device.pageBytes));
            EXPECT_EQ(hostText(codes[2], TargetField::BootSize), wordsText(bootWords));
            EXPECT_EQ(hostText(codes[3], TargetField::FlashSize), bytesText(device.flashBytes));
            EXPECT_EQ(hostText(codes[4], TargetField::EepromSize), bytesText(device.eepromBytes));
        }
        // A boot section is whole 256-byte records, inside the Flash.
        EXPECT_EQ(device.defaultBootWords() * 2 % 256, 0u);
        EXPECT_LT(device.defaultBootWords() * 2, device.flashBytes);
        EXPECT_EQ(256 % device.pageBytes, 0u);
    }
}

TEST(DeviceTable, CodesOfTheOddSizes) {
    EXPECT_EQ(flashSizeCode(40 * 1024), 0x72);
    EXPECT_EQ(flashSizeCode(256 * 1024), 0x71);
    EXPECT_EQ(pageSizeCode(512), 0x56) << "0x55 is the ping";
    EXPECT_FALSE(pageSizeCode(1024));
    EXPECT_FALSE(bootSizeCode(8192));
}

TEST(DeviceTable, NamesAreFoundWhateverTheirCase) {
    ASSERT_NE(findDevice("atmega162"), nullptr);
    EXPECT_EQ(findDevice("atmega162")->name, "ATmega162");
    EXPECT_EQ(findDevice("ATmega1280"), nullptr);
    EXPECT_EQ(findDevice(""), nullptr);
}

}  // namespace
}  // namespace corvexia::target
