// A run's record of its boards in the board database: each board's row made when its
// conversation begins (with its serial number, where the run gives them) and completed
// when it ends. Shared by every port of the run; its calls come from their receive
// threads, and the database takes them one at a time.
#pragma once

#include <optional>
#include <string>

#include "app/cli/board_tracker.h"
#include "app/cli/serial_format.h"
#include "records/board_database.h"

namespace corvexia::cli {

// What every board of the run has in common.
struct RunRecord {
    std::string runId;
    std::string station;
    std::string flashFile, flashSha256;
    std::string eepromFile, eepromSha256;
};

// Serial numbers: the first of the line, the form and the place in the image.
struct SerialPlan {
    std::uint64_t first = 0;
    SerialFormat format;
    SerialPlace place;
    bool reuseFailed = false;
};

class BoardLedger {
public:
    // database may be null: boards are then recorded nowhere and given no number.
    BoardLedger(records::BoardDatabase* database, RunRecord run, std::optional<SerialPlan> serial)
        : database_(database), run_(std::move(run)), serial_(std::move(serial)) {}

    bool Recording() const { return database_ != nullptr; }
    const RunRecord& Run() const { return run_; }
    const std::optional<SerialPlan>& Serial() const { return serial_; }

    // The board's row, interrupted until End; with its serial number where the run gives
    // them. startedMs: when the board began.
    records::DbResult Begin(const std::string& port, const std::string& adapterSerial, const BoardReport& board,
                            records::BoardHandle& handle);
    records::DbResult End(const records::BoardHandle& handle, const BoardReport& board);
    // The bytes that write the board's number into its image.
    std::optional<ImagePatch> PatchFor(const records::BoardHandle& handle) const;

private:
    records::BoardDatabase* database_;
    const RunRecord run_;
    const std::optional<SerialPlan> serial_;
};

// The failure's name in a record ("silent", "line_lost"); empty for none.
const char* failureName(BoardFailure failure);
// Milliseconds since 1970.
std::int64_t millisecondsOf(std::chrono::system_clock::time_point time);

}  // namespace corvexia::cli
