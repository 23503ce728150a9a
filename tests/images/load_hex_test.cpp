/*
 * Loads hex files through a RecordingCore and checks the messages, status line, gauge and counts
 * that follow, then what a target receives. Enable flags and box texts have to be set before a
 * load or a request, because both are looked at then. On the wire 0x28 or 0x29 selects Flash or
 * EEPROM, 0x3F requests it and 0x7E acknowledges a record. Flash is sent from the last image that
 * was read whole, while the EEPROM file is read again inside the request. FF FF ends a transfer
 * and is also the whole answer when there is nothing to send.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/recording_core.h"
#include "support/temp_dir.h"

namespace corvexia {
namespace {

using Messages = std::vector<std::string>;
using testing::RecordingCore;

const std::string goodFlash = ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
const std::string fixtures = CORVEXIA_TEST_DATA;

// The box passed in is the EEPROM one throughout, yet the message speaks of Flash whenever Flash
// is enabled, even with both flags on. With neither flag the check still succeeds and sets the
// status, but logs no message.
TEST(CheckHexFile, LineDependsOnTheEnableFlagsNotOnTheReader) {
    struct Case {
        bool fromDialog, flash, eeprom;
        Messages messages;
    };
    const Case cases[] = {
        {true, true, false, {"Flash File Selected"}},   {true, true, true, {"Flash File Selected"}},
        {true, false, true, {"EEPROM File Selected"}},  {false, true, true, {"Open Flash Hex File"}},
        {false, false, true, {"Open EEPROM Hex File"}}, {false, false, false, {}},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        RecordingCore rig;
        rig.display.eepromBox = dir.write("e.hex", ":00000001FF\n");
        rig.core.SetFlashEnabled(c.flash);
        rig.core.SetEepromEnabled(c.eeprom);
        EXPECT_TRUE(rig.core.CheckHexFile(c.fromDialog, FileBox::Eeprom));
        EXPECT_EQ(rig.display.messages, c.messages);
        EXPECT_EQ(rig.display.status, "Ready, Waiting for target");
        EXPECT_EQ(rig.core.FileName(FileBox::Eeprom), rig.display.eepromBox);
    }
}

// The path is taken over into FileName even when the check fails, so after a failure FileName
// holds the rejected path and not the last good one.
TEST(CheckHexFile, MissingFileOrFolderGoesToTheStatusLineOnly) {
    testing::TempDir dir;
    for (const std::string& path : {(dir.path() / "none.hex").string(), dir.path().string(), std::string()}) {
        RecordingCore rig;
        rig.core.SetFlashEnabled(true);
        rig.display.flashBox = path;
        EXPECT_FALSE(rig.core.CheckHexFile(false, FileBox::Flash));
        EXPECT_EQ(rig.display.status, "No File...... Open file first!");
        EXPECT_EQ(rig.display.statusColor, StatusColor::Default);
        EXPECT_TRUE(rig.display.messages.empty());
        EXPECT_EQ(rig.core.FileName(FileBox::Flash), path);
    }
}

// The message counts bytes but the gauge counts pages: one page of 256 bytes gives a maximum of 1.
TEST(LoadFlashHex, GoodFileReportsItsSizeAndSetsTheGauge) {
    RecordingCore rig;
    rig.core.SetFlashEnabled(true);
    rig.display.flashBox = fixtures + "/flash_lf.hex";
    rig.core.LoadFlashHex(false);
    EXPECT_EQ(rig.display.messages, (Messages{"Open Flash Hex File", "Flash Hex File OK 256 Bytes"}));
    EXPECT_EQ(rig.core.State().FlashPageCount, 1u);
    EXPECT_EQ(rig.display.gauge.MaxValue(), 1);
}

TEST(LoadFlashHex, FileWithoutPagesKeepsTheGaugeMaximum) {
    testing::TempDir dir;
    RecordingCore rig;
    rig.core.SetFlashEnabled(true);
    // An arbitrary value that the load would not produce, so that finding 9 afterwards proves the
    // maximum was left alone. A file without pages is still reported as OK.
    rig.display.gauge.SetMaxValue(9);
    rig.display.flashBox = dir.write("no_pages.hex", ":00000001FF\n");
    rig.core.LoadFlashHex(true);
    EXPECT_EQ(rig.display.messages, (Messages{"Flash File Selected", "Flash Hex File OK 0 Bytes"}));
    EXPECT_EQ(rig.display.gauge.MaxValue(), 9);
}

TEST(LoadFlashHex, BadFileNamesItsLineAndKeepsTheLastGoodImage) {
    RecordingCore rig;
    rig.core.SetFlashEnabled(true);
    rig.display.flashBox = fixtures + "/flash_return_to_page.hex";
    rig.core.LoadFlashHex(false);
    // Kept as a copy because the slot is compared again after two more loads. Both bad files must
    // leave it, the page count of 2 and the gauge as the good file set them.
    const FlashSlot slot0 = rig.core.Flash().slots[0];
    rig.display.flashBox = fixtures + "/flash_bad_third_line.hex";
    rig.core.LoadFlashHex(false);
    EXPECT_EQ(rig.display.messages.back(), "Error in HEX File Line #3");
    EXPECT_EQ(rig.core.State().FlashPageCount, 2u);
    EXPECT_EQ(rig.core.Flash().slots[0], slot0);
    EXPECT_EQ(rig.display.gauge.MaxValue(), 2);

    // The second failure follows the first without a good load between them, so the image has to
    // survive repeated errors.
    rig.display.flashBox = fixtures + "/flash_page_504.hex";
    rig.core.LoadFlashHex(false);
    EXPECT_EQ(rig.display.messages.back(), "Error in HEX File Line #2");
    EXPECT_EQ(rig.core.Flash().slots[0], slot0);
}

// Flash is off by default in a new core, which is why no flag is set here. The load returns before
// it touches the box, the log or the status.
TEST(LoadFlashHex, DisabledFlashReadsNothing) {
    RecordingCore rig;
    rig.display.flashBox = fixtures + "/flash_lf.hex";
    rig.core.LoadFlashHex(true);
    EXPECT_TRUE(rig.display.messages.empty());
    EXPECT_TRUE(rig.display.status.empty());
    EXPECT_TRUE(rig.core.FileName(FileBox::Flash).empty()) << "the box is not even looked at";
}

// This file passes the regular file check and fails only when it is read, so it reaches an error
// path that a missing file does not. The usual opening message therefore appears, and the failure
// goes to the errors list instead of the messages.
TEST(LoadFlashHex, UnreadableFileIsReportedWithPathAndReasonAndChangesNothing) {
    // Reading /proc/self/mem from offset 0 fails for everybody, root included.
    const std::string unreadable = "/proc/self/mem";
    if (!std::filesystem::is_regular_file(unreadable)) GTEST_SKIP() << "no /proc";
    RecordingCore rig;
    rig.core.SetFlashEnabled(true);
    rig.display.flashBox = fixtures + "/flash_lf.hex";
    rig.core.LoadFlashHex(false);
    // Clears the lines of the good load so that the last check sees only those of the failed one.
    rig.display.messages.clear();
    rig.display.flashBox = unreadable;
    rig.core.LoadFlashHex(false);
    ASSERT_EQ(rig.display.errors.size(), 1u);
    EXPECT_NE(rig.display.errors[0].find(unreadable), std::string::npos);
    // The 14 matches the 12 characters of "Cannot read " and the 2 of ": " around the path, so a
    // longer text must hold a reason as well.
    EXPECT_GT(rig.display.errors[0].size(), unreadable.size() + 14) << "the system's reason follows the path";
    EXPECT_EQ(rig.core.State().FlashPageCount, 1u);
    EXPECT_EQ(rig.display.messages, Messages{"Open Flash Hex File"});
}

TEST(LoadEepromHex, ReportsCountAndSetsGaugeOrNamesTheBadLine) {
    testing::TempDir dir;
    RecordingCore rig;
    rig.core.SetEepromEnabled(true);
    rig.display.eepromBox = fixtures + "/eeprom_four_bytes.hex";
    rig.core.LoadEepromHex(true);
    EXPECT_EQ(rig.display.messages, (Messages{"EEPROM File Selected", "EEPROM Hex File OK 4 Bytes"}));
    EXPECT_EQ(rig.display.gauge.MaxValue(), 4);
    EXPECT_EQ(rig.core.State().EepromRecordCount, 4u);

    // Unlike Flash, a bad EEPROM file changes the count, from 4 to 2, so the earlier list is not
    // kept. The gauge stays at 4 because only a good load sets it.
    rig.display.eepromBox = fixtures + "/eeprom_type04.hex";
    rig.core.LoadEepromHex(false);
    EXPECT_EQ(rig.display.messages.back(), "Error in EEPROM HEX File Line #2");
    EXPECT_EQ(rig.core.State().EepromRecordCount, 2u);
    EXPECT_EQ(rig.display.gauge.MaxValue(), 4);
}

TEST(LoadEepromHex, FileThatFailsInsideTheRequestSendsNothingOfItselfAndSaysSo) {
    // Reading /proc/self/mem from offset 0 fails for everybody, root included.
    const std::string unreadable = "/proc/self/mem";
    struct Case {
        std::string file;
        std::string status;
    };
    const Case cases[] = {
        {fixtures + "/eeprom_type04.hex", "EEPROM not programmed: Error in EEPROM HEX File Line #2"},
        {fixtures + "/eeprom_no_eof_same_address.hex", "EEPROM not programmed: Error in EEPROM HEX File Line #3"},
        {fixtures + "/none.hex", "EEPROM not programmed: No File...... Open file first!"},
        {unreadable, "EEPROM not programmed: Cannot read " + unreadable + ": "},
    };
    // The good file is loaded first and the box is changed without another load, so the failure
    // can come only from the read inside the request. The four good bytes must not be sent in
    // place of the failed file.
    for (const auto& c : cases) {
        RecordingCore rig;
        rig.core.SetEepromEnabled(true);
        rig.display.eepromBox = fixtures + "/eeprom_four_bytes.hex";
        rig.core.LoadEepromHex(false);
        rig.display.eepromBox = c.file;
        rig.feed({0x29, 0x3F});
        EXPECT_EQ(rig.link.sent, (std::vector<std::uint8_t>{0xFF, 0xFF})) << c.file << ": only the end marker";
        // Only the start is compared, because the text after "Cannot read" and the path depends on
        // the system.
        EXPECT_EQ(rig.display.status.substr(0, c.status.size()), c.status);
        EXPECT_EQ(rig.display.statusColor, StatusColor::Error);
        EXPECT_FALSE(rig.core.State().EepromActive);
        rig.feed({0x7E});
        EXPECT_EQ(rig.link.sent.size(), 2u) << "an acknowledgement afterwards sends nothing";
    }
}

// The reason shown is that of the last load, since a Flash request does not read the file itself.
// With no load at all the status says that no Flash file was read.
TEST(LoadFlashHex, WithoutAnyGoodFileTheTargetGetsTheEndMarkerAndNoSuccess) {
    testing::TempDir dir;
    struct Case {
        std::string file;  // empty: no Flash file read at all
        std::string status;
    };
    const Case cases[] = {
        {"", "Flash not programmed, no image: no Flash file read"},
        {fixtures + "/flash_bad_third_line.hex", "Flash not programmed, no image: Error in HEX File Line #3"},
        {fixtures + "/flash_no_eof.hex", "Flash not programmed, no image: Error in HEX File Line #2"},
        {fixtures + "/none.hex", "Flash not programmed, no image: No File...... Open file first!"},
    };
    for (const auto& c : cases) {
        RecordingCore rig;
        rig.core.SetFlashEnabled(true);
        if (!c.file.empty()) {
            rig.display.flashBox = c.file;
            rig.core.LoadFlashHex(true);
        }
        rig.feed({0x28, 0x3F});
        EXPECT_EQ(rig.link.sent, (std::vector<std::uint8_t>{0xFF, 0xFF})) << c.file;
        EXPECT_EQ(rig.display.status, c.status);
        EXPECT_EQ(rig.display.statusColor, StatusColor::Error);
        for (const auto& line : rig.display.messages) EXPECT_EQ(line.find("All Done"), std::string::npos) << line;
        EXPECT_FALSE(rig.core.State().FlashActive);
    }

    // Once a file has been read whole, a later bad one leaves that image to be sent.
    RecordingCore rig;
    rig.core.SetFlashEnabled(true);
    rig.display.flashBox = fixtures + "/flash_lf.hex";
    rig.core.LoadFlashHex(false);
    rig.display.flashBox = fixtures + "/flash_bad_third_line.hex";
    rig.core.LoadFlashHex(false);
    // One page needs one acknowledgement. The request sends the page record of 259 bytes, two
    // ahead of 256 data bytes and one after them, and 0x7E then brings the two bytes of the end
    // marker.
    rig.feed({0x28, 0x3F, 0x7E});
    EXPECT_EQ(rig.link.sent.size(), 259u + 2u);
    EXPECT_EQ(rig.display.status, "Succesful finished, Waiting for next target");
    EXPECT_EQ(rig.display.statusColor, StatusColor::Default);
}

TEST(LoadHex, AFileChosenDuringATransferIsSentOnlyByTheNextOne) {
    // The operator may choose the next file while a board is being programmed: the board
    // gets the whole of the image its transfer began with, whatever the new file holds or
    // however far it could be read, and the gauge goes on counting that transfer.
    struct Case {
        bool flashTransfer;
        FileBox box;
        std::string chosen;
    };
    const Case cases[] = {
        {true, FileBox::Flash, "/flash_lf.hex"},           {true, FileBox::Flash, "/flash_bad_third_line.hex"},
        {true, FileBox::Eeprom, "/eeprom_four_bytes.hex"}, {false, FileBox::Eeprom, "/eeprom_type04.hex"},
        {false, FileBox::Eeprom, "/flash_two_pages.hex"},  {false, FileBox::Flash, "/flash_lf.hex"},
    };
    for (const auto& c : cases) {
        // Starts the transfer and leaves it waiting for its first acknowledgement. The EEPROM file
        // is only named, not loaded, because the request reads it.
        auto begin = [&](RecordingCore& rig) {
            rig.core.SetFlashEnabled(true);
            rig.core.SetEepromEnabled(true);
            rig.display.flashBox = fixtures + "/flash_two_pages.hex";
            rig.display.eepromBox = fixtures + "/eeprom_four_bytes.hex";
            rig.core.LoadFlashHex(false);
            rig.feed({static_cast<std::uint8_t>(c.flashTransfer ? 0x28 : 0x29), 0x3F});
        };
        // The gauge after each acknowledgement.
        auto finish = [](RecordingCore& rig) {
            std::vector<std::string> gauge;
            // Eight acknowledgements are more than the two pages or the four EEPROM bytes need.
            // The surplus ones send nothing, so one loop finishes both kinds of transfer.
            for (int i = 0; i < 8; ++i) {
                rig.feed({0x7E});
                gauge.push_back(rig.display.gauge.Text());
            }
            return gauge;
        };
        // The transfer with no file chosen meanwhile.
        RecordingCore alone;
        begin(alone);
        const std::vector<std::string> aloneGauge = finish(alone);

        RecordingCore rig;
        begin(rig);
        const bool flash = c.box == FileBox::Flash;
        (flash ? rig.display.flashBox : rig.display.eepromBox) = fixtures + c.chosen;
        flash ? rig.core.LoadFlashHex(true) : rig.core.LoadEepromHex(true);
        EXPECT_EQ(finish(rig), aloneGauge) << c.chosen;
        EXPECT_EQ(rig.link.sent, alone.link.sent) << c.chosen;
        EXPECT_EQ(rig.display.status, "Succesful finished, Waiting for next target") << c.chosen;
    }

    // The next transfer sends the file chosen during the last one.
    RecordingCore rig;
    rig.core.SetFlashEnabled(true);
    rig.display.flashBox = fixtures + "/flash_two_pages.hex";
    rig.core.LoadFlashHex(false);
    rig.feed({0x28, 0x3F});
    rig.display.flashBox = fixtures + "/flash_lf.hex";
    rig.core.LoadFlashHex(true);
    EXPECT_EQ(rig.display.messages.back(), "Flash Hex File OK 256 Bytes");
    // The first acknowledgement brings page 1 of the old image and the second its end marker. Only
    // after that may the new image take its place.
    rig.feed({0x7E, 0x7E});
    rig.link.take();
    rig.feed({0x28, 0x3F, 0x7E});
    const std::vector<std::uint8_t> sent = rig.link.take();
    ASSERT_EQ(sent.size(), 259u + 2u);
    // Two bytes come before the data, so index 17 is the sixteenth data byte. The one after it is
    // 0xFF, the fill for the part of the page that the file does not set.
    EXPECT_EQ(sent[2 + 15], 0x0F) << "the last data byte of flash_lf.hex";
    EXPECT_EQ(sent[2 + 16], 0xFF);
    EXPECT_EQ(rig.core.State().FlashPageCount, 1u);
}

}  // namespace
}  // namespace corvexia
