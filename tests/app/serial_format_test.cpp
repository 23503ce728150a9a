// The serial number's forms, places and first numbers as the options give them.
#include <gtest/gtest.h>

#include "app/cli/serial_format.h"

namespace corvexia::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SerialFormat, EachFormWritesItsBytesAndKnowsItsLastNumber) {
    const struct Case {
        const char* format;
        std::uint64_t number;
        Bytes bytes;
        std::uint64_t last;
    } cases[] = {
        {"u16le", 0x1234, {0x34, 0x12}, 0xFFFF},
        {"u32le", 0x12345678, {0x78, 0x56, 0x34, 0x12}, 0xFFFFFFFF},
        {"u32be", 0x12345678, {0x12, 0x34, 0x56, 0x78}, 0xFFFFFFFF},
        {"ascii:6", 4217, {'0', '0', '4', '2', '1', '7'}, 999999},
        {"ascii:1", 9, {'9'}, 9},
        {"hex:4", 0xBEEF, {'B', 'E', 'E', 'F'}, 0xFFFF},
        {"hex:6", 0x0A0B, {'0', '0', '0', 'A', '0', 'B'}, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::string error;
        const auto format = ParseSerialFormat(c.format, error);
        ASSERT_TRUE(format) << error;
        EXPECT_EQ(format->Encode(c.number), c.bytes);
        EXPECT_EQ(format->Last(), c.last);
        EXPECT_EQ(format->width, c.bytes.size());
    }
}

TEST(SerialFormat, BadFormsPlacesAndNumbersAreRefused) {
    for (const char* text : {"", "u16", "u64le", "ascii:", "ascii:0", "ascii:20", "hex:17", "hex:x", "ascii:0x5"}) {
        std::string error;
        EXPECT_FALSE(ParseSerialFormat(text, error)) << text;
        EXPECT_NE(error.find("--serial-format"), std::string::npos) << text;
    }
    for (const char* text : {"", "0x10", "ram:0x10", "eeprom:", "flash:0x", "flash:12a", "eeprom:0x100000000"}) {
        std::string error;
        EXPECT_FALSE(ParseSerialPlace(text, error)) << text;
        EXPECT_NE(error.find("--serial-at"), std::string::npos) << text;
    }
    std::string error;
    const auto place = ParseSerialPlace("eeprom:0x1F", error);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->memory, ConversationMemory::Eeprom);
    EXPECT_EQ(place->address, 0x1Fu);
    EXPECT_EQ(ParseSerialPlace("flash:7936", error)->address, 7936u);

    EXPECT_EQ(ParseSerialNumber("1000"), 1000u);
    EXPECT_EQ(ParseSerialNumber("0x10"), 16u);
    EXPECT_EQ(ParseSerialNumber("9223372036854775807"), 9223372036854775807u);
    for (const char* text : {"", "-1", "1e3", "0x", "9223372036854775808", " 5"})
        EXPECT_FALSE(ParseSerialNumber(text)) << text;
}

}  // namespace
}  // namespace corvexia::cli
