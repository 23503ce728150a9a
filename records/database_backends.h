// The two kinds of database behind OpenBoardDatabase, and the SQL they share.
#pragma once

#include <memory>
#include <string>

#include "records/board_database.h"

namespace corvexia::records {

std::unique_ptr<BoardDatabase> OpenSqliteDatabase(const std::string& file, std::string& error);
std::unique_ptr<BoardDatabase> OpenPostgresDatabase(const std::string& address, std::string& error);

// The states of a serial number.
inline constexpr const char* SerialGiven = "given";  // to a board under way, or one whose end was lost
inline const char* serialStateFor(const std::string& result) {
    return result == "programmed" ? "programmed" : result == "failed" ? "failed" : "interrupted";
}

// The columns of a board's row that ReadBoards reads, in this order.
inline constexpr const char* BoardColumns =
    "id, run_id, station, port, adapter_serial, board, device, flash_file, flash_sha256, eeprom_file, "
    "eeprom_sha256, serial_number, result, failure, reason, started_ms, ended_ms, flash_records, flash_bytes, "
    "flash_repeats, eeprom_records, eeprom_bytes, eeprom_repeats, verified, lock_byte";

// One row of BoardColumns as a database gives it, column by column.
class ColumnReader {
public:
    virtual ~ColumnReader() = default;
    virtual bool Null(int column) const = 0;
    virtual std::string Text(int column) const = 0;
    virtual std::int64_t Integer(int column) const = 0;
    virtual bool Boolean(int column) const = 0;
};

// The board's row from the columns of BoardColumns, in their order.
BoardRow ReadBoardRow(const ColumnReader& columns);

}  // namespace corvexia::records
