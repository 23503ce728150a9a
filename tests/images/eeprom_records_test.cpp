#include <gtest/gtest.h>

#include "images/eeprom_records.h"
#include "support/hex_text.h"

namespace corvexia {
namespace {

using Records = std::vector<EepromRecord>;

struct Outcome {
    EepromReadResult result;
    Records records;
};

Outcome outcomeOf(const EepromReadResult& result, const EepromRecords& list) {
    return {result, Records(list.records.begin(), list.records.begin() + result.recordCount)};
}

Outcome readLines(const std::vector<std::string>& lines) {
    auto list = std::make_unique<EepromRecords>();
    const std::string text = testing::hexText(lines);
    HexLineReader reader(text);
    return outcomeOf(ReadEepromHex(reader, *list), *list);
}

Outcome readFixture(const std::string& name) {
    auto list = std::make_unique<EepromRecords>();
    const auto result = testing::readHexFile(std::string(CORVEXIA_TEST_DATA) + "/" + name,
                                             [&](HexLineReader& lines) { return ReadEepromHex(lines, *list); });
    return outcomeOf(result, *list);
}

TEST(ReadEepromHex, OneRecordPerDataByteWithItsChecksum) {
    const auto outcome = readFixture("eeprom_four_bytes.hex");
    EXPECT_TRUE(outcome.result.ok);
    EXPECT_EQ(outcome.records, (Records{{0, 0, 1, 1}, {0, 1, 2, 3}, {0, 2, 3, 5}, {0, 3, 4, 7}}));
}

TEST(ReadEepromHex, AnAddressBeyondTheLargestEepromFailsItsLine) {
    // No part has more than 4 KB of EEPROM, and above it the wire cannot carry every
    // address (0xFFFF is the end marker): such a line is refused whole.
    struct Case {
        std::string line;
        bool ok;
    };
    const Case cases[] = {
        {":04FFFE0001020304F2", false},  // would wrap to 0xFFFE, 0xFFFF, 0, 1
        {":020FFF000102ED", false},      // the second byte at 0x1000
        {":01FFFF000100", false},       {":01550000AA00", false}, {":040FFC0001020304E0", true},  // ends at 0x0FFF
        {":00500000B0", true},                                                                    // no byte to place
    };
    for (const auto& c : cases) {
        const auto outcome = readLines({":0100000042BD", c.line, ":00000001FF"});
        EXPECT_EQ(outcome.result.ok, c.ok) << c.line;
        if (!c.ok) {
            EXPECT_EQ(outcome.result.failedLine, 2u) << c.line;
            EXPECT_EQ(outcome.records, (Records{{0, 0, 0x42, 0x42}})) << c.line;
        }
    }
    const auto top = readLines({":040FFC0001020304E0", ":00000001FF"});
    EXPECT_EQ(top.records,
              (Records{{0x0F, 0xFC, 1, 0x0C}, {0x0F, 0xFD, 2, 0x0E}, {0x0F, 0xFE, 3, 0x10}, {0x0F, 0xFF, 4, 0x12}}));
}

TEST(ReadEepromHex, AddressRecordsFailTheirLineAndKeepEarlierRecords) {
    const auto outcome = readFixture("eeprom_type04.hex");
    EXPECT_FALSE(outcome.result.ok);
    EXPECT_EQ(outcome.result.failedLine, 2u);
    EXPECT_EQ(outcome.records.size(), 2u);
    EXPECT_FALSE(readLines({":020000021000EC"}).result.ok);
}

TEST(ReadEepromHex, WithoutEndRecordFailsAfterTheLastLineAndRepeatsStayInOrder) {
    const auto outcome = readFixture("eeprom_no_eof_same_address.hex");
    EXPECT_FALSE(outcome.result.ok);
    EXPECT_EQ(outcome.result.failedLine, 3u) << "the line after the last";
    EXPECT_EQ(outcome.records,
              (Records{{0, 0, 0x01, 0x01}, {0, 1, 0xAA, 0xAB}, {0, 0, 0x02, 0x02}, {0, 1, 0xBB, 0xBC}}));
}

TEST(ReadEepromHex, EmptyLastLineFailsWithItsNumber) {
    const auto outcome = readFixture("eeprom_empty_last_line.hex");
    EXPECT_FALSE(outcome.result.ok);
    EXPECT_EQ(outcome.result.failedLine, 2u);
    EXPECT_EQ(outcome.result.recordCount, 1u);
}

TEST(ReadEepromHex, NulOrControlCharacterInARecordFailsItsLine) {
    for (const std::string& bad : {std::string(":0100010043\0BB", 15), std::string(":0100010043BB\x1A")}) {
        const auto outcome = readLines({":0100000042BD", bad, ":00000001FF"});
        EXPECT_EQ(outcome.result.failedLine, 2u) << ::testing::PrintToString(bad);
        EXPECT_EQ(outcome.records.size(), 1u);
    }
}

TEST(ReadEepromHex, LinesAfterTheEndRecordAreNotRead) {
    const auto outcome = readLines({":0100000042BD", ":00000001FF", "not hex at all"});
    EXPECT_TRUE(outcome.result.ok);
    EXPECT_EQ(outcome.records.size(), 1u);
}

TEST(ReadEepromHex, BadFourthLineKeepsTheFortyEightBefore) {
    const std::string line16 = ":10000000000102030405060708090A0B0C0D0E0F78";
    const auto outcome = readLines({line16, line16, line16, ":10000000"});
    EXPECT_EQ(outcome.result.failedLine, 4u);
    EXPECT_EQ(outcome.result.recordCount, 48u);
}

TEST(ReadEepromHex, EmptyFileAndLongRecord) {
    EXPECT_EQ(readLines({}).result.failedLine, 1u) << "an empty file has no end-of-file record";
    EXPECT_TRUE(readLines({":00000001FF"}).result.ok);
    EXPECT_EQ(readLines({":00000001FF"}).result.recordCount, 0u);
    std::string line = ":80000000";
    for (int i = 0; i < 128; ++i) line += "a5";
    const auto outcome = readLines({line + "00", ":00000001FF"});
    EXPECT_EQ(outcome.records.size(), 128u);
    EXPECT_EQ(outcome.records[127], (EepromRecord{0x00, 0x7F, 0xA5, 0x24}));
}

TEST(ReadEepromHex, MoreBytesThanTheListHoldsIsRefusedAtTheLineThatRunsOut) {
    std::string line = ":80000000";
    for (int i = 0; i < 128; ++i) line += "00";
    line += "80";
    std::vector<std::string> lines(32, line);  // exactly 4096 bytes
    lines.push_back(":00000001FF");
    EXPECT_TRUE(readLines(lines).result.ok);
    lines.back() = ":0100000042BD";
    lines.push_back(":00000001FF");
    const auto outcome = readLines(lines);
    EXPECT_FALSE(outcome.result.ok);
    EXPECT_EQ(outcome.result.failedLine, 33u);
    EXPECT_EQ(outcome.result.recordCount, 4096u);
}

}  // namespace
}  // namespace corvexia
