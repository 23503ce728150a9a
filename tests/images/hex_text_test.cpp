#include <gtest/gtest.h>

#include "images/hex_text.h"

namespace corvexia {
namespace {

TEST(HexPairToByte, DecodesDigitsOfEitherCaseAndCountsOthersAsZero) {
    struct Case {
        char high, low;
        std::uint8_t value;
    };
    const Case cases[] = {{'3', 'A', 0x3A}, {'f', 'f', 0xFF}, {'F', 'f', 0xFF}, {'G', '1', 0x01},
                          {'1', 'G', 0x10}, {'0', '0', 0x00}, {' ', '9', 0x09}, {'a', '0', 0xA0}};
    for (const auto& c : cases) EXPECT_EQ(HexPairToByte(c.high, c.low), c.value) << c.high << c.low;
}

TEST(SplitHexLines, SplitsAtCrLfAndCrLfWithoutATrailingEmptyLine) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string text;
        Lines lines;
    };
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
        {std::string("a\nb\0c\nd", 7), {"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitHexLines(c.text), c.lines) << ::testing::PrintToString(c.text);
}

TEST(ParseHexRecordHeader, AcceptsOneExtraCharacterButNotTwo) {
    struct Case {
        const char* line;
        bool ok;
    };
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
    };
    for (const auto& c : cases) EXPECT_EQ(ParseHexRecordHeader(c.line).has_value(), c.ok) << '"' << c.line << '"';
}

TEST(ParseHexRecordHeader, ReadsCountAddressAndType) {
    const auto header = ParseHexRecordHeader(":10F80004000102030405060708090A0B0C0D0E0FFF");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->byteCount, 0x10);
    EXPECT_EQ(header->address, 0xF800);
    EXPECT_EQ(header->type, 0x04);
}

}  // namespace
}  // namespace corvexia
