#include <gtest/gtest.h>

#include <set>

#include "support/recording_core.h"
#include "support/temp_dir.h"

namespace corvexia {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::RecordingCore;
namespace c = conversation;
using M = ConversationMemory;

// The information codes, typed here from the target's documentation rather than taken
// from the code under test.
struct InfoCase {
    std::uint8_t code;
    TargetField field;
    const char* text;
};
// Used twice: to check the text each code puts into its field, and to list the codes that get no
// answer. A code the core knows but this table lacks would be expected to be echoed, and the test
// of all byte values would fail.
const InfoCase infoCases[] = {
    {'A', TargetField::Device, "ATmega8"},       {'B', TargetField::Device, "ATmega16"},
    {'C', TargetField::Device, "ATmega64"},      {'D', TargetField::Device, "ATmega128"},
    {'E', TargetField::Device, "ATmega32"},      {'F', TargetField::Device, "ATmega162"},
    {'L', TargetField::Device, "ATmega48"},      {'M', TargetField::Device, "ATmega88"},
    {'Q', TargetField::PageSize, "32 Bytes"},    {'R', TargetField::PageSize, "64 Bytes"},
    {'S', TargetField::PageSize, "128 Bytes"},   {'T', TargetField::PageSize, "256 Bytes"},
    {'V', TargetField::PageSize, "512 Bytes"},   {'a', TargetField::BootSize, "128 Words"},
    {'b', TargetField::BootSize, "256 Words"},   {'c', TargetField::BootSize, "512 Words"},
    {'d', TargetField::BootSize, "1k Words"},    {'e', TargetField::BootSize, "2k Words"},
    {'f', TargetField::BootSize, "4k Words"},    {'g', TargetField::FlashSize, "1k Bytes"},
    {'h', TargetField::FlashSize, "2k Bytes"},   {'i', TargetField::FlashSize, "4k Bytes"},
    {'l', TargetField::FlashSize, "8k Bytes"},   {'m', TargetField::FlashSize, "16k Bytes"},
    {'n', TargetField::FlashSize, "32k Bytes"},  {'o', TargetField::FlashSize, "64k Bytes"},
    {'p', TargetField::FlashSize, "128k Bytes"}, {'q', TargetField::FlashSize, "256k Bytes"},
    {'r', TargetField::FlashSize, "40k Bytes"},  {'.', TargetField::EepromSize, "64 Bytes"},
    {'/', TargetField::EepromSize, "128 Bytes"}, {'0', TargetField::EepromSize, "256 Bytes"},
    {'1', TargetField::EepromSize, "512 Bytes"}, {'2', TargetField::EepromSize, "1k Bytes"},
    {'3', TargetField::EepromSize, "2k Bytes"},  {'4', TargetField::EepromSize, "4k Bytes"},
};

// A Flash image of two pages, 0 and 1, with the Flash box ticked.
void loadTwoPages(RecordingCore& rig) {
    rig.core.SetFlashEnabled(true);
    rig.core.LoadFlashHex(std::string(CORVEXIA_TEST_DATA) + "/flash_two_pages.hex", false);
    rig.listener.events.clear();
}

TEST(ProcessTargetByte, EmptyQueueOpensTheReadGateAndSendsNothing) {
    RecordingCore rig;
    rig.core.ProcessTargetByte();
    EXPECT_TRUE(rig.core.ReadEnabled());
    EXPECT_TRUE(rig.link.sent.empty());
    EXPECT_TRUE(rig.listener.events.empty());

    rig.receive({0x00, 0x01});
    rig.core.ProcessTargetByte();
    EXPECT_FALSE(rig.core.ReadEnabled()) << "a call that takes a byte closes the gate";
    EXPECT_EQ(rig.listener.events, std::vector<ConversationEvent>{c::TargetByte{0x00}}) << "exactly one byte per call";
    EXPECT_EQ(rig.link.take(), Bytes{0x00});
    rig.core.ProcessTargetByte();
    EXPECT_EQ(rig.link.take(), Bytes{0x01});
}

TEST(ProcessTargetByte, EveryByteValueHasItsAnswer) {
    std::set<std::uint8_t> silent{0x28, 0x29, 0x7E, 0x2D, 0x25, 0x40};
    for (const auto& info : infoCases) silent.insert(info.code);
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        RecordingCore rig;
        rig.core.SetFlashEnabled(true);
        rig.core.SetEepromEnabled(true);
        rig.feed({byte});
        Bytes expected;
        if (byte == 0x3F || byte == 0x26)
            expected = {0xFF, 0xFF};
        else if (byte == 0x5E)
            expected = {0x24};
        else if (!silent.count(byte))
            expected = {byte};
        EXPECT_EQ(rig.link.sent, expected) << "byte 0x" << std::hex << value;
        EXPECT_EQ(rig.listener.count<c::PingEchoed>(), byte == 0x55 ? 1u : 0u) << "byte 0x" << std::hex << value;
        EXPECT_EQ(rig.listener.count<c::ApplicationRunning>(), byte == 0x40 ? 1u : 0u)
            << "byte 0x" << std::hex << value;
    }
}

TEST(ProcessTargetByte, InformationCodesFillTheirFields) {
    for (const auto& info : infoCases) {
        RecordingCore rig;
        rig.feed({info.code});
        const auto told = rig.listener.all<c::TargetInfo>();
        ASSERT_EQ(told.size(), 1u) << info.code;
        EXPECT_EQ(told[0].code->field, info.field) << info.code;
        EXPECT_STREQ(told[0].code->text, info.text);
    }
}

TEST(ProcessTargetByte, PingIsEchoedThenTold) {
    RecordingCore rig;
    rig.feed({0x55});
    EXPECT_EQ(rig.link.sent, Bytes{0x55});
    EXPECT_EQ(rig.listener.steps(), std::vector<ConversationEvent>{c::PingEchoed{}});
}

TEST(ProcessTargetByte, ProgrammingRequestNeedsASelectCodeAndItsCheckBox) {
    struct Case {
        const char* name;
        bool flash;
        bool eeprom;
        bool twoPages;  // a Flash image of two pages has been read
        std::vector<std::uint8_t> bytes;
        bool flashActive;
        bool eepromActive;
        std::size_t sent;  // bytes on the wire: FF FF, or the first page record
    };
    const Case cases[] = {
        {"no select code", true, true, true, {0x3F}, false, false, 2},
        {"flash box off", false, true, true, {0x28, 0x3F}, false, false, 2},
        {"eeprom box off", true, false, true, {0x29, 0x3F}, false, false, 2},
        {"flash on", true, false, true, {0x28, 0x3F}, true, false, PageRecordSize},
        // An empty image is no error: the transfer sends only its end marker.
        {"flash on, no image", true, false, false, {0x28, 0x3F}, false, false, 2},
        // No EEPROM file: the empty list ends the transfer at once.
        {"last select wins", true, true, true, {0x28, 0x29, 0x3F}, false, false, 2},
    };
    for (const auto& c : cases) {
        RecordingCore rig;
        if (c.twoPages) loadTwoPages(rig);
        rig.core.SetFlashEnabled(c.flash);
        rig.core.SetEepromEnabled(c.eeprom);
        for (auto b : c.bytes) rig.feed({b});
        ASSERT_EQ(rig.link.sent.size(), c.sent) << c.name;
        if (c.sent == 2) {
            EXPECT_EQ(rig.link.sent, (Bytes{0xFF, 0xFF})) << c.name;
        }
        EXPECT_EQ(rig.core.Transfer().FlashActive(), c.flashActive) << c.name;
        EXPECT_EQ(rig.core.Transfer().EepromActive(), c.eepromActive) << c.name;
        EXPECT_EQ(rig.core.MemorySelect(), 0) << c.name;
    }
}

TEST(ProcessTargetByte, SecondRequestWithoutSelectIsRefusedAndTransferGoesOn) {
    RecordingCore rig;
    loadTwoPages(rig);
    ASSERT_EQ(rig.core.Flash().ActivePageCount(), 2u);
    rig.feed({0x28, 0x3F});
    EXPECT_EQ(rig.link.take().size(), PageRecordSize);
    rig.feed({0x3F});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(rig.listener.last<c::MemoryRefused>(), c::MemoryRefused{M::None});
    EXPECT_TRUE(rig.core.Transfer().FlashActive());
    rig.feed({0x7E});
    const Bytes second = rig.link.take();
    ASSERT_EQ(second.size(), PageRecordSize);
    EXPECT_EQ(second[1], 0x01) << "the acknowledgement moved on to page 1";
}

TEST(ProcessTargetByte, HonouredRequestForTheOtherMemoryEndsTheRunningTransfer) {
    RecordingCore rig;
    loadTwoPages(rig);
    rig.core.SetEepromEnabled(true);
    rig.feed({0x28, 0x3F});
    ASSERT_TRUE(rig.core.Transfer().FlashActive());
    rig.feed({0x29, 0x3F});
    EXPECT_FALSE(rig.core.Transfer().FlashActive());
    // No EEPROM file: only the end marker goes out, so the EEPROM transfer is over too.
    EXPECT_FALSE(rig.core.Transfer().EepromActive());
    const auto notProgrammed = rig.listener.last<c::NotProgrammed>();
    ASSERT_TRUE(notProgrammed);
    EXPECT_EQ(notProgrammed->memory, M::Eeprom);
    EXPECT_EQ(std::get<HexFileOutcome>(notProgrammed->why).status, HexFileStatus::NoFile);
}

TEST(ProcessTargetByte, AcknowledgeAndRepeatOutsideATransferAreIgnored) {
    RecordingCore rig;
    rig.feed({0x7E, 0x2D, 0x25});
    EXPECT_TRUE(rig.link.sent.empty());
    EXPECT_TRUE(rig.listener.steps().empty());
}

TEST(ProcessTargetByte, LockBitsRequestSendsThePairOnlyWhenEnabled) {
    RecordingCore rig;
    rig.lockBits.application = 3;  // Mode 4
    rig.lockBits.bootLoader = 1;   // Mode 2
    rig.feed({0x26});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(rig.listener.steps(), std::vector<ConversationEvent>{c::LockBitsRefused{}});
    EXPECT_EQ(rig.core.LockBitsPair(), (LockBitsPairType{0xFF, 0xFF}));

    rig.core.SetLockBitsEnabled(true);
    rig.feed({0x26});
    EXPECT_EQ(rig.link.take(), (Bytes{0xE7, 0x18}));
    EXPECT_EQ(rig.listener.last<c::LockBitsSent>(), c::LockBitsSent{0xE7});
}

TEST(ProcessTargetByte, LockBitsUntouchedChoiceIsAllProtectionOff) {
    RecordingCore rig;
    rig.core.SetLockBitsEnabled(true);
    rig.feed({0x26});
    EXPECT_EQ(rig.link.sent, (Bytes{0xFF, 0x00}));
    EXPECT_EQ(rig.listener.last<c::LockBitsSent>(), c::LockBitsSent{0xFF});
}

TEST(ProcessTargetByte, ApplicationRunningEndsTheTransfer) {
    RecordingCore rig;
    loadTwoPages(rig);
    rig.feed({0x28, 0x3F});
    rig.link.take();
    rig.feed({0x40});
    EXPECT_FALSE(rig.core.Transfer().FlashActive());
    EXPECT_TRUE(std::holds_alternative<c::ApplicationRunning>(rig.listener.steps().back()));
    rig.feed({0x7E});
    EXPECT_TRUE(rig.link.sent.empty()) << "an acknowledgement after the application started does nothing";
}

// The steps a front end follows the conversation by, in the order the target causes them:
// each target byte before its answer, the transfer's start with its record count, every
// record with where it goes and whether it went out again, the end with the records and
// bytes sent and its time, a loader that does not offer to verify, refusals, the lock byte
// and the application's start.
TEST(ProcessTargetByte, EachStepOfTheConversationIsToldInOrder) {
    RecordingCore rig;
    loadTwoPages(rig);
    rig.core.SetLockBitsEnabled(true);
    rig.lockBits.application = 1;
    rig.clock.now = 1000;
    rig.feed({0x28, 0x3F, 0x2D, 0x7E});
    rig.clock.now = 1250;
    rig.feed({0x7E, 0x29, 0x3F, 0x26, 0x40});

    // Three page records (one of them again) and the end marker.
    const std::uint64_t flashBytes = 3 * PageRecordSize + 2;
    const std::vector<ConversationEvent> expected{
        c::TargetByte{0x28},
        c::TargetByte{0x3F},
        c::TransferStarted{M::Flash, 2},
        c::RecordSent{M::Flash, 0, 2, 0x000, false},
        c::TargetByte{0x2D},
        c::RecordSent{M::Flash, 0, 2, 0x000, true},
        c::TargetByte{0x7E},
        c::RecordSent{M::Flash, 1, 2, 0x100, false},
        c::TargetByte{0x7E},
        c::TransferEnded{M::Flash, 2, flashBytes, 250},
        c::TargetByte{0x29},
        // A loader that verifies would have offered to here.
        c::VerifyNotOffered{M::Flash},
        c::TargetByte{0x3F},
        c::MemoryRefused{M::Eeprom},
        c::TargetByte{0x26},
        c::LockBitsSent{0xFB},
        c::TargetByte{0x40},
        c::ApplicationRunning{},
    };
    EXPECT_EQ(rig.listener.events, expected);
}

// Nothing to send is no success: a Flash file with no data, like no file at all, leaves
// the target with the end marker and the board with the news that it was not programmed.
TEST(ProcessTargetByte, AFlashRequestWithNoImageIsToldAsNotProgrammed) {
    testing::TempDir dir;
    RecordingCore empty;
    empty.core.SetFlashEnabled(true);
    const std::string noPages = dir.write("no_pages.hex", ":00000001FF\n");
    const auto read = empty.core.LoadFlashHex(noPages, false);
    ASSERT_TRUE(read && read->ok());
    empty.listener.events.clear();
    empty.feed({0x28, 0x3F});
    EXPECT_EQ(empty.link.sent, (Bytes{0xFF, 0xFF}));
    const std::vector<ConversationEvent> emptyFile{c::NotProgrammed{M::Flash, *read}};
    EXPECT_EQ(empty.listener.steps(), emptyFile);

    RecordingCore none;
    none.core.SetFlashEnabled(true);
    none.feed({0x28, 0x3F});
    const std::vector<ConversationEvent> notProgrammed{c::NotProgrammed{M::Flash, c::NoFlashFileRead{}}};
    EXPECT_EQ(none.listener.steps(), notProgrammed);
    EXPECT_EQ(none.link.sent, (Bytes{0xFF, 0xFF}));
}

// An EEPROM file with no data is sent as what it is: only the end marker.
TEST(ProcessTargetByte, AnEmptyEepromTransferIsToldAsStartedAndEndedWithNoRecord) {
    testing::TempDir dir;
    RecordingCore empty;
    empty.core.SetEepromEnabled(true);
    empty.core.SetEepromFilePath(dir.write("no_bytes.hex", ":00000001FF\n"));
    empty.feed({0x29, 0x3F});
    EXPECT_EQ(empty.link.sent, (Bytes{0xFF, 0xFF}));
    const auto steps = empty.listener.steps();
    ASSERT_GE(steps.size(), 2u);
    const ConversationEvent started = c::TransferStarted{M::Eeprom, 0};
    const ConversationEvent ended = c::TransferEnded{M::Eeprom, 0, 2, 0};
    EXPECT_EQ(steps[steps.size() - 2], started);
    EXPECT_EQ(steps.back(), ended);
}

TEST(ProcessTargetByte, QueryIsAnsweredAndTold) {
    RecordingCore rig;
    rig.feed({0x5E});
    EXPECT_EQ(rig.link.sent, Bytes{0x24});
    EXPECT_EQ(rig.listener.steps(), std::vector<ConversationEvent>{c::QueryAnswered{}});
}

}  // namespace
}  // namespace corvexia
