/*
 * Feeds protocol bytes to the core and checks what goes back over the link, what the display is
 * told and what state is left. A select code, 0x28 for Flash or 0x29 for EEPROM, is held until the
 * request 0x3F uses it up. Records then go out one at a time, 0x7E asking for the next and 0x2D
 * for the same one again, until FF FF ends the transfer. The link gathers all that is sent, so
 * tests call take to empty it between steps.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/recording_core.h"
#include "support/temp_dir.h"

namespace corvexia {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::RecordingCore;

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
    rig.display.flashBox = std::string(CORVEXIA_TEST_DATA) + "/flash_two_pages.hex";
    // The flag has to be set before the load, which reads nothing while Flash is disabled.
    rig.core.SetFlashEnabled(true);
    rig.core.LoadFlashHex(false);
}

TEST(ProcessTargetByte, EmptyQueueOpensTheReadGateAndSendsNothing) {
    RecordingCore rig;
    rig.core.ProcessTargetByte();
    EXPECT_TRUE(rig.core.State().ReadEnabled);
    EXPECT_TRUE(rig.link.sent.empty());

    // Unlike feed, receive only queues the bytes, so the test itself decides how many calls
    // process them. Two are queued to show that one call leaves the second waiting.
    rig.receive({0x00, 0x01});
    rig.core.ProcessTargetByte();
    EXPECT_FALSE(rig.core.State().ReadEnabled) << "a call that takes a byte closes the gate";
    EXPECT_EQ(rig.core.Queue().readPosition, 1u) << "exactly one byte per call";
}

TEST(ProcessTargetByte, EveryByteValueHasItsAnswer) {
    // The selects, the acknowledgement, 0x2D, 0x25 and 0x40 get no answer in an idle core, and
    // neither do the information codes added below.
    std::set<std::uint8_t> silent{0x28, 0x29, 0x7E, 0x2D, 0x25, 0x40};
    for (const auto& info : infoCases) silent.insert(info.code);
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    // Each value gets a new core, so a select code cannot affect the request that comes later.
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        RecordingCore rig;
        rig.core.SetFlashEnabled(true);
        rig.core.SetEepromEnabled(true);
        rig.feed({byte});
        Bytes expected;
        // Both are refusals here: 0x3F has no select code before it, though both memories are
        // enabled, and 0x26 finds the lock bits disabled. Any byte without a meaning of its own is
        // echoed.
        if (byte == 0x3F || byte == 0x26)
            expected = {0xFF, 0xFF};
        else if (byte == 0x5E)
            expected = {0x24};
        else if (!silent.count(byte))
            expected = {byte};
        EXPECT_EQ(rig.link.sent, expected) << "byte 0x" << std::hex << value;
        const bool messaged = byte == 0x55 || byte == 0x40;
        EXPECT_EQ(rig.display.messages.size(), messaged ? 1u : 0u) << "byte 0x" << std::hex << value;
    }
}

TEST(ProcessTargetByte, InformationCodesFillTheirFields) {
    for (const auto& info : infoCases) {
        RecordingCore rig;
        rig.feed({info.code});
        EXPECT_EQ(rig.display.targetInfo[info.field], info.text) << info.code;
        // A size of one shows that the code filled no other field.
        EXPECT_EQ(rig.display.targetInfo.size(), 1u);
    }
}

TEST(ProcessTargetByte, LaterCodeOfTheSameKindReplacesTheValue) {
    RecordingCore rig;
    rig.feed({'A', 'D'});
    EXPECT_EQ(rig.display.targetInfo[TargetField::Device], "ATmega128");
}

// The echo is the same as for a byte without meaning. Only the log line sets the ping apart.
TEST(ProcessTargetByte, PingIsEchoedThenLogged) {
    RecordingCore rig;
    rig.feed({0x55});
    EXPECT_EQ(rig.link.sent, Bytes{0x55});
    EXPECT_EQ(rig.display.messages, std::vector<std::string>{"Auto BaudRate PING!!!"});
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
        // These come after loadTwoPages, which enables Flash itself and would otherwise undo a
        // case that wants it off.
        rig.core.SetFlashEnabled(c.flash);
        rig.core.SetEepromEnabled(c.eeprom);
        rig.display.messages.clear();
        for (auto b : c.bytes) rig.feed({b});
        ASSERT_EQ(rig.link.sent.size(), c.sent) << c.name;
        if (c.sent == 2) {
            EXPECT_EQ(rig.link.sent, (Bytes{0xFF, 0xFF})) << c.name;
        }
        EXPECT_EQ(rig.core.State().FlashActive, c.flashActive) << c.name;
        EXPECT_EQ(rig.core.State().EepromActive, c.eepromActive) << c.name;
        // Each request clears the select code, whether it was honoured or refused, so the next one
        // needs a select code again.
        EXPECT_EQ(rig.core.State().MemorySelect, 0) << c.name;
    }
}

TEST(ProcessTargetByte, SecondRequestWithoutSelectIsRefusedAndTransferGoesOn) {
    RecordingCore rig;
    loadTwoPages(rig);
    ASSERT_EQ(rig.core.State().FlashPageCount, 2u);
    rig.feed({0x28, 0x3F});
    EXPECT_EQ(rig.link.take().size(), PageRecordSize);
    // The first request used up the select code, so this one is refused with FF FF. Those bytes
    // look like an end marker, but the transfer stays active and the next 0x7E still brings page
    // 1.
    rig.feed({0x3F});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));
    EXPECT_TRUE(rig.core.State().FlashActive);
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
    ASSERT_TRUE(rig.core.State().FlashActive);
    // With its own select code and an enabled EEPROM this request is honoured, which stops the
    // Flash transfer with page 1 unsent. A request without a select code would have left it
    // running.
    rig.feed({0x29, 0x3F});
    EXPECT_FALSE(rig.core.State().FlashActive);
    // No EEPROM file: only the end marker goes out, so the EEPROM transfer is over too.
    EXPECT_FALSE(rig.core.State().EepromActive);
    EXPECT_EQ(rig.display.status, "EEPROM not programmed: No File...... Open file first!");
}

// Outside a transfer there is no record to follow or to repeat, so these bytes are not even echoed
// as unknown ones are.
TEST(ProcessTargetByte, AcknowledgeAndRepeatOutsideATransferAreIgnored) {
    RecordingCore rig;
    rig.feed({0x7E, 0x2D, 0x25});
    EXPECT_TRUE(rig.link.sent.empty());
    EXPECT_TRUE(rig.display.messages.empty());
}

TEST(ProcessTargetByte, LockBitsRequestSendsThePairOnlyWhenEnabled) {
    RecordingCore rig;
    rig.lockBits.application = 3;  // Mode 4
    rig.lockBits.bootLoader = 1;   // Mode 2
    rig.feed({0x26});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));
    EXPECT_TRUE(rig.display.messages.empty());
    // The refusal cannot be taken for a real pair, whose second byte is the complement of the
    // first: even an untouched choice gives FF 00.
    EXPECT_EQ(rig.core.State().LockBitsPair, (LockBitsPairType{0xFF, 0xFF}));

    rig.core.SetLockBitsEnabled(true);
    rig.feed({0x26});
    // 0xE7 is 1110 0111. Choice 3 for the application puts 01 into bits 3 and 2, choice 1 for the
    // boot loader puts 10 into bits 5 and 4, and the other bits stay one. 0x18 is the complement.
    EXPECT_EQ(rig.link.take(), (Bytes{0xE7, 0x18}));
    EXPECT_EQ(rig.display.messages, std::vector<std::string>{"Sending LockBits......0xE7"});
}

TEST(ProcessTargetByte, LockBitsUntouchedChoiceIsAllProtectionOff) {
    RecordingCore rig;
    rig.core.SetLockBitsEnabled(true);
    rig.feed({0x26});
    EXPECT_EQ(rig.link.sent, (Bytes{0xFF, 0x00}));
    EXPECT_EQ(rig.display.messages.back(), "Sending LockBits......0xFF");
}

TEST(ProcessTargetByte, ApplicationRunningEndsTheTransferAndEmptiesTheGauge) {
    RecordingCore rig;
    loadTwoPages(rig);
    rig.feed({0x28, 0x3F});
    // Empties the link of page 0, so that the last check sees only what the late acknowledgement
    // causes.
    rig.link.take();
    rig.feed({0x40});
    EXPECT_FALSE(rig.core.State().FlashActive);
    EXPECT_FALSE(rig.display.gauge.ShowText());
    EXPECT_EQ(rig.display.gauge.Progress(), 0);
    EXPECT_EQ(rig.display.messages.back(), "Application Code Runing!!!");
    rig.feed({0x7E});
    EXPECT_TRUE(rig.link.sent.empty()) << "an acknowledgement after the application started does nothing";
}

// The steps a front end follows the conversation by, in the order the target causes them:
// each target byte before its answer, the transfer's start with its record count, every
// record with whether it went out again, the end with the count sent, refusals, the lock
// byte and the application's start.
TEST(ProcessTargetByte, EachStepOfTheConversationIsToldInOrder) {
    RecordingCore rig;
    loadTwoPages(rig);
    rig.core.SetLockBitsEnabled(true);
    rig.lockBits.application = 1;
    // The clock stands still while bytes are fed. The transfer starts at 1000 and its last
    // acknowledgement comes in the second feed at 1250, which gives the elapsed 250 checked at the
    // end.
    rig.clock.now = 1000;
    rig.feed({0x28, 0x3F, 0x2D, 0x7E});
    rig.clock.now = 1250;
    rig.feed({0x7E, 0x29, 0x3F, 0x26, 0x40});

    using S = ConversationStep;
    using M = ConversationMemory;
    // The byte is set only for a target byte and for the lock bits, and is zero in the other
    // steps. The index counts records from 0, so the second page has index 1 out of a count of 2.
    struct Expected {
        S step;
        M memory;
        std::uint8_t byte;
        std::uint32_t index, count;
        bool repeat;
    };
    // The repeat after 0x2D sends index 0 again with its flag set, but the end still counts 2
    // records and not 3. EEPROM is not enabled, so its request is told as refused. Application
    // choice 1 clears bit 2 of the lock byte, which gives 0xFB.
    const Expected expected[] = {
        {S::TargetByte, M::None, 0x28, 0, 0, false},      {S::TargetByte, M::None, 0x3F, 0, 0, false},
        {S::TransferStarted, M::Flash, 0, 0, 2, false},   {S::RecordSent, M::Flash, 0, 0, 2, false},
        {S::TargetByte, M::None, 0x2D, 0, 0, false},      {S::RecordSent, M::Flash, 0, 0, 2, true},
        {S::TargetByte, M::None, 0x7E, 0, 0, false},      {S::RecordSent, M::Flash, 0, 1, 2, false},
        {S::TargetByte, M::None, 0x7E, 0, 0, false},      {S::TransferEnded, M::Flash, 0, 0, 2, false},
        {S::TargetByte, M::None, 0x29, 0, 0, false},      {S::TargetByte, M::None, 0x3F, 0, 0, false},
        {S::MemoryRefused, M::Eeprom, 0, 0, 0, false},    {S::TargetByte, M::None, 0x26, 0, 0, false},
        {S::LockBitsSent, M::None, 0xFB, 0, 0, false},    {S::TargetByte, M::None, 0x40, 0, 0, false},
        {S::ApplicationRunning, M::None, 0, 0, 0, false},
    };
    // Has to stop the test on a mismatch, since the loop indexes both lists by the same number.
    ASSERT_EQ(rig.display.notes.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const ConversationNote& note = rig.display.notes[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(note.step, expected[i].step);
        EXPECT_EQ(note.memory, expected[i].memory);
        EXPECT_EQ(note.byte, expected[i].byte);
        EXPECT_EQ(note.index, expected[i].index);
        EXPECT_EQ(note.count, expected[i].count);
        EXPECT_EQ(note.repeat, expected[i].repeat);
    }
    EXPECT_EQ(rig.display.notes[9].elapsed, 250u) << "the transfer's time from its start to its end marker";
}

TEST(ProcessTargetByte, AnEmptyTransferIsToldAsStartedAndEndedWithNoRecord) {
    // Leaves out the notes for the two request bytes, so that only the steps they caused are
    // compared.
    const auto stepsAfterRequest = [](RecordingCore& rig) {
        rig.feed({0x28, 0x3F});
        std::vector<ConversationStep> steps;
        for (const ConversationNote& note : rig.display.notes)
            if (note.step != ConversationStep::TargetByte) steps.push_back(note.step);
        return steps;
    };
    testing::TempDir dir;
    RecordingCore empty;
    empty.core.SetFlashEnabled(true);
    // A file with only an end record is a good image of no pages. Its transfer starts and ends
    // normally with a count of 0, whereas a core that has read no file reports NotProgrammed and
    // never starts one.
    empty.display.flashBox = dir.write("no_pages.hex", ":00000001FF\n");
    empty.core.LoadFlashHex(false);
    EXPECT_EQ(stepsAfterRequest(empty),
              (std::vector{ConversationStep::TransferStarted, ConversationStep::TransferEnded}));
    EXPECT_EQ(empty.display.notes.back().count, 0u);

    // No file read at all: nothing was programmed, and the note says so.
    RecordingCore none;
    none.core.SetFlashEnabled(true);
    EXPECT_EQ(stepsAfterRequest(none), std::vector{ConversationStep::NotProgrammed});
    EXPECT_EQ(none.display.notes.back().memory, ConversationMemory::Flash);
}

}  // namespace
}  // namespace corvexia
