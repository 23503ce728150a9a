// One board's bytes (its serial number) laid over the records of its transfer, checksums
// included, while the loaded image stays as it is for the next board.
#include <gtest/gtest.h>

#include "protocol/image_patch.h"
#include "support/recording_core.h"
#include "support/temp_dir.h"

namespace corvexia {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::RecordingCore;
using M = ConversationMemory;

// Two pages of 0x00 (pages 0 and 1) and nothing beyond.
std::string twoPages() {
    std::string text;
    char line[64];
    for (unsigned address = 0; address < 0x200; address += 16) {
        unsigned sum = 16 + (address >> 8) + (address & 0xFF);
        std::snprintf(line, sizeof line, ":10%04X00%s%02X\n", address, std::string(32, '0').c_str(),
                      (0x100 - sum % 256) % 256);
        text += line;
    }
    return text + ":00000001FF\n";
}

// The page record's data and checksum as the target receives them.
std::pair<Bytes, std::uint8_t> pageSent(const Bytes& record) {
    Bytes data(record.begin() + 2, record.begin() + 2 + 256);
    return {data, record.back()};
}

TEST(ImagePatch, AFlashPatchAcrossTwoPagesChangesThisBoardsRecordsOnly) {
    testing::TempDir dir;
    RecordingCore rig;
    rig.core.SetFlashEnabled(true);
    rig.core.LoadFlashHex(dir.write("image.hex", twoPages()), false);
    std::vector<FlashSlot> slots;
    for (std::uint32_t i = 0; i < rig.core.Flash().ActivePageCount(); ++i) slots.push_back(rig.core.Flash().Slot(i));
    ASSERT_TRUE(FlashImageHolds(slots, 0x1FC, 4));
    EXPECT_FALSE(FlashImageHolds(slots, 0x1FE, 4)) << "page 2 is not in the image";

    rig.core.SetBoardPatch(ImagePatch{M::Flash, 0xFE, {0x12, 0x34, 0x56, 0x78}});
    rig.feed({0x28, 0x3F});
    auto [first, firstSum] = pageSent(rig.link.take());
    rig.feed({0x7E});
    auto [second, secondSum] = pageSent(rig.link.take());
    EXPECT_EQ(first[0xFE], 0x12);
    EXPECT_EQ(first[0xFF], 0x34);
    EXPECT_EQ(firstSum, 0x46);
    EXPECT_EQ(second[0], 0x56);
    EXPECT_EQ(second[1], 0x78);
    EXPECT_EQ(secondSum, static_cast<std::uint8_t>(0x56 + 0x78));
    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));

    // The next board, without a patch, gets the image as the file gave it.
    rig.core.SetBoardPatch(std::nullopt);
    rig.feed({0x28, 0x3F});
    EXPECT_EQ(pageSent(rig.link.take()), (std::pair{Bytes(256, 0x00), std::uint8_t{0}}));
}

TEST(ImagePatch, AnEepromPatchReplacesItsBytesWithTheirChecksums) {
    testing::TempDir dir;
    RecordingCore rig;
    rig.core.SetEepromEnabled(true);
    // Four bytes at 0x10 to 0x13.
    rig.core.SetEepromFilePath(dir.write("data.hex", ":0400100001020304E2\n:00000001FF\n"));
    // A Flash patch leaves the EEPROM alone.
    rig.core.SetBoardPatch(ImagePatch{M::Flash, 0x11, {0xAA}});
    rig.feed({0x29, 0x3F});
    EXPECT_EQ(rig.link.take(), (Bytes{0x00, 0x10, 0x01, 0x11}));
    rig.feed({0x7E, 0x7E, 0x7E, 0x7E});
    rig.link.take();

    rig.core.SetBoardPatch(ImagePatch{M::Eeprom, 0x11, {0xAA, 0xBB}});
    Bytes sent;
    rig.feed({0x29, 0x3F});
    for (int i = 0; i < 4; ++i) {
        const Bytes record = rig.link.take();
        sent.insert(sent.end(), record.begin(), record.end());
        rig.feed({0x7E});
    }
    EXPECT_EQ(sent,
              (Bytes{0x00, 0x10, 0x01, 0x11, 0x00, 0x11, 0xAA, 0xBB, 0x00, 0x12, 0xBB, 0xCD, 0x00, 0x13, 0x04, 0x17}));

    EepromRecords records;
    records.records[0] = {0x00, 0x10, 0, 0};
    records.records[1] = {0x00, 0x11, 0, 0};
    EXPECT_TRUE(EepromRecordsHold(records, 2, 0x10, 2));
    EXPECT_FALSE(EepromRecordsHold(records, 2, 0x11, 2));
    EXPECT_FALSE(EepromRecordsHold(records, 2, 0x10, 0));
}

}  // namespace
}  // namespace corvexia
