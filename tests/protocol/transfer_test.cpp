#include <gtest/gtest.h>

#include <numeric>

#include "support/recording_core.h"
#include "support/temp_dir.h"

namespace corvexia {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::RecordingCore;

std::string dataRecord(std::uint16_t address, const Bytes& data) {
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X00", static_cast<unsigned>(data.size()), address);
    std::string line = head;
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF);
    for (auto b : data) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
        sum += b;
    }
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + checksum + "\n";
}

// The page record the target must see for a page: number, data, sum of the data.
Bytes pageRecord(std::uint16_t page, const Bytes& data) {
    Bytes record(2 + data.size());
    record[0] = static_cast<std::uint8_t>(page >> 8);
    record[1] = static_cast<std::uint8_t>(page & 0xFF);
    std::copy(data.begin(), data.end(), record.begin() + 2);
    record.push_back(static_cast<std::uint8_t>(std::accumulate(data.begin(), data.end(), 0u)));
    return record;
}

class FlashTransfer : public ::testing::Test {
protected:
    void load(const std::string& text) {
        rig.display.flashBox = dir.write("image.hex", text);
        rig.core.SetFlashEnabled(true);
        rig.core.LoadFlashHex(false);
        rig.display.messages.clear();
    }
    testing::TempDir dir;
    RecordingCore rig;
};

TEST_F(FlashTransfer, WholeConversationSendsEachPageOnceThenTheEndMarker) {
    Bytes page0(256, 0xFF), page1(256, 0xFF);
    const Bytes first{0x0C, 0x94, 0x2A, 0x00}, second{0xDE, 0xAD};
    std::copy(first.begin(), first.end(), page0.begin());
    std::copy(second.begin(), second.end(), page1.begin() + 0x10);
    load(dataRecord(0x0000, first) + dataRecord(0x0110, second) + ":00000001FF\n");

    rig.clock.now = 1000;
    rig.feed({0x28, 0x3F});
    EXPECT_EQ(rig.link.take(), pageRecord(0, page0));
    EXPECT_EQ(rig.display.status, "Programming...... Please wait.");
    EXPECT_TRUE(rig.display.gauge.ShowText());
    EXPECT_EQ(rig.display.gauge.Progress(), 1);
    EXPECT_EQ(rig.display.gauge.MaxValue(), 2);

    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), pageRecord(1, page1));
    rig.clock.now = 1234;
    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));
    EXPECT_FALSE(rig.core.State().FlashActive);
    EXPECT_EQ(rig.display.status, "Succesful finished, Waiting for next target");
    EXPECT_EQ(rig.display.messages,
              (std::vector<std::string>{"Sending Page #0", "Sending Page #1", "All Done in : 234ms"}));
    EXPECT_EQ(rig.core.State().TransferStartTick, 234u);
    EXPECT_EQ(rig.display.gauge.Progress(), 2) << "the end step leaves the gauge";

    rig.feed({0x7E});
    EXPECT_TRUE(rig.link.sent.empty()) << "a further acknowledgement sends nothing";
}

TEST_F(FlashTransfer, RepeatSendsTheSameRecordAgainAndCountsItOnce) {
    std::string text;
    for (std::uint16_t page = 0; page < 5; ++page)
        text += dataRecord(static_cast<std::uint16_t>(page * 256), {static_cast<std::uint8_t>(page)});
    load(text + ":00000001FF\n");
    rig.feed({0x28, 0x3F, 0x7E, 0x7E, 0x7E});
    const Bytes before = rig.link.take();
    const Bytes record3(before.end() - PageRecordSize, before.end());
    EXPECT_EQ(record3[1], 3);
    rig.feed({0x2D});
    EXPECT_EQ(rig.link.take(), record3);
    rig.feed({0x25});
    EXPECT_EQ(rig.link.take(), record3);
    EXPECT_EQ(rig.display.gauge.Progress(), 4);
    EXPECT_EQ(std::count(rig.display.messages.begin(), rig.display.messages.end(), "Sending Page #3"), 3);
}

TEST_F(FlashTransfer, EmptyImageSendsOnlyTheEndMarker) {
    load(":00000001FF\n");
    rig.clock.now = 50;
    rig.feed({0x28, 0x3F});
    EXPECT_EQ(rig.link.sent, (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(rig.display.messages, std::vector<std::string>{"All Done in : 0ms"});
    EXPECT_EQ(rig.display.status, "Succesful finished, Waiting for next target");
}

TEST_F(FlashTransfer, ElapsedTimeSurvivesTheTickCountWrapping) {
    load(":00000001FF\n");
    rig.clock.now = 0xFFFFFFF0u;
    rig.feed({0x28, 0x3F});  // ends at once: no pages
    EXPECT_EQ(rig.display.messages.back(), "All Done in : 0ms");
    load(dataRecord(0, {1}) + ":00000001FF\n");
    rig.clock.now = 0xFFFFFFF0u;
    rig.feed({0x28, 0x3F});
    rig.clock.now = 0x10;
    rig.feed({0x7E});
    EXPECT_EQ(rig.display.messages.back(), "All Done in : 32ms");
}

TEST_F(FlashTransfer, ChecksumSumsOnlyTheDataBytes) {
    Bytes data(256, 0x00);
    data[0] = 0x12;
    data[1] = 0x34;
    load(":02FE00001234BA\n" + dataRecord(0xFE02, Bytes(254, 0x00)) + ":00000001FF\n");
    rig.feed({0x28, 0x3F});
    const Bytes sent = rig.link.take();
    ASSERT_EQ(sent.size(), PageRecordSize);
    EXPECT_EQ(sent[0], 0x00);
    EXPECT_EQ(sent[1], 0xFE);
    EXPECT_EQ(sent.back(), 0x46);
}

TEST_F(FlashTransfer, ErasedPageChecksumIsZero) {
    // Page 0 with one byte at 0xFF: the whole data area reads 0xFF.
    load(dataRecord(0x0000, {0xFF}) + ":00000001FF\n");
    rig.feed({0x28, 0x3F});
    EXPECT_EQ(rig.link.sent.back(), 0x00);
}

TEST_F(FlashTransfer, ImageReadAgainWithFewerPagesLeavesTheTransferItsPages) {
    load(dataRecord(0, {1}) + dataRecord(0x100, {2}) + dataRecord(0x200, {3}) + ":00000001FF\n");
    rig.feed({0x28, 0x3F, 0x7E});
    rig.link.take();
    load(dataRecord(0, {1}) + ":00000001FF\n");
    rig.feed({0x7E});
    const Bytes sent = rig.link.take();
    ASSERT_EQ(sent.size(), PageRecordSize);
    EXPECT_EQ(sent[1], 0x02);
    EXPECT_EQ(sent[2], 0x03);
    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));
}

class EepromTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        rig.core.SetEepromEnabled(true);
        rig.display.eepromBox = dir.write("data.hex", ":0301020001AB55CA\n:00000001FF\n");
    }
    testing::TempDir dir;
    RecordingCore rig;
};

TEST_F(EepromTransfer, ReadsTheFileAfreshAndSendsEachByteRecord) {
    rig.clock.now = 7;
    rig.feed({0x29, 0x3F});
    EXPECT_EQ(rig.link.take(), (Bytes{0x01, 0x02, 0x01, 0x04}));
    EXPECT_EQ(rig.display.messages,
              (std::vector<std::string>{"Open EEPROM Hex File", "EEPROM Hex File OK 3 Bytes", "Sending Byte #258"}));
    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), (Bytes{0x01, 0x03, 0xAB, 0xAF}));
    rig.feed({0x2D});
    EXPECT_EQ(rig.link.take(), (Bytes{0x01, 0x03, 0xAB, 0xAF}));
    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), (Bytes{0x01, 0x04, 0x55, 0x5A}));
    EXPECT_EQ(rig.display.gauge.Progress(), 3);
    rig.clock.now = 19;
    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));
    EXPECT_FALSE(rig.core.State().EepromActive);
    EXPECT_EQ(rig.display.messages.back(), "EEPROM Program Done in : 12ms");
    EXPECT_EQ(rig.display.status, "Succesful finished, Waiting for next target");
}

TEST_F(EepromTransfer, MissingFileSendsNothingOfTheLastReadNorCountsAsDone) {
    rig.feed({0x29, 0x3F, 0x7E, 0x7E, 0x7E});
    rig.link.take();
    rig.display.messages.clear();
    rig.display.eepromBox = (dir.path() / "gone.hex").string();
    rig.feed({0x29, 0x3F});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(rig.display.status, "EEPROM not programmed: No File...... Open file first!");
    EXPECT_EQ(rig.display.statusColor, StatusColor::Error);
    EXPECT_TRUE(rig.display.messages.empty()) << "no record and no done line";
    EXPECT_EQ(rig.core.FileName(FileBox::Eeprom), rig.display.eepromBox);
    rig.feed({0x7E});
    EXPECT_TRUE(rig.link.sent.empty());
}

// Both memories on one board: the EEPROM file, read afresh for its transfer, sets the
// gauge's maximum to its record count; the next board's Flash transfer must still show
// its share of the pages, not of the EEPROM's records.
TEST(TransferGauge, EachTransferShowsItsOwnShareWhateverTheOtherMemorySet) {
    testing::TempDir dir;
    RecordingCore rig;
    std::string flash;
    for (std::uint16_t page = 0; page < 4; ++page)
        flash += dataRecord(static_cast<std::uint16_t>(page * 256), {static_cast<std::uint8_t>(page)});
    rig.display.flashBox = dir.write("image.hex", flash + ":00000001FF\n");
    rig.display.eepromBox = dir.write("data.hex", dataRecord(0x0010, {1, 2}) + ":00000001FF\n");
    rig.core.SetFlashEnabled(true);
    rig.core.SetEepromEnabled(true);
    rig.core.LoadFlashHex(false);

    for (int board = 1; board <= 2; ++board) {
        SCOPED_TRACE(board);
        rig.feed({0x28, 0x3F});
        EXPECT_EQ(rig.display.gauge.Text(), "25%") << "page 1 of 4";
        rig.feed({0x7E, 0x7E});
        EXPECT_EQ(rig.display.gauge.Text(), "75%") << "page 3 of 4";
        rig.feed({0x7E, 0x7E});
        ASSERT_FALSE(rig.core.State().FlashActive);
        rig.feed({0x29, 0x3F});
        EXPECT_EQ(rig.display.gauge.Text(), "50%") << "record 1 of 2";
        rig.feed({0x7E, 0x7E, 0x40});
        ASSERT_FALSE(rig.core.State().EepromActive);
    }
}


// The part takes a record for memory it has not got without writing it: an image that
// reaches past what the target reports is not sent at all, and the board is not told
// of a success. A target that tells no size gets what the file holds.
TEST(TransferBeyondTarget, AnImagePastTheReportedMemoryIsNotSent) {
    struct Case {
        const char* name;
        bool flash;
        Bytes told;  // the target's information codes after its ping
        std::uint16_t address;  // of the file's one data byte
        std::string refused;    // the status line, empty when the transfer runs
    };
    const Case cases[] = {
        {"last Flash page of an ATmega8", true, {0x41, 0x6C}, 0x1F00, ""},
        {"first page past 8k", true, {0x41, 0x6C}, 0x2000,
         "Flash not programmed: the image has page 32 (from 0x02000), beyond the target's 8k Bytes of Flash"},
        {"40k part", true, {0x72}, 0xA000,
         "Flash not programmed: the image has page 160 (from 0x0A000), beyond the target's 40k Bytes of Flash"},
        {"no Flash size told", true, {0x41}, 0x2000, ""},
        {"last EEPROM byte of 512", false, {0x31}, 0x01FF, ""},
        {"first byte past 512", false, {0x31}, 0x0200,
         "EEPROM not programmed: the file has a byte at 0x0200, beyond the target's 512 Bytes of EEPROM"},
        {"no EEPROM size told", false, {0x6C}, 0x0FFF, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        RecordingCore rig;
        const std::string file = dir.write("image.hex", dataRecord(c.address, {0x5A}) + ":00000001FF\n");
        (c.flash ? rig.display.flashBox : rig.display.eepromBox) = file;
        rig.core.SetFlashEnabled(c.flash);
        rig.core.SetEepromEnabled(!c.flash);
        if (c.flash) rig.core.LoadFlashHex(false);
        rig.feed({0x55});
        for (const std::uint8_t code : c.told) rig.feed({code});
        rig.link.take();
        rig.display.notes.clear();
        rig.feed({c.flash ? std::uint8_t{0x28} : std::uint8_t{0x29}, 0x3F});
        const Bytes sent = rig.link.take();
        if (c.refused.empty()) {
            EXPECT_EQ(sent.size(), c.flash ? PageRecordSize : EepromRecordSize);
            EXPECT_TRUE(c.flash ? rig.core.State().FlashActive : rig.core.State().EepromActive);
            continue;
        }
        EXPECT_EQ(sent, (Bytes{0xFF, 0xFF}));
        EXPECT_EQ(rig.display.status, c.refused);
        EXPECT_EQ(rig.display.statusColor, StatusColor::Error);
        EXPECT_FALSE(rig.core.State().FlashActive || rig.core.State().EepromActive);
        ASSERT_FALSE(rig.display.notes.empty());
        const ConversationNote& note = rig.display.notes.back();
        EXPECT_EQ(note.step, ConversationStep::NotProgrammed);
        EXPECT_EQ(note.memory, c.flash ? ConversationMemory::Flash : ConversationMemory::Eeprom);
        EXPECT_EQ(c.refused.substr(c.refused.find(": ") + 2), note.reason);
    }
}

TEST_F(FlashTransfer, TheTargetSizesOfALastConversationAreForgottenAtTheNextPing) {
    load(dataRecord(0x2000, {0x5A}) + ":00000001FF\n");
    rig.feed({0x55, 0x41, 0x6C, 0x28, 0x3F});  // an ATmega8: refused
    rig.feed({0x55, 0x45, 0x28, 0x3F});        // the next part tells no Flash size
    EXPECT_TRUE(rig.core.State().FlashActive);
    EXPECT_EQ(rig.link.sent.size(), 1 + 2 + 1 + PageRecordSize);
}

// A board whose Flash was not programmed is no success, whatever its EEPROM transfer did.
TEST_F(FlashTransfer, AMemoryNotProgrammedStaysTheStatusToTheConversationsEnd) {
    rig.display.eepromBox = dir.write("data.hex", dataRecord(0x0010, {1}) + ":00000001FF\n");
    rig.core.SetFlashEnabled(true);
    rig.core.SetEepromEnabled(true);
    rig.feed({0x55, 0x28, 0x3F});  // no Flash file read
    rig.feed({0x29, 0x3F, 0x7E});
    EXPECT_FALSE(rig.core.State().EepromActive) << "the EEPROM transfer has ended";
    EXPECT_EQ(rig.display.messages.back().rfind("EEPROM Program Done in : ", 0), 0u);
    EXPECT_EQ(rig.display.status, "Flash not programmed, no image: no Flash file read");
    EXPECT_EQ(rig.display.statusColor, StatusColor::Error);

    load(dataRecord(0, {1}) + ":00000001FF\n");
    rig.feed({0x55, 0x28, 0x3F, 0x7E, 0x29, 0x3F, 0x7E});
    EXPECT_EQ(rig.display.status, "Succesful finished, Waiting for next target") << "the next board starts afresh";
    EXPECT_EQ(rig.display.statusColor, StatusColor::Default);
}

}  // namespace
}  // namespace corvexia
