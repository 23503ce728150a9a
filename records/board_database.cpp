#include "records/board_database.h"

#include <ctime>
#include <map>

#include "records/database_backends.h"

namespace corvexia::records {

bool IsPostgresAddress(const std::string& where) {
    return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

std::unique_ptr<BoardDatabase> OpenBoardDatabase(const std::string& where, std::string& error) {
    if (where.empty()) {
        error = "no database named";
        return nullptr;
    }
    return IsPostgresAddress(where) ? OpenPostgresDatabase(where, error) : OpenSqliteDatabase(where, error);
}

std::string IsoTimeMs(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(((ms % 1000) + 1000) % 1000));
    return text;
}

BoardRow ReadBoardRow(const ColumnReader& columns) {
    BoardRow row;
    int c = 0;
    auto text = [&] { return columns.Text(c++); };
    auto integer = [&] { return columns.Null(c) ? (++c, std::int64_t{0}) : columns.Integer(c++); };
    auto count = [&] { return static_cast<std::uint32_t>(integer()); };
    BoardStart& s = row.start;
    BoardEnd& e = row.end;
    row.id = integer();
    s.runId = text();
    s.station = text();
    s.port = text();
    s.adapterSerial = text();
    s.board = static_cast<unsigned>(integer());
    e.device = text();
    s.flashFile = text();
    s.flashSha256 = text();
    s.eepromFile = text();
    s.eepromSha256 = text();
    if (!columns.Null(c)) row.serialNumber = static_cast<std::uint64_t>(columns.Integer(c));
    ++c;
    e.result = text();
    e.failure = text();
    e.reason = text();
    s.startedMs = integer();
    row.ended = !columns.Null(c);
    e.endedMs = integer();
    e.flash.records = count();
    e.flash.bytes = static_cast<std::uint64_t>(integer());
    e.flash.repeats = count();
    e.eeprom.records = count();
    e.eeprom.bytes = static_cast<std::uint64_t>(integer());
    e.eeprom.repeats = count();
    if (!columns.Null(c)) e.verified = columns.Boolean(c);
    ++c;
    if (!columns.Null(c)) e.lockByte = static_cast<std::uint8_t>(columns.Integer(c));
    return row;
}

namespace {

std::string resultOf(const BoardRow& row) {
    return row.ended ? row.end.result : "interrupted";
}

struct Tally {
    unsigned boards = 0, programmed = 0, failed = 0, interrupted = 0;
    void add(const std::string& result) {
        ++boards;
        if (result == "programmed")
            ++programmed;
        else if (result == "failed")
            ++failed;
        else
            ++interrupted;
    }
    std::string text() const {
        return std::to_string(boards) + (boards == 1 ? " board: " : " boards: ") + std::to_string(programmed) +
               " programmed, " + std::to_string(failed) + " failed, " + std::to_string(interrupted) + " interrupted";
    }
};

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string ReportText(const std::vector<BoardRow>& rows) {
    Tally all;
    std::map<std::string, unsigned> failures;
    std::map<std::string, Tally> stations;
    unsigned unended = 0;
    for (const BoardRow& row : rows) {
        const std::string result = resultOf(row);
        all.add(result);
        stations[row.start.station].add(result);
        if (result == "failed") ++failures[row.end.failure.empty() ? "unknown" : row.end.failure];
        if (!row.ended) ++unended;
    }
    std::string text = all.text() + "\n";
    for (const auto& [kind, count] : failures) text += "  failed, " + kind + ": " + std::to_string(count) + "\n";
    if (unended > 0)
        text += "  interrupted without an end (its run was killed, or is still under way): " + std::to_string(unended) +
                "\n";
    for (const auto& [station, tally] : stations) text += "station " + station + ": " + tally.text() + "\n";
    return text;
}

std::string ReportCsv(const std::vector<BoardRow>& rows) {
    std::string text =
        "id,run_id,station,port,adapter_serial,board,device,flash_file,flash_sha256,eeprom_file,eeprom_sha256,"
        "serial_number,result,failure,reason,started,ended,flash_records,flash_bytes,flash_repeats,"
        "eeprom_records,eeprom_bytes,eeprom_repeats,verified,lock_byte\n";
    for (const BoardRow& row : rows) {
        const BoardStart& s = row.start;
        const BoardEnd& e = row.end;
        char lock[8] = "";
        if (e.lockByte) std::snprintf(lock, sizeof lock, "0x%02X", *e.lockByte);
        const std::vector<std::string> fields{std::to_string(row.id),
                                              s.runId,
                                              s.station,
                                              s.port,
                                              s.adapterSerial,
                                              std::to_string(s.board),
                                              e.device,
                                              s.flashFile,
                                              s.flashSha256,
                                              s.eepromFile,
                                              s.eepromSha256,
                                              row.serialNumber ? std::to_string(*row.serialNumber) : "",
                                              resultOf(row),
                                              e.failure,
                                              e.reason,
                                              IsoTimeMs(s.startedMs),
                                              row.ended ? IsoTimeMs(e.endedMs) : "",
                                              std::to_string(e.flash.records),
                                              std::to_string(e.flash.bytes),
                                              std::to_string(e.flash.repeats),
                                              std::to_string(e.eeprom.records),
                                              std::to_string(e.eeprom.bytes),
                                              std::to_string(e.eeprom.repeats),
                                              e.verified ? (*e.verified ? "true" : "false") : "",
                                              lock};
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) text += ',';
            text += csvField(fields[i]);
        }
        text += "\n";
    }
    return text;
}

}  // namespace corvexia::records
