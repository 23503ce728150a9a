#include "images/eeprom_records.h"

#include "images/hex_text.h"

namespace corvexia {

EepromReadResult ReadEepromHex(const std::vector<std::string>& lines, EepromRecords& records) {
    EepromReadResult result;
    for (std::size_t j = 0; j < lines.size(); ++j) {
        const std::string_view line = lines[j];
        const auto header = ParseHexRecordHeader(line);
        const auto type = header ? static_cast<HexRecordType>(header->type) : HexRecordType::Data;
        if (header && type == HexRecordType::EndOfFile) {
            result.ok = true;
            return result;
        }
        // A line that needs more records than the list holds is refused whole, so the
        // count still names only the records of the good lines before it.
        if (!header || type != HexRecordType::Data || result.recordCount + header->byteCount > EepromRecordCapacity) {
            result.failedLine = j + 1;
            return result;
        }
        for (std::size_t k = 0; k < header->byteCount; ++k) {
            const auto address = static_cast<std::uint16_t>(header->address + k);  // wraps at 64 KB
            EepromRecord& record = records.records[result.recordCount++];
            record[0] = static_cast<std::uint8_t>(address >> 8);
            record[1] = static_cast<std::uint8_t>(address & 0xFF);
            record[2] = HexRecordDataByte(line, k);
            record[3] = static_cast<std::uint8_t>(record[0] + record[1] + record[2]);
        }
    }
    result.ok = true;
    return result;
}

}  // namespace corvexia
