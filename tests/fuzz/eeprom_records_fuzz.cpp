// The EEPROM reader against the model: the same outcome, failing line and records, each
// with its checksum, never more than the list holds.
#include <algorithm>
#include <memory>

#include "images/eeprom_records.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/hex_model.h"

using namespace corvexia;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto list = std::make_unique<EepromRecords>();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HexLineReader lines(text);
    const EepromReadResult result = ReadEepromHex(lines, *list);
    const model::Eeprom expected = model::eeprom(text, EepromRecordCapacity);
    FUZZ_CHECK(result.ok == expected.outcome.ok);
    FUZZ_CHECK(result.failedLine == expected.outcome.failedLine);
    FUZZ_CHECK(result.recordCount == expected.records.size());
    FUZZ_CHECK(result.recordCount <= EepromRecordCapacity);
    for (std::size_t i = 0; i < result.recordCount; ++i)
        FUZZ_CHECK(std::equal(list->records[i].begin(), list->records[i].end(), expected.records[i].begin()));
    return 0;
}
