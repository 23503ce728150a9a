// The EEPROM record list: one 4-byte record (address high, address low, data, checksum)
// per data byte of the file, in file order.
#pragma once

#include <array>
#include <cstdint>
#include "images/hex_text.h"
#include "protocol/commands.h"

namespace corvexia {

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
