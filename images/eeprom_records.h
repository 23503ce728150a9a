// The EEPROM record list: one 4-byte record (address high, address low, data, checksum)
// per data byte of the file, in file order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "images/hex_text.h"

namespace corvexia {

constexpr std::size_t EepromRecordSize = 4;
constexpr std::size_t EepromRecordCapacity = 4096;
// Addresses stop below 4 KB, the largest EEPROM of these parts. Above it the wire cannot
// carry every address: 0xFFFF would read as the end marker.
constexpr std::uint32_t EepromAddressLimit = 4096;

using EepromRecord = std::array<std::uint8_t, EepromRecordSize>;

struct EepromRecords {
    std::array<EepromRecord, EepromRecordCapacity> records{};
};

struct EepromReadResult {
    bool ok = false;
    std::size_t failedLine = 0;     // 1-based line number when ok is false
    std::uint32_t recordCount = 0;  // records made; after a failure, those of the lines before it
};

// Reads Intel HEX lines with 16-bit addresses: data records and the end-of-file record;
// any other type fails its line, as does a line that would need more than the list holds,
// and a file that ends without the end-of-file record fails at the line after its last.
EepromReadResult ReadEepromHex(HexLineReader& lines, EepromRecords& records);

}  // namespace corvexia
