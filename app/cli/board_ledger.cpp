/*
 * Turns a tracker's board reports into database rows and keeps no state per board. Begin opens a
 * row and passes on the handle, which the caller keeps for PatchFor and End. The run's data and
 * serial plan are const, so the ports' threads share them without a lock here. Begin and End use
 * the database pointer unchecked, so they need a ledger whose Recording() is true.
 */
#include "app/cli/board_ledger.h"

#include "protocol/commands.h"

namespace corvexia::cli {

const char* failureName(BoardFailure failure) {
    switch (failure) {
        case BoardFailure::None:
            return "";
        case BoardFailure::TargetRestarted:
            return "target_restarted";
        case BoardFailure::RecordRepeatedTooOften:
            return "record_repeated";
        case BoardFailure::ApplicationInTransfer:
            return "application_in_transfer";
        case BoardFailure::MemoryNotAskedFor:
            return "memory_not_asked_for";
        case BoardFailure::NotProgrammed:
            return "not_programmed";
        case BoardFailure::VerifyFailed:
            return "verify_failed";
        case BoardFailure::NotVerified:
            return "not_verified";
        case BoardFailure::Silent:
            return "silent";
        case BoardFailure::EchoNotReachingTarget:
            return "echo_not_reaching_target";
        case BoardFailure::NoTarget:
            return "no_target";
        case BoardFailure::LineLost:
            return "line_lost";
        case BoardFailure::PassFailed:
            return "pass_failed";
        case BoardFailure::RecordNotWritten:
            return "record_not_written";
        case BoardFailure::Interrupted:
            return "interrupted";
    }
    // Reached only by a value outside the enumeration; it reads like None, as no failure.
    return "";
}

std::int64_t millisecondsOf(std::chrono::system_clock::time_point time) {
    // The cast drops the fraction: 1.9996 s after the epoch gives 1999.
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

records::DbResult BoardLedger::Begin(const std::string& port, const std::string& adapterSerial,
                                     const BoardReport& board, records::BoardHandle& handle) {
    records::BoardStart start;
    start.runId = run_.runId;
    start.station = run_.station;
    start.port = port;
    start.adapterSerial = adapterSerial;
    start.board = board.number;
    start.flashFile = run_.flashFile;
    start.flashSha256 = run_.flashSha256;
    start.eepromFile = run_.eepromFile;
    start.eepromSha256 = run_.eepromSha256;
    start.startedMs = millisecondsOf(board.startedWallClock);
    std::optional<records::SerialRequest> request;
    // Without a serial plan the request stays empty, and PatchFor later returns nothing.
    if (serial_) request = records::SerialRequest{serial_->first, serial_->format.Last(), serial_->reuseFailed};
    return database_->BeginBoard(start, request, handle);
}

records::DbResult BoardLedger::End(const records::BoardHandle& handle, const BoardReport& board) {
    records::BoardEnd end;
    end.device = board.device();
    end.result = resultName(board.result);
    end.failure = failureName(board.failure);
    end.reason = board.reason;
    // The tracker derives this time from the wall-clock start plus steady-clock time, so setting
    // the system clock meanwhile does not distort the board's duration.
    end.endedMs = millisecondsOf(board.endedWallClock);
    end.flash = {board.flash.recordsSent, board.flash.bytesSent, board.flash.repeats};
    end.eeprom = {board.eeprom.recordsSent, board.eeprom.bytesSent, board.eeprom.repeats};
    // Three states: empty when no memory had a verify outcome, true when all that had one passed,
    // false otherwise. Flash passed with EEPROM not offered gives false.
    end.verified = board.verified();
    end.lockByte = board.lockByte;
    return database_->EndBoard(handle, end);
}

std::optional<ImagePatch> BoardLedger::PatchFor(const records::BoardHandle& handle) const {
    // A plan alone is not enough: the handle must also carry a number, or the image gets no patch.
    if (!serial_ || !handle.serialNumber) return std::nullopt;
    return SerialPatch(serial_->place, serial_->format, *handle.serialNumber);
}

}  // namespace corvexia::cli
