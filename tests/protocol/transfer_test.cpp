#include <gtest/gtest.h>

#include <numeric>

#include "support/recording_core.h"
#include "support/temp_dir.h"

namespace corvexia {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::RecordingCore;
namespace c = conversation;
using M = ConversationMemory;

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
        rig.core.SetFlashEnabled(true);
        rig.core.LoadFlashHex(dir.write("image.hex", text), false);
        rig.listener.events.clear();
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
    EXPECT_TRUE(rig.core.Transfer().FlashActive());

    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), pageRecord(1, page1));
    rig.clock.now = 1234;
    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));
    EXPECT_FALSE(rig.core.Transfer().FlashActive());
    EXPECT_EQ(rig.listener.steps(), (std::vector<ConversationEvent>{
                                        c::TransferStarted{M::Flash, 2},
                                        c::RecordSent{M::Flash, 0, 2, 0x000, false},
                                        c::RecordSent{M::Flash, 1, 2, 0x100, false},
                                        c::TransferEnded{M::Flash, 2, 2 * PageRecordSize + 2, 234},
                                    }));
    EXPECT_EQ(rig.core.Transfer().TransferStartTick(), 234u);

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
    const auto sent = rig.listener.all<c::RecordSent>();
    ASSERT_EQ(sent.size(), 6u);
    for (std::size_t i = 3; i < 6; ++i) {
        EXPECT_EQ(sent[i].index, 3u);
        EXPECT_EQ(sent[i].address, 0x300u);
        EXPECT_EQ(sent[i].repeat, i > 3) << "the record went out again at the target's request";
    }
}

TEST_F(FlashTransfer, ElapsedTimeSurvivesTheTickCountWrapping) {
    load(dataRecord(0, {1}) + ":00000001FF\n");
    rig.clock.now = 0xFFFFFFF0u;
    rig.feed({0x28, 0x3F});
    rig.clock.now = 0x10;
    rig.feed({0x7E});
    EXPECT_EQ(rig.listener.last<c::TransferEnded>()->elapsedMs, 32u);
    rig.clock.now = 0xFFFFFFFFu;
    rig.feed({0x28, 0x3F, 0x7E});  // starts and ends in the same millisecond
    EXPECT_EQ(rig.listener.last<c::TransferEnded>()->elapsedMs, 0u);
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
        rig.core.SetEepromFilePath(dir.write("data.hex", ":0301020001AB55CA\n:00000001FF\n"));
    }
    testing::TempDir dir;
    RecordingCore rig;
};

TEST_F(EepromTransfer, ReadsTheFileAfreshAndSendsEachByteRecord) {
    rig.clock.now = 7;
    rig.feed({0x29, 0x3F});
    EXPECT_EQ(rig.link.take(), (Bytes{0x01, 0x02, 0x01, 0x04}));
    const auto read = rig.listener.last<c::HexFileRead>();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->outcome.status, HexFileStatus::Read);
    EXPECT_EQ(read->outcome.count, 3u);
    EXPECT_EQ(rig.listener.last<c::RecordSent>(), (c::RecordSent{M::Eeprom, 0, 3, 258, false}));
    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), (Bytes{0x01, 0x03, 0xAB, 0xAF}));
    rig.feed({0x2D});
    EXPECT_EQ(rig.link.take(), (Bytes{0x01, 0x03, 0xAB, 0xAF}));
    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), (Bytes{0x01, 0x04, 0x55, 0x5A}));
    rig.clock.now = 19;
    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));
    EXPECT_FALSE(rig.core.Transfer().EepromActive());
    EXPECT_EQ(rig.listener.last<c::TransferEnded>(), (c::TransferEnded{M::Eeprom, 3, 4 * 4 + 2, 12}));
}

TEST_F(EepromTransfer, MissingFileSendsNothingOfTheLastReadNorCountsAsDone) {
    rig.feed({0x29, 0x3F, 0x7E, 0x7E, 0x7E});
    rig.link.take();
    rig.listener.events.clear();
    const std::string gone = (dir.path() / "gone.hex").string();
    rig.core.SetEepromFilePath(gone);
    rig.feed({0x29, 0x3F});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));
    const c::HexFileChecked checked{HexFileKind::Eeprom, gone, false, false, false, true};
    const HexFileOutcome missing{.kind = HexFileKind::Eeprom, .status = HexFileStatus::NoFile, .path = gone};
    EXPECT_EQ(rig.listener.steps(), (std::vector<ConversationEvent>{c::VerifyNotOffered{M::Eeprom}, checked,
                                                                    c::NotProgrammed{M::Eeprom, missing}}))
        << "no record and no end of a transfer";
    rig.feed({0x7E});
    EXPECT_TRUE(rig.link.sent.empty());
}

// The part takes a record for memory it has not got, or for its boot loader's own section,
// without writing it: an image that reaches past what the target reports, or into the boot
// section it reports, is not sent at all, and the board is not told of a success. A target
// that tells no size gets what the file holds.
TEST(TransferBeyondTarget, AnImagePastTheReportedMemoryIsNotSent) {
    struct Case {
        const char* name;
        bool flash;
        Bytes told;             // the target's information codes after its ping
        std::uint16_t address;  // of the file's one data byte
        bool refused;
        std::uint32_t beyond;  // the first byte address that does not fit
        const char* size;      // the size the target told
        std::uint32_t limit;   // the first address the image may not use
    };
    const Case cases[] = {
        {"last Flash page of an ATmega8", true, {0x41, 0x6C}, 0x1F00, false, 0, "", 0},
        {"first page past 8k", true, {0x41, 0x6C}, 0x2000, true, 0x2000, "8k Bytes", 0x2000},
        {"40k part", true, {0x72}, 0xA000, true, 0xA000, "40k Bytes", 0xA000},
        {"no Flash size told", true, {0x41}, 0x2000, false, 0, "", 0},
        {"last page below a 256-word boot section", true, {0x6C, 0x62}, 0x1DFF, false, 0, "", 0},
        {"a 256-word boot section", true, {0x6C, 0x62}, 0x1E00, true, 0x1E00, "256 Words", 0x1E00},
        {"the boot size told first", true, {0x62, 0x6C}, 0x1FF0, true, 0x1F00, "256 Words", 0x1E00},
        {"last page below a 1k-word boot section", true, {0x6E, 0x64}, 0x77FF, false, 0, "", 0},
        {"a 1k-word boot section", true, {0x6E, 0x64}, 0x7800, true, 0x7800, "1k Words", 0x7800},
        {"a boot size without a Flash size", true, {0x62}, 0x1E00, false, 0, "", 0},
        {"last EEPROM byte of 512", false, {0x31}, 0x01FF, false, 0, "", 0},
        {"first byte past 512", false, {0x31}, 0x0200, true, 0x0200, "512 Bytes", 0x0200},
        {"no EEPROM size told", false, {0x6C}, 0x0FFF, false, 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        RecordingCore rig;
        const std::string file = dir.write("image.hex", dataRecord(c.address, {0x5A}) + ":00000001FF\n");
        rig.core.SetFlashEnabled(c.flash);
        rig.core.SetEepromEnabled(!c.flash);
        if (c.flash)
            rig.core.LoadFlashHex(file, false);
        else
            rig.core.SetEepromFilePath(file);
        rig.feed({0x55});
        for (const std::uint8_t code : c.told) rig.feed({code});
        rig.link.take();
        rig.listener.events.clear();
        rig.feed({c.flash ? std::uint8_t{0x28} : std::uint8_t{0x29}, 0x3F});
        const Bytes sent = rig.link.take();
        if (!c.refused) {
            EXPECT_EQ(sent.size(), c.flash ? PageRecordSize : EepromRecordSize);
            EXPECT_TRUE(c.flash ? rig.core.Transfer().FlashActive() : rig.core.Transfer().EepromActive());
            continue;
        }
        EXPECT_EQ(sent, (Bytes{0xFF, 0xFF}));
        EXPECT_FALSE(rig.core.Transfer().Active());
        const auto notProgrammed = rig.listener.last<c::NotProgrammed>();
        ASSERT_TRUE(notProgrammed);
        EXPECT_EQ(notProgrammed->memory, c.flash ? M::Flash : M::Eeprom);
        const auto& beyond = std::get<c::BeyondTarget>(notProgrammed->why);
        EXPECT_EQ(beyond.address, c.beyond);
        EXPECT_STREQ(beyond.size->text, c.size);
        EXPECT_EQ(beyond.limit, c.limit);
    }
}

TEST_F(FlashTransfer, TheTargetSizesOfALastConversationAreForgottenAtTheNextPing) {
    load(dataRecord(0x2000, {0x5A}) + ":00000001FF\n");
    rig.feed({0x55, 0x41, 0x6C, 0x28, 0x3F});  // an ATmega8: refused
    rig.feed({0x55, 0x45, 0x28, 0x3F});        // the next part tells no Flash size
    EXPECT_TRUE(rig.core.Transfer().FlashActive());
    EXPECT_EQ(rig.link.sent.size(), 1 + 2 + 1 + PageRecordSize);
}

}  // namespace
}  // namespace corvexia
