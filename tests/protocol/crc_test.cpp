#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string_view>
#include <vector>

#include "protocol/crc.h"

namespace corvexia {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// The polynomial a bit at a time, as the catalogues define it.
std::uint16_t bitwise(std::uint16_t crc, std::uint8_t byte) {
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    return crc;
}

TEST(VerifyCrc, PublishedCheckValues) {
    // CRC-16/IBM-3740 (CCITT-FALSE) and, started at 0, CRC-16/XMODEM, over "123456789".
    EXPECT_EQ(crc16Ccitt(bytesOf("123456789")), 0x29B1);
    EXPECT_EQ(crc16Ccitt(bytesOf("123456789"), 0x0000), 0x31C3);
    EXPECT_EQ(crc16Ccitt({}), VerifyCrcInitial);
    EXPECT_EQ(VerifyCrcInitial, 0xFFFF);
}

TEST(VerifyCrc, ByteAtATimeIsThePolynomialForEveryStateAndByte) {
    std::uint32_t wrong = 0, first = 0;
    for (std::uint32_t crc = 0; crc <= 0xFFFF; ++crc) {
        for (std::uint32_t byte = 0; byte <= 0xFF; ++byte) {
            const auto state = static_cast<std::uint16_t>(crc);
            const auto value = static_cast<std::uint8_t>(byte);
            if (crc16CcittUpdate(state, value) != bitwise(state, value) && wrong++ == 0) first = crc << 8 | byte;
        }
    }
    EXPECT_EQ(wrong, 0u) << std::hex << "first at crc " << (first >> 8) << ", byte " << (first & 0xFF);
}

TEST(VerifyCrc, CarriesOnAcrossPieces) {
    const auto whole = bytesOf("page record and byte record");
    const std::span<const std::uint8_t> all(whole);
    EXPECT_EQ(crc16Ccitt(all.subspan(9), crc16Ccitt(all.first(9))), crc16Ccitt(all));
}

// The example exchanges of firmware/README.md: page 0 holding 0x00 to 0xFF, then the EEPROM
// byte 0xAB at 0x0010.
TEST(VerifyCrc, TheExamplesOfTheBootLoaderDocument) {
    std::array<std::uint8_t, 258> page{};
    std::iota(page.begin() + 2, page.end(), std::uint8_t{0});
    EXPECT_EQ(crc16Ccitt(page), 0x3C8E);
    const std::array<std::uint8_t, 3> byteRecord{0x00, 0x10, 0xAB};
    EXPECT_EQ(crc16Ccitt(byteRecord), 0xCB6E);
}

}  // namespace
}  // namespace corvexia
