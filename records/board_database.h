// The record of every board a station has served, in a database that outlives the run:
// SQLite in a file by default, PostgreSQL for several stations that share one. Each board
// has one row, made when its conversation begins and completed when it ends; a serial
// number is given to a board in the same transaction that makes its row, so no number is
// given twice, across ports, runs, crashes or stations.
//
// Threads: one object serves every port of a run; its calls may come from any thread and
// are taken one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvexia::records {

// The schema this program makes and reads; a database of another version is refused.
constexpr int SchemaVersion = 1;

struct MemoryCounts {
    std::uint32_t records = 0;  // records actually sent, each counted once
    std::uint64_t bytes = 0;    // bytes actually sent, repeats included
    std::uint32_t repeats = 0;
    bool operator==(const MemoryCounts&) const = default;
};

struct BoardStart {
    std::string runId;
    std::string station;
    std::string port;
    std::string adapterSerial;  // the USB adapter's serial number, where it is known
    unsigned board = 0;         // from 1, per port
    std::string flashFile, flashSha256;
    std::string eepromFile, eepromSha256;
    std::int64_t startedMs = 0;  // milliseconds since 1970 (UTC)
};

// Give the board the next serial number of the line, at least first and at most last. A
// number once given is never given again, unless reuseFailed: then the lowest number of a
// failed board is given first.
struct SerialRequest {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool reuseFailed = false;
};

struct BoardEnd {
    std::string device;
    std::string result;   // "programmed", "failed", "interrupted"
    std::string failure;  // the kind of failure ("silent", "line_lost", ...); empty when programmed
    std::string reason;
    std::int64_t endedMs = 0;
    MemoryCounts flash, eeprom;
    std::optional<bool> verified;
    std::optional<std::uint8_t> lockByte;
};

// A board's row as the database holds it. A board whose end was never recorded (its
// process was killed) reads as interrupted, with no end time.
struct BoardRow {
    std::int64_t id = 0;
    BoardStart start;
    BoardEnd end;
    bool ended = false;
    std::optional<std::uint64_t> serialNumber;
};

// The row of a board under way.
struct BoardHandle {
    std::int64_t id = 0;
    std::optional<std::uint64_t> serialNumber;
};

struct DbResult {
    bool ok = true;
    std::string error;  // the database's reason when not ok
    explicit operator bool() const { return ok; }
    static DbResult Failed(std::string text) { return {false, std::move(text)}; }
};

class BoardDatabase {
public:
    virtual ~BoardDatabase() = default;
    // The board's row, interrupted until EndBoard, with its serial number when asked.
    virtual DbResult BeginBoard(const BoardStart& start, const std::optional<SerialRequest>& serial,
                                BoardHandle& handle) = 0;
    // Completes the row; a failed board's number is marked failed.
    virtual DbResult EndBoard(const BoardHandle& handle, const BoardEnd& end) = 0;
    // Every board that began at or after sinceMs, in the order they began.
    virtual DbResult ReadBoards(std::optional<std::int64_t> sinceMs, std::vector<BoardRow>& rows) = 0;
    // What the operator named it by, for messages: the file, or the server without its
    // password.
    virtual const std::string& Name() const = 0;
};

// "postgresql://..." or "postgres://..." (a libpq connection URI), else an SQLite file,
// made when missing. The schema is made on first use. Nothing, with the reason in error,
// when the database cannot be reached, is locked, or has another schema version.
std::unique_ptr<BoardDatabase> OpenBoardDatabase(const std::string& where, std::string& error);
bool IsPostgresAddress(const std::string& where);

// The summary of rows: boards, programmed, failed by kind, interrupted, per station.
std::string ReportText(const std::vector<BoardRow>& rows);
// One line per board with a header, every column of the row.
std::string ReportCsv(const std::vector<BoardRow>& rows);
// Milliseconds since 1970 as ISO 8601 UTC with milliseconds: "2026-05-04T10:11:12.345Z".
std::string IsoTimeMs(std::int64_t ms);

}  // namespace corvexia::records
