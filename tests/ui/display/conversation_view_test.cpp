// What the operator sees of a conversation: the design's lines in the message list, the
// status line and its colour, the gauge and the Target Information fields, checked against
// texts typed in from the documentation.
#include <gtest/gtest.h>

#include <numeric>

#include "support/recording_display.h"
#include "support/temp_dir.h"

namespace corvexia {
namespace {

using Messages = std::vector<std::string>;
using testing::ShowingCore;
namespace c = conversation;
using M = ConversationMemory;

// The folder of the test files; paths are built as fixtures + "/name", so the macro needs no slash
// at its end.
const std::string fixtures = CORVEXIA_TEST_DATA;
// Looks a byte up in TargetInfoCodes and returns the table's own entry, whose address the
// TargetInfo event carries. The result of the search is dereferenced at once, so the byte must be
// one that the table lists.
const TargetInfoCode& code(std::uint8_t byte) {
    return *std::find_if(TargetInfoCodes.begin(), TargetInfoCodes.end(),
                         [byte](const TargetInfoCode& info) { return info.code == byte; });
}

// Each row pairs an event with the exact text of its line; std::nullopt means that the message
// list gets nothing. The numbers pin the formats too: a CRC has four hex digits (0x00AB), lock
// bits have two (0x0F), and a time of 0 ms is still written out.
TEST(MessageLine, EachEventAddsTheDesignsLineOrNone) {
    // The count is in pages for the Flash and in bytes for the EEPROM: 3 pages of 256 bytes are
    // announced as 768 Bytes, while a count of 5 for the EEPROM is announced as 5 Bytes.
    const HexFileOutcome flashRead{.kind = HexFileKind::Flash, .status = HexFileStatus::Read, .count = 3};
    const HexFileOutcome eepromRead{.kind = HexFileKind::Eeprom, .status = HexFileStatus::Read, .count = 5};
    const HexFileOutcome flashBad{.kind = HexFileKind::Flash, .status = HexFileStatus::BadLine, .line = 7};
    const HexFileOutcome eepromBad{.kind = HexFileKind::Eeprom, .status = HexFileStatus::BadLine, .line = 2};
    // 0x1F800 / 256 = 504, the first page past the limit of 503. This address lies in the range
    // that the boot loader hint describes, so the expected line carries the longer explanation.
    const HexFileOutcome lastKilobyte{
        .kind = HexFileKind::Flash, .status = HexFileStatus::PastPageLimit, .line = 4035, .address = 0x1F800};
    // This address is past the page limit as well, but far beyond 0x1FBFF. The hint about the last
    // 1 KB would be wrong for it, so its line ends after the page limit.
    const HexFileOutcome eepromSection{
        .kind = HexFileKind::Flash, .status = HexFileStatus::PastPageLimit, .line = 2, .address = 0x810000};
    // An unreadable file gives no line in the list. The operator learns of a file that could not
    // be opened from a message box, which a later test checks.
    const HexFileOutcome unreadable{
        .kind = HexFileKind::Flash, .status = HexFileStatus::CannotRead, .path = "/x.hex", .systemReason = "EIO"};
    // The variant of events makes it possible to check events of quite different types in a single
    // table.
    const struct Case {
        ConversationEvent event;
        std::optional<std::string> line;
    } cases[] = {
        {c::TargetByte{0x55}, std::nullopt},
        {c::PingEchoed{}, "Auto BaudRate PING!!!"},
        {c::TargetInfo{&code(0x41)}, std::nullopt},
        {c::TransferStarted{M::Flash, 4}, std::nullopt},
        {c::RecordSent{M::Flash, 3, 9, 0x1200, false}, "Sending Page #3"},
        {c::RecordSent{M::Flash, 3, 9, 0x1200, true}, "Sending Page #3"},
        {c::RecordSent{M::Eeprom, 0, 3, 258, false}, "Sending Byte #258"},
        {c::TransferEnded{M::Flash, 2, 520, 234}, "All Done in : 234ms"},
        {c::TransferEnded{M::Eeprom, 3, 14, 0}, "EEPROM Program Done in : 0ms"},
        {c::MemoryRefused{M::Flash}, std::nullopt},
        {c::NotProgrammed{M::Flash, c::NoFlashFileRead{}}, std::nullopt},
        {c::LockBitsSent{0xE7}, "Sending LockBits......0xE7"},
        {c::LockBitsSent{0x0F}, "Sending LockBits......0x0F"},
        {c::LockBitsRefused{}, std::nullopt},
        {c::QueryAnswered{}, std::nullopt},
        {c::ApplicationRunning{}, "Application Code Runing!!!"},
        {c::TargetReset{5}, std::nullopt},
        {c::HexFileRead{flashRead, false}, "Flash Hex File OK 768 Bytes"},
        {c::HexFileRead{eepromRead, false}, "EEPROM Hex File OK 5 Bytes"},
        {c::HexFileRead{flashBad, false}, "Error in HEX File Line #7"},
        {c::HexFileRead{eepromBad, false}, "Error in EEPROM HEX File Line #2"},
        {c::HexFileRead{lastKilobyte, false},
         "Error in HEX File Line #4035: data at 0x1F800, past page 503, the last this protocol can send: the last 1 KB "
         "below the ATmega128's 1 KB boot loader (0x1F800 to 0x1FBFF) cannot be written through this protocol"},
        {c::HexFileRead{eepromSection, false},
         "Error in HEX File Line #2: data at 0x810000, past page 503, the last this protocol can send"},
        {c::HexFileRead{unreadable, false}, std::nullopt},
        {c::VerifyAccepted{M::Flash, 3}, std::nullopt},
        {c::VerifyPageRead{0, 3}, std::nullopt},
        {c::VerifyPassed{M::Flash, 0x3C8E}, "Flash verified, CRC 0x3C8E"},
        {c::VerifyPassed{M::Eeprom, 0x00AB}, "EEPROM verified, CRC 0x00AB"},
        {c::VerifyFailed{M::Flash, 0x3C8F, 0x3C8E}, "verify failed: Flash CRC 0x3C8F expected 0x3C8E"},
        {c::VerifyFailed{M::Eeprom, 0x0001, 0xCB6E}, "verify failed: EEPROM CRC 0x0001 expected 0xCB6E"},
        {c::VerifyAborted{M::Flash, std::nullopt},
         "verify failed: the target fell silent for 2 s while proving the Flash"},
        {c::VerifyAborted{M::Eeprom, 0x55},
         "verify failed: the target sent 0x55 instead of the next step of proving the EEPROM"},
        // A loader of the design: the design's lines, nothing more.
        {c::VerifyNotOffered{M::Flash}, std::nullopt},
    };
    // The event is printed with a failure because the rows have no names of their own.
    for (const auto& c : cases) EXPECT_EQ(MessageLine(c.event), c.line) << ::testing::PrintToString(c.event);
}

// With both flags set the Flash decides the text, and with neither set there is no line.
// justChosen selects between "... File Selected" and "Open ... Hex File".
TEST(MessageLine, TheCheckedFilesLineGoesByTheEnableFlagsNotByTheReader) {
    const struct Case {
        bool justChosen, flash, eeprom;
        std::optional<std::string> line;
    } cases[] = {
        {true, true, false, "Flash File Selected"},   {true, true, true, "Flash File Selected"},
        {true, false, true, "EEPROM File Selected"},  {false, true, true, "Open Flash Hex File"},
        {false, false, true, "Open EEPROM Hex File"}, {false, false, false, std::nullopt},
    };
    // Both readers run through the same rows and must give the same text. A row with only the
    // EEPROM enabled thus names the EEPROM even when the Flash reader made the check.
    for (const auto& c : cases)
        for (const HexFileKind reader : {HexFileKind::Flash, HexFileKind::Eeprom}) {
            // The c before :: is still the namespace alias: lookup of a name followed by :: skips
            // variables, so the loop's c does not hide it. The first bool says that the file is
            // there; the other three come from the row.
            EXPECT_EQ(MessageLine(c::HexFileChecked{reader, "/f.hex", true, c.justChosen, c.flash, c.eeprom}), c.line);
            EXPECT_EQ(MessageLine(c::HexFileChecked{reader, "/f.hex", false, c.justChosen, c.flash, c.eeprom}),
                      std::nullopt)
                << "no line for a file that is not there";
        }
}

// A missing file changes the status but adds no line, and it is not shown in red: at this point no
// target has asked for anything. When the file is there, the same check sets the ready status and
// adds its line.
TEST(ConversationView, AFileCheckSetsTheStatusInItsDefaultColour) {
    testing::RecordingDisplay display;
    ConversationView view(display);
    // After the path come the flags: not there, not just chosen, Flash enabled, EEPROM not
    // enabled.
    view.Notify(c::HexFileChecked{HexFileKind::Flash, "/gone.hex", false, false, true, false});
    EXPECT_EQ(display.status, "No File...... Open file first!");
    EXPECT_EQ(display.statusColor, StatusColor::Default);
    EXPECT_TRUE(display.messages.empty());
    view.Notify(c::HexFileChecked{HexFileKind::Flash, "/f.hex", true, false, true, false});
    EXPECT_EQ(display.status, "Ready, Waiting for target");
    EXPECT_EQ(display.messages, Messages{"Open Flash Hex File"});
}

// The flag beside the outcome says whether a transfer is under way. The three reads offer 4, 9 and
// 0 as the maximum: 4 is taken, 9 is turned down because of the flag, and 0 because a gauge needs
// a range above zero.
TEST(ConversationView, AReadSetsTheGaugeMaximumUnlessATransferHasItsOwn) {
    testing::RecordingDisplay display;
    ConversationView view(display);
    const HexFileOutcome read{.kind = HexFileKind::Eeprom, .status = HexFileStatus::Read, .count = 4};
    view.Notify(c::HexFileRead{read, false});
    EXPECT_EQ(display.gauge.MaxValue(), 4);
    view.Notify(c::HexFileRead{HexFileOutcome{read.kind, read.status, "", "", 0, 9}, true});
    EXPECT_EQ(display.gauge.MaxValue(), 4) << "the transfer under way keeps its maximum";
    view.Notify(c::HexFileRead{HexFileOutcome{read.kind, read.status, "", "", 0, 0}, false});
    EXPECT_EQ(display.gauge.MaxValue(), 4) << "a maximum of 0 is ignored";
}

// The system's reason is passed through as it stands, after the path. The empty message list shows
// that the failure is reported in one place and not in both.
TEST(ConversationView, AFileThatCannotBeReadGoesToAMessageBoxWithItsPathAndReason) {
    testing::RecordingDisplay display;
    ConversationView view(display);
    view.Notify(c::HexFileRead{
        {.kind = HexFileKind::Flash, .status = HexFileStatus::CannotOpen, .path = "/a.hex", .systemReason = "EACCES"},
        false});
    EXPECT_EQ(display.errors, Messages{"Cannot read /a.hex: EACCES"});
    EXPECT_TRUE(display.messages.empty());
}

// 'A' and 'D' both name a device, so the ATmega128 of 'D' replaces what 'A' had set. The 'n'
// between them gives the Flash size, a different field, which the second device code must leave
// alone.
TEST(ConversationView, ALaterInformationCodeOfTheSameKindReplacesTheValue) {
    ShowingCore rig;
    rig.feed({'A', 'n', 'D'});
    EXPECT_EQ(rig.listener.display.targetInfo[TargetField::Device], "ATmega128");
    EXPECT_EQ(rig.listener.display.targetInfo[TargetField::FlashSize], "32k Bytes");
}

// Gives each test a fresh core with a display that records what it is told. The tests feed the
// target's bytes to rig and read the outcome from shown, so they cover the way from the received
// byte to the text.
class ShownTransfer : public ::testing::Test {
protected:
    testing::RecordingDisplay& shown = rig.listener.display;
    ShowingCore rig;
};

// 0x28 selects the Flash and 0x3F asks for the first page; 0x7E then asks for the next page, or
// ends the transfer when none is left. 0x2D asks for the same page again, which adds a second
// "Sending Page #0" to the list but leaves the gauge at 1 of 2.
TEST_F(ShownTransfer, AFlashTransferShowsItsPagesItsProgressAndItsTime) {
    rig.core.SetFlashEnabled(true);
    // The second argument tells whether the operator has just chosen the file; false gives "Open
    // Flash Hex File" instead of "Flash File Selected".
    rig.core.LoadFlashHex(fixtures + "/flash_two_pages.hex", false);
    EXPECT_EQ(shown.messages, (Messages{"Open Flash Hex File", "Flash Hex File OK 512 Bytes"}));
    EXPECT_EQ(shown.status, "Ready, Waiting for target");
    // Drops the lines of the read, so that the comparison at the end covers the transfer's lines
    // alone.
    shown.messages.clear();
    // The clock is set by hand before the transfer starts and again before the byte that ends it,
    // so the time shown is exactly 1234 - 1000 = 234 ms.
    rig.clock.now = 1000;
    rig.feed({0x28, 0x3F});
    EXPECT_EQ(shown.status, "Programming...... Please wait.");
    EXPECT_TRUE(shown.gauge.ShowText());
    EXPECT_EQ(shown.gauge.Progress(), 1);
    EXPECT_EQ(shown.gauge.MaxValue(), 2);
    rig.feed({0x2D});
    EXPECT_EQ(shown.gauge.Progress(), 1) << "a record sent again is counted once";
    rig.feed({0x7E});
    rig.clock.now = 1234;
    rig.feed({0x7E});
    EXPECT_EQ(shown.status, "Succesful finished, Waiting for next target");
    EXPECT_EQ(shown.statusColor, StatusColor::Default);
    EXPECT_EQ(shown.messages,
              (Messages{"Sending Page #0", "Sending Page #0", "Sending Page #1", "All Done in : 234ms"}));
    EXPECT_EQ(shown.gauge.Progress(), 2) << "the end step leaves the gauge";
}

// 0x29 selects the EEPROM, whose records hold one byte each and are named by address. The file's
// three bytes start at 0x0102 = 258, hence the lines #258 to #260 and a gauge that reaches 3. The
// clock goes from 7 to 19, so the time is 12 ms.
TEST_F(ShownTransfer, AnEepromTransferShowsItsReadAndEachByteByAddress) {
    testing::TempDir dir;
    rig.core.SetEepromEnabled(true);
    rig.core.SetEepromFilePath(dir.write("data.hex", ":0301020001AB55CA\n:00000001FF\n"));
    rig.clock.now = 7;
    // 0x3F brings the first byte, and the two 0x7E the second and third. The end needs one more
    // 0x7E, which is held back until the clock has moved on.
    rig.feed({0x29, 0x3F, 0x7E, 0x7E});
    EXPECT_EQ(shown.gauge.Progress(), 3);
    rig.clock.now = 19;
    rig.feed({0x7E});
    EXPECT_EQ(shown.messages, (Messages{"Open EEPROM Hex File", "EEPROM Hex File OK 3 Bytes", "Sending Byte #258",
                                        "Sending Byte #259", "Sending Byte #260", "EEPROM Program Done in : 12ms"}));
    EXPECT_EQ(shown.status, "Succesful finished, Waiting for next target");
}

// A Flash file that gives nothing to send says so in red at once, and the target that asks
// next is told no success.
TEST_F(ShownTransfer, AFlashFileThatGivesNothingToSendSaysSoInRed) {
    testing::TempDir dir;
    const struct Case {
        std::string file;
        Messages lines;
        std::string status;
    } cases[] = {
        {dir.write("none.hex", ":00000001FF\n"),
         {"Open Flash Hex File", "Flash Hex File OK 0 Bytes"},
         "no data for the Flash"},
        {fixtures + "/flash_bad_third_line.hex",
         {"Open Flash Hex File", "Error in HEX File Line #3"},
         "Error in HEX File Line #3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // This rig and shown hide the fixture's members of the same names. A core of its own for
        // each case keeps the image and status of one file from reaching the next.
        ShowingCore rig;
        testing::RecordingDisplay& shown = rig.listener.display;
        rig.core.SetFlashEnabled(true);
        // A good image is loaded first. The file that follows must displace it: if the old image
        // stayed, the request below would start a transfer with data the operator no longer chose.
        rig.core.LoadFlashHex(fixtures + "/flash_lf.hex", false);
        shown.messages.clear();
        rig.core.LoadFlashHex(c.file, false);
        EXPECT_EQ(shown.messages, c.lines);
        // The reason appears twice with different openings: after the read as "No Flash image: ",
        // and once a target has asked as "Flash not programmed, no image: ".
        EXPECT_EQ(shown.status, "No Flash image: " + c.status);
        EXPECT_EQ(shown.statusColor, StatusColor::Error);
        rig.feed({0x28, 0x3F});
        EXPECT_EQ(shown.status, "Flash not programmed, no image: " + c.status);
        EXPECT_EQ(shown.statusColor, StatusColor::Error);
        // "Done in" occurs in the closing lines of both memories, so its absence shows that no
        // transfer was reported as finished.
        for (const auto& line : shown.messages) EXPECT_EQ(line.find("Done in"), std::string::npos) << line;
    }
}

// Both events come with one page of two sent, so the gauge has something to lose. 0x40 reports the
// started application and adds a line, whereas the reset also empties the message list and returns
// the status to ready.
TEST_F(ShownTransfer, TheApplicationsStartAndTheResetEmptyTheGauge) {
    rig.core.SetFlashEnabled(true);
    rig.core.LoadFlashHex(fixtures + "/flash_two_pages.hex", false);
    rig.feed({0x28, 0x3F});
    rig.feed({0x40});
    EXPECT_FALSE(shown.gauge.ShowText());
    EXPECT_EQ(shown.gauge.Progress(), 0);
    EXPECT_EQ(shown.messages.back(), "Application Code Runing!!!");

    // Starts a second transfer to fill the gauge again; otherwise the reset would find it already
    // empty and the checks after it would prove nothing.
    rig.feed({0x28, 0x3F});
    rig.core.ResetTarget();
    EXPECT_TRUE(shown.messages.empty());
    EXPECT_EQ(shown.status, "Ready, Waiting for target");
    EXPECT_FALSE(shown.gauge.ShowText());
    EXPECT_EQ(shown.gauge.Progress(), 0);
}

// Both memories on one board: the EEPROM file, read afresh for its transfer, sets the
// gauge's maximum to its record count; the next board's Flash transfer must still show
// its share of the pages, not of the EEPROM's records.
TEST_F(ShownTransfer, EachTransferShowsItsOwnShareWhateverTheOtherMemorySet) {
    testing::TempDir dir;
    rig.core.SetFlashEnabled(true);
    rig.core.SetEepromEnabled(true);
    // Four single bytes at 0x0000, 0x0100, 0x0200 and 0x0300 fall on four different pages, so a
    // small file gives a transfer of four pages.
    rig.core.LoadFlashHex(
        dir.write("image.hex", ":0100000000FF\n:0101000000FE\n:0102000000FD\n:0103000000FC\n:00000001FF\n"), false);
    rig.core.SetEepromFilePath(dir.write("data.hex", ":020010000102EB\n:00000001FF\n"));
    // The second round is the one that matters. The EEPROM transfer of the first board leaves a
    // maximum of 2; were it kept, page 1 of the next board would show 50% instead of 25%.
    for (int board = 1; board <= 2; ++board) {
        SCOPED_TRACE(board);
        rig.feed({0x28, 0x3F});
        EXPECT_EQ(shown.gauge.Text(), "25%") << "page 1 of 4";
        rig.feed({0x7E, 0x7E});
        EXPECT_EQ(shown.gauge.Text(), "75%") << "page 3 of 4";
        rig.feed({0x7E, 0x7E});
        // Stops the test here if the Flash transfer is still open, since the bytes below count as
        // an EEPROM request only after it has ended.
        ASSERT_FALSE(rig.core.Transfer().FlashActive());
        rig.feed({0x29, 0x3F});
        EXPECT_EQ(shown.gauge.Text(), "50%") << "record 1 of 2";
        rig.feed({0x7E, 0x7E, 0x40});
        ASSERT_FALSE(rig.core.Transfer().EepromActive());
    }
}

// Covers a missing image, a bad or absent file, and an image that does not fit the target. The
// limits come from what the target has told: 8k hold pages 0 to 31, so page 256 is beyond them. A
// boot section of 256 words takes 512 bytes, so it begins at 0x2000 - 0x200 = 0x1E00, which is
// page 30.
TEST_F(ShownTransfer, AMemoryNotProgrammedShowsWhyInRed) {
    testing::TempDir dir;
    // Offset 0x0040 = 64 is the first address outside an EEPROM of 64 bytes, whose addresses run
    // from 0 to 63.
    const std::string byteAt64 = dir.write("at64.hex", ":01004000AA15\n:00000001FF\n");
    const struct Case {
        const char* what;
        std::string flashFile;  // empty: none read
        std::string eepromFile;
        std::vector<std::uint8_t> told;  // information codes after the ping
        std::uint8_t select;
        // Left empty where the memory is accepted; then the colour alone is checked.
        std::string status;
    } cases[] = {
        {"no Flash file read", "", "", {}, 0x28, "Flash not programmed, no image: no Flash file read"},
        {"a bad Flash file",
         fixtures + "/flash_bad_third_line.hex",
         "",
         {},
         0x28,
         "Flash not programmed, no image: Error in HEX File Line #3"},
        {"no such Flash file",
         fixtures + "/none.hex",
         "",
         {},
         0x28,
         "Flash not programmed, no image: No File...... Open file first!"},
        {"a Flash image past 8k",
         fixtures + "/flash_segment_1000.hex",
         "",
         {0x41, 0x6C},
         0x28,
         "Flash not programmed: the image has page 256 (from 0x10000), beyond the target's 8k Bytes of Flash"},
        {"a Flash image in the ATmega8's boot section",
         fixtures + "/flash_page_30.hex",
         "",
         {0x41, 0x62, 0x6C},
         0x28,
         "Flash not programmed: the image has page 30 (from 0x01E00) in the target's boot section of 256 Words, "
         "which begins at 0x01E00"},
        {"a bad EEPROM file",
         "",
         fixtures + "/eeprom_type04.hex",
         {},
         0x29,
         "EEPROM not programmed: Error in EEPROM HEX File Line #2"},
        {"no such EEPROM file",
         "",
         fixtures + "/none.hex",
         {},
         0x29,
         "EEPROM not programmed: No File...... Open file first!"},
        {"an EEPROM byte past 64",
         "",
         byteAt64,
         {0x2E},
         0x29,
         "EEPROM not programmed: the file has a byte at 0x0040, beyond the target's 64 Bytes of EEPROM"},
        {"an EEPROM file that fits 64 bytes", "", fixtures + "/eeprom_four_bytes.hex", {0x2E}, 0x29, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShowingCore rig;
        testing::RecordingDisplay& shown = rig.listener.display;
        rig.core.SetFlashEnabled(true);
        rig.core.SetEepromEnabled(true);
        if (!c.flashFile.empty()) rig.core.LoadFlashHex(c.flashFile, true);
        rig.core.SetEepromFilePath(c.eepromFile);
        // The ping comes first and opens the conversation. The codes about the target must follow
        // before the memory is selected, because the fit of the image is judged by them.
        rig.feed({0x55});
        for (const std::uint8_t told : c.told) rig.feed({told});
        rig.feed({c.select, 0x3F});
        // The counterpart to the refusals: with the same 64 bytes told, a file that fits must not
        // turn the status red.
        if (c.status.empty()) {
            EXPECT_EQ(shown.statusColor, StatusColor::Default) << shown.status;
            continue;
        }
        EXPECT_EQ(shown.status, c.status);
        EXPECT_EQ(shown.statusColor, StatusColor::Error);
        for (const auto& line : shown.messages) EXPECT_EQ(line.find("Done in"), std::string::npos) << line;
    }
}

// A board whose Flash was not programmed is no success, whatever its EEPROM transfer did.
TEST_F(ShownTransfer, AMemoryNotProgrammedStaysTheStatusToTheConversationsEnd) {
    // The Flash request fails for want of a file, and the EEPROM transfer after it succeeds. Its
    // closing line goes into the list, but the status keeps the Flash failure until another
    // conversation begins.
    testing::TempDir dir;
    rig.core.SetFlashEnabled(true);
    rig.core.SetEepromEnabled(true);
    rig.core.SetEepromFilePath(dir.write("data.hex", ":01001000016E\n:00000001FF\n"));
    rig.feed({0x55, 0x28, 0x3F});  // no Flash file read
    rig.feed({0x29, 0x3F, 0x7E});
    EXPECT_FALSE(rig.core.Transfer().EepromActive()) << "the EEPROM transfer has ended";
    // rfind with position 0 tests for a prefix, so the milliseconds at the end of the line may be
    // anything.
    EXPECT_EQ(shown.messages.back().rfind("EEPROM Program Done in : ", 0), 0u);
    EXPECT_EQ(shown.status, "Flash not programmed, no image: no Flash file read");
    EXPECT_EQ(shown.statusColor, StatusColor::Error);

    rig.core.LoadFlashHex(fixtures + "/flash_lf.hex", false);
    // The leading 0x55 begins the next conversation and lets go of the old failure. The one page
    // of the Flash and the one byte of the EEPROM then each take a 0x3F to send and a 0x7E to end.
    rig.feed({0x55, 0x28, 0x3F, 0x7E, 0x29, 0x3F, 0x7E});
    EXPECT_EQ(shown.status, "Succesful finished, Waiting for next target") << "the next board starts afresh";
    EXPECT_EQ(shown.statusColor, StatusColor::Default);
}

// A memory that does not hold what was sent is shown as a failed transfer, and stays the
// status to the conversation's end; a proof that holds is one line.
TEST_F(ShownTransfer, AVerificationShowsItsCrcOrFailsInRed) {
    rig.core.SetFlashEnabled(true);
    rig.core.SetEepromEnabled(true);
    rig.core.LoadFlashHex(fixtures + "/flash_page0_counting.hex", false);
    rig.core.SetEepromFilePath(fixtures + "/eeprom_0010_ab.hex");
    // The last two bytes are the target's CRC, high byte first: 0x3C, 0x8E is read as 0x3C8E. The
    // success status of the transfer stays when the proof holds.
    rig.feed({0x55, 0x28, 0x3F, 0x7E, 0xD6, 0xC3, 0x7E, 0x3C, 0x8E});
    EXPECT_EQ(shown.messages.back(), "Flash verified, CRC 0x3C8E");
    EXPECT_EQ(shown.status, "Succesful finished, Waiting for next target");
    EXPECT_EQ(shown.statusColor, StatusColor::Default);

    shown.messages.clear();
    // The target answers 0xCB6F where 0xCB6E is expected, a difference of one bit. No ping comes
    // first, so this belongs to the same conversation as the Flash above.
    rig.feed({0x29, 0x3F, 0x7E, 0xD6, 0xC3, 0xCB, 0x6F});
    // The first line names the Flash although the EEPROM file is read, because both memories are
    // enabled and the flags decide. The fourth line holds a time, so it is compared with itself
    // here and checked by its prefix below.
    EXPECT_EQ(shown.messages, (Messages{"Open Flash Hex File", "EEPROM Hex File OK 1 Bytes", "Sending Byte #16",
                                        shown.messages.at(3), "verify failed: EEPROM CRC 0xCB6F expected 0xCB6E"}));
    EXPECT_EQ(shown.messages.at(3).rfind("EEPROM Program Done in : ", 0), 0u);
    EXPECT_EQ(shown.status, "verify failed: EEPROM CRC 0xCB6F expected 0xCB6E");
    EXPECT_EQ(shown.statusColor, StatusColor::Error);

    // Again without a ping: the Flash is sent and proved anew, which adds its line to the list,
    // but the conversation has already failed.
    rig.feed({0x28, 0x3F, 0x7E, 0xD6, 0xC3, 0x7E, 0x3C, 0x8E});
    EXPECT_EQ(shown.messages.back(), "Flash verified, CRC 0x3C8E");
    EXPECT_EQ(shown.status, "verify failed: EEPROM CRC 0xCB6F expected 0xCB6E") << "a later success does not hide it";
    EXPECT_EQ(shown.statusColor, StatusColor::Error);
}

// A reset begins a new conversation for the status line, as an echoed ping does: the
// target that then asks only for the EEPROM ends with its own success.
TEST_F(ShownTransfer, AResetEndsTheRedStatusOfTheLastConversation) {
    testing::TempDir dir;
    rig.core.SetFlashEnabled(true);
    rig.core.SetEepromEnabled(true);
    rig.core.SetEepromFilePath(dir.write("data.hex", ":01001000016E\n:00000001FF\n"));
    rig.feed({0x55, 0x28, 0x3F});  // no Flash file read
    // Makes sure that there is a red status to end; without it the checks after the reset could
    // pass for the wrong reason.
    ASSERT_EQ(shown.statusColor, StatusColor::Error);
    rig.core.ResetTarget();
    EXPECT_EQ(shown.status, "Ready, Waiting for target");
    // No 0x55 is fed here, so the reset alone must have cleared the remembered failure. The Flash
    // is still enabled and without an image, which does not matter as long as the target does not
    // ask for it.
    rig.feed({0x29, 0x3F, 0x7E});
    EXPECT_EQ(shown.status, "Succesful finished, Waiting for next target");
    EXPECT_EQ(shown.statusColor, StatusColor::Default);
}

// The operator may choose the next file while a board is being programmed: the gauge goes
// on counting that transfer, which ends as a success.
TEST_F(ShownTransfer, AFileChosenDuringATransferLeavesItsGaugeAndItsEnd) {
    // The transfer has sent one page of two when a file of 256 bytes, one page, is read. If that
    // read set the maximum, the gauge would jump to 1 of 1, or 100%, with a page still to send.
    rig.core.SetFlashEnabled(true);
    rig.core.LoadFlashHex(fixtures + "/flash_two_pages.hex", false);
    rig.feed({0x28, 0x3F});
    EXPECT_EQ(shown.gauge.Text(), "50%");
    rig.core.LoadFlashHex(fixtures + "/flash_lf.hex", true);
    EXPECT_EQ(shown.messages.back(), "Flash Hex File OK 256 Bytes");
    EXPECT_EQ(shown.gauge.Text(), "50%") << "one page of the two the transfer sends";
    // Brings the second page of the running transfer; the next 0x7E ends it.
    rig.feed({0x7E});
    EXPECT_EQ(shown.gauge.Text(), "100%");
    rig.feed({0x7E});
    EXPECT_EQ(shown.status, "Succesful finished, Waiting for next target");
}

}  // namespace
}  // namespace corvexia
