// The core's file reads: the check it tells, the outcome it tells, which image the
// transfers send, and what a request gets when there is nothing good to send.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "support/recording_core.h"
#include "support/temp_dir.h"

namespace corvexia {
namespace {

using testing::RecordingCore;
namespace c = conversation;
using M = ConversationMemory;
using Bytes = std::vector<std::uint8_t>;

const std::string fixtures = CORVEXIA_TEST_DATA;
// Reading /proc/self/mem from offset 0 fails for everybody, root included.
const std::string unreadable = "/proc/self/mem";

TEST(LoadHex, TheCheckTellsThePathWhetherItIsThereAndTheBoxesStates) {
    testing::TempDir dir;
    const std::string there = dir.write("e.hex", ":00000001FF\n");
    const std::string gone = (dir.path() / "gone.hex").string();
    for (const bool justChosen : {false, true}) {
        for (const bool flash : {false, true}) {
            for (const std::string& path : {there, gone, dir.path().string()}) {
                RecordingCore rig;
                rig.core.SetFlashEnabled(flash);
                rig.core.SetEepromEnabled(true);
                rig.core.LoadEepromHex(path, justChosen);
                const auto checked = rig.listener.all<c::HexFileChecked>();
                ASSERT_EQ(checked.size(), 1u);
                EXPECT_EQ(checked[0],
                          (c::HexFileChecked{HexFileKind::Eeprom, path, path == there, justChosen, flash, true}));
                // Only a file that is there is read, and its read told.
                EXPECT_EQ(rig.listener.count<c::HexFileRead>(), path == there ? 1u : 0u);
            }
        }
    }
}

TEST(LoadHex, AnUntickedMemoryReadsNothingAndTellsNothing) {
    RecordingCore rig;
    EXPECT_FALSE(rig.core.LoadFlashHex(fixtures + "/flash_lf.hex", true));
    EXPECT_FALSE(rig.core.LoadEepromHex(fixtures + "/eeprom_four_bytes.hex", true));
    EXPECT_TRUE(rig.listener.events.empty());
    EXPECT_EQ(rig.core.Flash().ActivePageCount(), 0u);
    EXPECT_EQ(rig.core.Eeprom().ActiveCount(), 0u);
}

TEST(LoadFlashHex, AGoodFileIsTakenAndItsReadTold) {
    RecordingCore rig;
    rig.core.SetFlashEnabled(true);
    const auto outcome = rig.core.LoadFlashHex(fixtures + "/flash_lf.hex", false);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok());
    EXPECT_EQ(rig.core.Flash().ActivePageCount(), 1u);
    EXPECT_FALSE(rig.core.Flash().Missing());
    EXPECT_EQ(rig.listener.last<c::HexFileRead>(), (c::HexFileRead{*outcome, false}));
}

TEST(LoadFlashHex, ABadFileKeepsTheLastGoodImage) {
    RecordingCore rig;
    rig.core.SetFlashEnabled(true);
    rig.core.LoadFlashHex(fixtures + "/flash_return_to_page.hex", false);
    const FlashSlot slot0 = rig.core.Flash().Slot(0);
    for (const auto& [file, line, status] : {std::tuple{"/flash_bad_third_line.hex", 3u, HexFileStatus::BadLine},
                                             std::tuple{"/flash_page_504.hex", 2u, HexFileStatus::PastPageLimit}}) {
        const auto outcome = rig.core.LoadFlashHex(fixtures + file, false);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, status);
        EXPECT_EQ(outcome->line, line);
        EXPECT_EQ(rig.listener.last<c::HexFileRead>()->outcome, *outcome);
        EXPECT_EQ(rig.core.Flash().ActivePageCount(), 2u);
        EXPECT_EQ(rig.core.Flash().Slot(0), slot0);
    }
}

TEST(LoadFlashHex, AnUnreadableFileIsToldWithItsReasonAndChangesNothing) {
    if (!std::filesystem::is_regular_file(unreadable)) GTEST_SKIP() << "no /proc";
    RecordingCore rig;
    rig.core.SetFlashEnabled(true);
    rig.core.LoadFlashHex(fixtures + "/flash_lf.hex", false);
    rig.core.LoadFlashHex(unreadable, false);
    const auto read = rig.listener.last<c::HexFileRead>();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->outcome.status, HexFileStatus::CannotRead);
    EXPECT_EQ(read->outcome.path, unreadable);
    EXPECT_EQ(rig.core.Flash().ActivePageCount(), 1u);
}

TEST(LoadEepromHex, TheRecordCountFollowsWhatTheReadGave) {
    RecordingCore rig;
    rig.core.SetEepromEnabled(true);
    rig.core.LoadEepromHex(fixtures + "/eeprom_four_bytes.hex", true);
    EXPECT_EQ(rig.core.Eeprom().ActiveCount(), 4u);
    rig.core.LoadEepromHex(fixtures + "/eeprom_type04.hex", false);
    EXPECT_EQ(rig.listener.last<c::HexFileRead>()->outcome.line, 2u);
    EXPECT_EQ(rig.core.Eeprom().ActiveCount(), 2u) << "the records of the lines before the bad one";
}

TEST(LoadEepromHex, AFileThatFailsInsideTheRequestSendsNothingOfItselfAndSaysSo) {
    const struct Case {
        std::string file;
        HexFileStatus status;
        std::size_t line;
    } cases[] = {
        {fixtures + "/eeprom_type04.hex", HexFileStatus::BadLine, 2},
        {fixtures + "/eeprom_no_eof_same_address.hex", HexFileStatus::BadLine, 3},
        {fixtures + "/none.hex", HexFileStatus::NoFile, 0},
        {unreadable, HexFileStatus::CannotRead, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        RecordingCore rig;
        rig.core.SetEepromEnabled(true);
        rig.core.LoadEepromHex(fixtures + "/eeprom_four_bytes.hex", false);
        rig.core.SetEepromFilePath(c.file);
        rig.feed({0x29, 0x3F});
        EXPECT_EQ(rig.link.sent, (Bytes{0xFF, 0xFF})) << "only the end marker";
        const auto notProgrammed = rig.listener.last<c::NotProgrammed>();
        ASSERT_TRUE(notProgrammed);
        EXPECT_EQ(notProgrammed->memory, M::Eeprom);
        const auto& outcome = std::get<HexFileOutcome>(notProgrammed->why);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.line, c.line);
        EXPECT_FALSE(rig.core.Transfer().EepromActive());
        rig.feed({0x7E});
        EXPECT_EQ(rig.link.sent.size(), 2u) << "an acknowledgement afterwards sends nothing";
    }
}

TEST(LoadFlashHex, WithoutAnyGoodFileTheTargetGetsTheEndMarkerAndNoTransfer) {
    const struct Case {
        std::string file;  // empty: no Flash file read at all
        std::optional<HexFileStatus> status;
    } cases[] = {
        {"", std::nullopt},
        {fixtures + "/flash_bad_third_line.hex", HexFileStatus::BadLine},
        {fixtures + "/flash_no_eof.hex", HexFileStatus::BadLine},
        {fixtures + "/none.hex", HexFileStatus::NoFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        RecordingCore rig;
        rig.core.SetFlashEnabled(true);
        if (!c.file.empty()) rig.core.LoadFlashHex(c.file, true);
        rig.feed({0x28, 0x3F});
        EXPECT_EQ(rig.link.sent, (Bytes{0xFF, 0xFF}));
        const auto notProgrammed = rig.listener.last<c::NotProgrammed>();
        ASSERT_TRUE(notProgrammed);
        if (c.status)
            EXPECT_EQ(std::get<HexFileOutcome>(notProgrammed->why).status, *c.status);
        else
            EXPECT_TRUE(std::holds_alternative<c::NoFlashFileRead>(notProgrammed->why));
        EXPECT_EQ(rig.listener.count<c::TransferStarted>(), 0u);
        EXPECT_FALSE(rig.core.Transfer().FlashActive());
    }
}

// The file the operator names now is the one that counts: once it fails, or holds no
// data, the image of the file before it is not sent in its place.
TEST(LoadFlashHex, AFileThatGivesNothingLeavesNoImageWhateverWasReadBefore) {
    testing::TempDir dir;
    const struct Case {
        std::string file;
        HexFileStatus status;
    } cases[] = {
        {fixtures + "/flash_bad_third_line.hex", HexFileStatus::BadLine},
        {fixtures + "/none.hex", HexFileStatus::NoFile},
        {dir.write("no_pages.hex", ":00000001FF\n"), HexFileStatus::Read},
        {unreadable, HexFileStatus::CannotRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        RecordingCore rig;
        rig.core.SetFlashEnabled(true);
        rig.core.LoadFlashHex(fixtures + "/flash_lf.hex", false);
        rig.core.LoadFlashHex(c.file, false);
        rig.feed({0x28, 0x3F});
        EXPECT_EQ(rig.link.sent, (Bytes{0xFF, 0xFF}));
        const auto notProgrammed = rig.listener.last<c::NotProgrammed>();
        ASSERT_TRUE(notProgrammed);
        EXPECT_EQ(std::get<HexFileOutcome>(notProgrammed->why).status, c.status);

        // A good file again, and the next target gets it.
        rig.core.LoadFlashHex(fixtures + "/flash_lf.hex", false);
        rig.link.take();
        rig.feed({0x28, 0x3F});
        EXPECT_EQ(rig.link.take().size(), PageRecordSize);
    }
}

// A file that fails while a transfer is under way leaves that transfer its image; the
// next request gets none.
TEST(LoadFlashHex, AFileThatFailsDuringATransferLeavesItsImageAndNoneForTheNext) {
    RecordingCore rig;
    rig.core.SetFlashEnabled(true);
    rig.core.LoadFlashHex(fixtures + "/flash_two_pages.hex", false);
    rig.feed({0x28, 0x3F});
    rig.core.LoadFlashHex(fixtures + "/flash_bad_third_line.hex", false);
    rig.link.take();
    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take().size(), PageRecordSize) << "the second page of the transfer under way";
    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(rig.listener.count<c::TransferEnded>(), 1u);
    rig.feed({0x28, 0x3F});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(rig.listener.count<c::NotProgrammed>(), 1u);
}

TEST(LoadHex, AFileChosenDuringATransferIsSentOnlyByTheNextOne) {
    // The operator may choose the next file while a board is being programmed: the board
    // gets the whole of the image its transfer began with, whatever the new file holds or
    // however far it could be read.
    const struct Case {
        bool flashTransfer;
        bool flashFile;
        std::string chosen;
    } cases[] = {
        {true, true, "/flash_lf.hex"},           {true, true, "/flash_bad_third_line.hex"},
        {true, false, "/eeprom_four_bytes.hex"}, {false, false, "/eeprom_type04.hex"},
        {false, false, "/flash_two_pages.hex"},  {false, true, "/flash_lf.hex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        auto begin = [&](RecordingCore& rig) {
            rig.core.SetFlashEnabled(true);
            rig.core.SetEepromEnabled(true);
            rig.core.SetEepromFilePath(fixtures + "/eeprom_four_bytes.hex");
            rig.core.LoadFlashHex(fixtures + "/flash_two_pages.hex", false);
            rig.feed({static_cast<std::uint8_t>(c.flashTransfer ? 0x28 : 0x29), 0x3F});
        };
        auto finish = [](RecordingCore& rig) {
            for (int i = 0; i < 8; ++i) rig.feed({0x7E});
        };
        // The transfer with no file chosen meanwhile.
        RecordingCore alone;
        begin(alone);
        finish(alone);

        RecordingCore rig;
        begin(rig);
        const std::string chosen = fixtures + c.chosen;
        c.flashFile ? rig.core.LoadFlashHex(chosen, true) : rig.core.LoadEepromHex(chosen, true);
        EXPECT_TRUE(rig.listener.last<c::HexFileRead>()->transferActive);
        finish(rig);
        EXPECT_EQ(rig.link.sent, alone.link.sent);
        EXPECT_EQ(rig.listener.all<c::RecordSent>(), alone.listener.all<c::RecordSent>());
    }

    // The next transfer sends the file chosen during the last one.
    RecordingCore rig;
    rig.core.SetFlashEnabled(true);
    rig.core.LoadFlashHex(fixtures + "/flash_two_pages.hex", false);
    rig.feed({0x28, 0x3F});
    rig.core.LoadFlashHex(fixtures + "/flash_lf.hex", true);
    EXPECT_EQ(rig.core.Flash().ActivePageCount(), 2u) << "the transfer keeps its image";
    rig.feed({0x7E, 0x7E});
    rig.link.take();
    rig.feed({0x28, 0x3F, 0x7E});
    const Bytes sent = rig.link.take();
    ASSERT_EQ(sent.size(), PageRecordSize + 2u);
    EXPECT_EQ(sent[2 + 15], 0x0F) << "the last data byte of flash_lf.hex";
    EXPECT_EQ(sent[2 + 16], 0xFF);
    EXPECT_EQ(rig.core.Flash().ActivePageCount(), 1u);
}

}  // namespace
}  // namespace corvexia
