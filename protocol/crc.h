// The CRC with which the boot loader proves what a memory holds after a transfer
// (firmware/README.md, "Verification"): CRC-16/CCITT with the polynomial 0x1021, high bit
// first, started at 0xFFFF, neither reflected nor inverted at the end (the parameters
// catalogues call CRC-16/IBM-3740 or CRC-16/CCITT-FALSE; check value 0x29B1 over
// "123456789"). The same byte-at-a-time formulation, without a table, as the loader's.
#pragma once

#include <cstdint>
#include <span>

namespace corvexia {

constexpr std::uint16_t VerifyCrcInitial = 0xFFFF;

// x = high byte ^ byte, x ^= x >> 4, crc = crc << 8 ^ x << 12 ^ x << 5 ^ x.
constexpr std::uint16_t crc16CcittUpdate(std::uint16_t crc, std::uint8_t byte) {
    std::uint8_t x = static_cast<std::uint8_t>((crc >> 8) ^ byte);
    x = static_cast<std::uint8_t>(x ^ (x >> 4));
    return static_cast<std::uint16_t>((crc << 8) ^ (x << 12) ^ (x << 5) ^ x);
}

// The CRC of `bytes`, carried on from `crc`.
constexpr std::uint16_t crc16Ccitt(std::span<const std::uint8_t> bytes, std::uint16_t crc = VerifyCrcInitial) {
    for (const std::uint8_t byte : bytes) crc = crc16CcittUpdate(crc, byte);
    return crc;
}

}  // namespace corvexia
