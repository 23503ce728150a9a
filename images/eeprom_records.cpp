#include "images/eeprom_records.h"

namespace corvexia {

EepromReadResult ReadEepromHex(HexLineReader& lines, EepromRecords& records) {
    EepromReadResult result;
    std::size_t lineNumber = 0;
    while (const auto next = lines.Next()) {
        ++lineNumber;
        const std::string_view line = next->text;
        const auto header = next->refused ? std::nullopt : ParseHexRecordHeader(line);
        const auto type = header ? static_cast<HexRecordType>(header->type) : HexRecordType::Data;
        if (header && type == HexRecordType::EndOfFile) {
            result.ok = true;
            return result;
        }
        // A line that needs more records than the list holds, or an address no part has, is
        // refused whole, so the count still names only the records of the good lines before it.
        if (!header || type != HexRecordType::Data || result.recordCount + header->byteCount > EepromRecordCapacity ||
            (header->byteCount > 0 && std::uint32_t{header->address} + header->byteCount > EepromAddressLimit)) {
            result.failedLine = lineNumber;
            return result;
        }
        for (std::size_t k = 0; k < header->byteCount; ++k) {
            const auto address = static_cast<std::uint16_t>(header->address + k);
            EepromRecord& record = records.records[result.recordCount++];
            record[0] = static_cast<std::uint8_t>(address >> 8);
            record[1] = static_cast<std::uint8_t>(address & 0xFF);
            record[2] = HexRecordDataByte(line, k);
            record[3] = static_cast<std::uint8_t>(record[0] + record[1] + record[2]);
        }
    }
    // Every file avr-objcopy or srec_cat writes ends with the end-of-file record: without
    // it the file was cut short.
    result.failedLine = lineNumber + 1;
    return result;
}

}  // namespace corvexia
