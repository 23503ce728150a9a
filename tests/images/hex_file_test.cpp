/*
 * Reads whole files through ReadFlashFile and ReadEepromFile and checks what the outcome tells the
 * caller: status, line, address, count and the system's reason. A table covers good files, refused
 * lines and paths that lead to no file. Two more tests need the system itself to refuse a read or
 * an open, and skip where that cannot be had.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <unistd.h>

#include "images/hex_file.h"
#include "support/temp_dir.h"

namespace corvexia {
namespace {

const std::string fixtures = CORVEXIA_TEST_DATA;

// The whole read of a file: each way it can go, with what the outcome says of it.
TEST(HexFile, EachOutcomeSaysWhatHappened) {
    testing::TempDir dir;
    // The address comes last and defaults to 0, so only the rows that hit the page limit have to
    // give one.
    struct Case {
        const char* what;
        HexFileKind kind;
        std::string path;
        HexFileStatus status;
        std::size_t line;
        std::uint32_t count;
        std::uint64_t address = 0;
    };
    const Case cases[] = {
        {"a good Flash file", HexFileKind::Flash, fixtures + "/flash_two_pages.hex", HexFileStatus::Read, 0, 2},
        {"no pages", HexFileKind::Flash, dir.write("none.hex", ":00000001FF\n"), HexFileStatus::Read, 0, 0},
        {"a bad line", HexFileKind::Flash, fixtures + "/flash_bad_third_line.hex", HexFileStatus::BadLine, 3, 0},
        {"no end-of-file record", HexFileKind::Flash, fixtures + "/flash_no_eof.hex", HexFileStatus::BadLine, 2, 0},
        // Well formed, but where the protocol has no page for it.
        {"page 504", HexFileKind::Flash, fixtures + "/flash_page_504.hex", HexFileStatus::PastPageLimit, 2, 0, 0x1F800},
        {"a record that runs into page 504", HexFileKind::Flash, fixtures + "/flash_spill_into_504.hex",
         HexFileStatus::PastPageLimit, 2, 0, 0x1F800},
        {"the EEPROM section of an ELF file's image", HexFileKind::Flash,
         dir.write("eeprom_section.hex", ":02000004008179\n:0100000055AA\n:00000001FF\n"), HexFileStatus::PastPageLimit,
         2, 0, 0x810000},
        {"no such file", HexFileKind::Flash, (dir.path() / "gone.hex").string(), HexFileStatus::NoFile, 0, 0},
        {"a folder", HexFileKind::Eeprom, dir.path().string(), HexFileStatus::NoFile, 0, 0},
        {"an empty path", HexFileKind::Eeprom, "", HexFileStatus::NoFile, 0, 0},
        {"a good EEPROM file", HexFileKind::Eeprom, fixtures + "/eeprom_four_bytes.hex", HexFileStatus::Read, 0, 4},
        {"an EEPROM line of another type, after two records", HexFileKind::Eeprom, fixtures + "/eeprom_type04.hex",
         HexFileStatus::BadLine, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // New buffers for each row, so pages or records of an earlier row cannot make a later one
        // pass.
        auto image = std::make_unique<FlashImage>();
        auto records = std::make_unique<EepromRecords>();
        const HexFileOutcome outcome =
            c.kind == HexFileKind::Flash ? ReadFlashFile(c.path, *image) : ReadEepromFile(c.path, *records);
        EXPECT_EQ(outcome.kind, c.kind);
        // The path comes back as it was given, even when it is empty or names nothing.
        EXPECT_EQ(outcome.path, c.path);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.ok(), c.status == HexFileStatus::Read);
        EXPECT_EQ(outcome.line, c.line);
        EXPECT_EQ(outcome.address, c.address);
        // A Flash file that fails gives no pages; an EEPROM file gives its lines' records.
        if ((c.status != HexFileStatus::BadLine && c.status != HexFileStatus::PastPageLimit) ||
            c.kind == HexFileKind::Eeprom) {
            EXPECT_EQ(outcome.count, c.count);
        }
        // No row here has a reason from the system, not even a missing file; the two tests below
        // cover the statuses that carry one.
        EXPECT_TRUE(outcome.systemReason.empty());
    }
}

TEST(HexFile, AFileThatCannotBeReadToItsEndSaysWhyInTheSystemsWords) {
    // Reading /proc/self/mem from offset 0 fails for everybody, root included.
    const std::string unreadable = "/proc/self/mem";
    // The file opens but its first read fails, since nothing is mapped at address 0; that is what
    // separates CannotRead from CannotOpen. Systems without /proc skip the test.
    if (!std::filesystem::is_regular_file(unreadable)) GTEST_SKIP() << "no /proc";
    auto image = std::make_unique<FlashImage>();
    const HexFileOutcome outcome = ReadFlashFile(unreadable, *image);
    EXPECT_EQ(outcome.status, HexFileStatus::CannotRead);
    EXPECT_FALSE(outcome.systemReason.empty());
}

TEST(HexFile, AFileThatWillNotOpenSaysWhy) {
    // Permission bits do not stop root, so the open would succeed and the status would be Read.
    if (::geteuid() == 0) GTEST_SKIP() << "root opens every file";
    testing::TempDir dir;
    const std::string locked = dir.write("locked.hex", ":00000001FF\n");
    // Taken away only after the content is written. The file still exists, so the outcome has to
    // be CannotOpen and not NoFile.
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    auto records = std::make_unique<EepromRecords>();
    const HexFileOutcome outcome = ReadEepromFile(locked, *records);
    EXPECT_EQ(outcome.status, HexFileStatus::CannotOpen);
    EXPECT_FALSE(outcome.systemReason.empty());
}

}  // namespace
}  // namespace corvexia
