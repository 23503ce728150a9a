/*
 * Checks how hex text becomes bytes, lines and record headers, and which files are opened at all.
 * The line tests run the same reader on a string and on an open file, and allLines drains it so
 * that whole inputs can be compared. A reader signals trouble through its results: a line it will
 * not take comes back with its refused flag set, and the end of the input is an empty optional.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "images/hex_text.h"
#include "images/regular_file.h"
#include "support/temp_dir.h"

namespace corvexia {
namespace {

// A character that is no hex digit zeroes only its own half of the byte: 'G' with '1' gives 0x01
// and '1' with 'G' gives 0x10. Nothing else marks the pair as bad, so a caller cannot tell it from
// a real zero.
TEST(HexPairToByte, DecodesDigitsOfEitherCaseAndCountsOthersAsZero) {
    struct Case {
        char high, low;
        std::uint8_t value;
    };
    const Case cases[] = {{'3', 'A', 0x3A}, {'f', 'f', 0xFF}, {'F', 'f', 0xFF}, {'G', '1', 0x01},
                          {'1', 'G', 0x10}, {'0', '0', 0x00}, {' ', '9', 0x09}, {'a', '0', 0xA0}};
    for (const auto& c : cases) EXPECT_EQ(HexPairToByte(c.high, c.low), c.value) << c.high << c.low;
}

using Lines = std::vector<std::string>;

// Calls Next until it returns an empty optional. A refused line fails the test but does not stop
// the loop, so this suits only inputs that should be accepted whole.
Lines allLines(HexLineReader& reader) {
    Lines lines;
    while (const auto line = reader.Next()) {
        EXPECT_FALSE(line->refused);
        lines.emplace_back(line->text);
    }
    return lines;
}

TEST(HexLineReader, SplitsAtCrLfAndCrLfWithoutATrailingEmptyLine) {
    struct Case {
        std::string text;
        Lines lines;
    };
    // CR LF is one line end, while LF CR is two and leaves an empty line between them. The NUL
    // case passes its length of 7, since a bare literal would stop at the NUL.
    const Case cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n\n", {"a", ""}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        // A NUL is a character of its line, which the record check then refuses.
        {std::string("a\nb\0c\nd", 7), {"a", std::string("b\0c", 3), "d"}},
    };
    for (const auto& c : cases) {
        HexLineReader reader(c.text);
        EXPECT_EQ(allLines(reader), c.lines) << ::testing::PrintToString(c.text);
    }
}

TEST(HexLineReader, FileReadInBlocksGivesTheLinesOfTheSameText) {
    // The CR LF of line 8192 straddles the first 64 KB block of the file.
    std::string text = "abcdefg\r\n";
    for (int i = 0; i < 9000; ++i) text += "abcdef\r\n";
    ASSERT_EQ(text.substr(65535, 2), "\r\n");
    testing::TempDir dir;
    const std::string path = dir.write("lines.hex", text);
    HexLineReader fromText(text);
    const Lines expected = allLines(fromText);
    ASSERT_EQ(expected.size(), 9001u);
    std::string error;
    const FilePointer file = OpenRegularFile(path, error);
    ASSERT_TRUE(file) << error;
    HexLineReader fromFile(file.get());
    EXPECT_EQ(allLines(fromFile), expected);
    EXPECT_EQ(fromFile.Error(), "");
}

TEST(HexLineReader, RefusesALineLongerThanAnyRecordAndReadsNoFurther) {
    const std::string text = std::string(MaxHexLineLength, 'A') + "\n:00000001FF\n" + std::string(5000, 'B');
    HexLineReader reader(text);
    const auto first = reader.Next();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->refused) << "the longest a record can be";
    // The limit leaves out the line end: MaxHexLineLength characters pass and one more is refused.
    // The refused line is still returned, so a caller has to look at the flag as well.
    const std::string tooLong = std::string(MaxHexLineLength, 'A') + "A\n";
    HexLineReader longer(tooLong);
    const auto refused = longer.Next();
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->refused);
    EXPECT_FALSE(longer.Next());
}

TEST(HexLineReader, RefusesTheLineThatReachesPastTheSizeLimit) {
    const std::string line = ":00000000FF\n";
    std::string text;
    while (text.size() + line.size() <= MaxHexFileSize) text += line;
    const std::size_t wholeLines = text.size() / line.size();
    // The loop has filled the limit with 12-byte lines. Were the limit 30, two lines would fit,
    // the third would reach 36 and be refused, and the fourth, added here, shows that nothing
    // follows a refusal.
    text += line + line;
    HexLineReader reader(text);
    std::size_t count = 0;
    std::optional<HexLine> last;
    while (auto next = reader.Next()) {
        ++count;
        last = next;
    }
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->refused);
    EXPECT_EQ(count, wholeLines + 1) << "every line within the limit, then the one that crosses it";
}

// Opening a FIFO for reading normally waits for a writer, so an open that blocked would hang this
// test instead of failing it.
TEST(RegularFile, OnlyRegularFilesAreOpenedAndAFifoDoesNotHoldTheOpen) {
    testing::TempDir dir;
    const std::string fifo = (dir / "fifo.hex").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string regular = dir.write("file.hex", ":00000001FF\n");
    for (const std::string& path : {fifo, dir.path().string(), std::string("/dev/null")}) {
        std::string error;
        EXPECT_FALSE(OpenRegularFile(path, error)) << path;
        EXPECT_EQ(error, "not a regular file") << path;
        EXPECT_FALSE(RegularFileExists(path)) << path;
    }
    std::string error;
    EXPECT_FALSE(OpenRegularFile((dir / "none.hex").string(), error));
    EXPECT_EQ(error, std::strerror(ENOENT));
    EXPECT_TRUE(OpenRegularFile(regular, error));
    EXPECT_TRUE(RegularFileExists(regular));
}

TEST(ParseHexRecordHeader, AcceptsOneExtraCharacterButNotTwo) {
    struct Case {
        std::string line;
        bool ok;
    };
    // A record needs 11 characters plus 2 for each data byte its count announces, and one more is
    // tolerated: count 01 asks for 13, so 13 or 14 pass and 11 does not. A tab or 0x7F is refused
    // even as that one extra character. The NUL literal is split because \01 would be read as one
    // octal escape.
    const Case cases[] = {
        {":00000001FF", true},
        {":00000001FF ", true},
        {":00000001FF  ", false},
        {":00000001F", false},
        {"", false},
        {" :00000001FF", false},
        {":0100000001FE", true},
        {":0100000001FE!", true},
        {":01000000FE", false},
        {":00000001", false},
        {"00000001FFx", false},
        {":0200000001FE", false},
        {":0100000001FE\x7F", false},
        {":0100000001FE\t", false},
        {std::string(":01000000\0"
                     "1FE",
                     13),
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseHexRecordHeader(c.line).has_value(), c.ok) << ::testing::PrintToString(c.line);
}

TEST(ParseHexRecordHeader, ReadsCountAddressAndType) {
    // The closing FF is not the checksum of these bytes, which would be 7C, yet the header is
    // returned: this step does not verify the sum.
    const auto header = ParseHexRecordHeader(":10F80004000102030405060708090A0B0C0D0E0FFF");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->byteCount, 0x10);
    EXPECT_EQ(header->address, 0xF800);
    EXPECT_EQ(header->type, 0x04);
}

}  // namespace
}  // namespace corvexia
