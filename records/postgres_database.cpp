// The board database on a PostgreSQL server, for stations that share one line's numbers:
// the counter row is locked by the transaction that gives a number, so two stations and
// all their ports are given numbers one after another, never the same one.
#include <libpq-fe.h>

#include <mutex>
#include <vector>

#include "records/database_backends.h"

namespace corvexia::records {

namespace {

// Taken while the tables are made, so that two stations starting at once do not both
// make them.
constexpr const char* SchemaLock = "SELECT pg_advisory_xact_lock(7237081902)";

// Runs at each start and leaves existing data alone: the counter keeps its value, and the version
// row is added only to an empty table. CHECK (id = 1) holds the counter to a single row. The
// string contains several commands, so it goes through PQexec; PQexecParams takes one command at a
// time.
constexpr const char* Schema = R"(
CREATE TABLE IF NOT EXISTS corvexia_schema (version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS corvexia_serial_counter (id INTEGER PRIMARY KEY CHECK (id = 1), next_number BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS corvexia_serial_numbers (number BIGINT PRIMARY KEY, state TEXT NOT NULL, board_id BIGINT);
CREATE TABLE IF NOT EXISTS corvexia_boards (
  id BIGSERIAL PRIMARY KEY, run_id TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL,
  adapter_serial TEXT NOT NULL, board INTEGER NOT NULL, device TEXT NOT NULL DEFAULT '',
  flash_file TEXT NOT NULL, flash_sha256 TEXT NOT NULL, eeprom_file TEXT NOT NULL, eeprom_sha256 TEXT NOT NULL,
  serial_number BIGINT, result TEXT NOT NULL, failure TEXT NOT NULL DEFAULT '', reason TEXT NOT NULL DEFAULT '',
  started_ms BIGINT NOT NULL, ended_ms BIGINT,
  flash_records BIGINT NOT NULL DEFAULT 0, flash_bytes BIGINT NOT NULL DEFAULT 0, flash_repeats BIGINT NOT NULL DEFAULT 0,
  eeprom_records BIGINT NOT NULL DEFAULT 0, eeprom_bytes BIGINT NOT NULL DEFAULT 0, eeprom_repeats BIGINT NOT NULL DEFAULT 0,
  verified BOOLEAN, lock_byte INTEGER);
CREATE INDEX IF NOT EXISTS corvexia_boards_started ON corvexia_boards (started_ms);
INSERT INTO corvexia_schema (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM corvexia_schema);
INSERT INTO corvexia_serial_counter (id, next_number) VALUES (1, 0) ON CONFLICT DO NOTHING;
)";

// Owns one PGresult and clears it once, which is why it cannot be copied. libpq hands back a null
// result when memory runs out; PQresultStatus reports that as an error and PQclear ignores it, so
// callers need no null check of their own.
class Result {
public:
    explicit Result(PGresult* result) : result_(result) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result() { PQclear(result_); }
    // A SELECT or RETURNING that yields no row still counts as ok, so callers that need a row
    // check rows() as well.
    bool ok() const {
        const ExecStatusType status = PQresultStatus(result_);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    int rows() const { return PQntuples(result_); }
    bool null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
    std::string text(int row, int column) const { return PQgetvalue(result_, row, column); }
    // PQgetvalue gives a NULL as empty text, on which stoll throws, so ask null() first for a
    // column that may be NULL.
    std::int64_t integer(int row, int column) const { return std::stoll(text(row, column)); }
    std::string affected() const { return PQcmdTuples(result_); }

private:
    PGresult* result_;
};

// Shows one row of a Result to ReadBoardRow. It keeps a reference, so the Result must outlive it.
class Columns final : public ColumnReader {
public:
    Columns(const Result& result, int row) : result_(result), row_(row) {}
    bool Null(int column) const override { return result_.null(row_, column); }
    std::string Text(int column) const override { return result_.text(row_, column); }
    std::int64_t Integer(int column) const override { return result_.integer(row_, column); }
    // Results are requested in text format, in which the server writes a boolean as "t" or "f".
    bool Boolean(int column) const override { return result_.text(row_, column) == "t"; }

private:
    const Result& result_;
    const int row_;
};

// The address as the operator may see it: without the password.
std::string withoutPassword(const std::string& address) {
    const auto scheme = address.find("://");
    const auto at = address.find('@', scheme == std::string::npos ? 0 : scheme + 3);
    if (scheme == std::string::npos || at == std::string::npos) return address;
    // The search starts behind "://" so that the scheme's own colon is not taken for the one
    // before the password.
    const auto colon = address.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) return address;
    return address.substr(0, colon) + ":***" + address.substr(at);
}

// Owns the connection and runs each board's start and end as one transaction on it. A transaction
// belongs to the connection, not to a thread, so the public database methods hold mutex_ from
// BEGIN to COMMIT; otherwise the statements of two ports would mix in one transaction.
class PostgresDatabase final : public BoardDatabase {
public:
    PostgresDatabase(PGconn* connection, std::string name) : connection_(connection), name_(std::move(name)) {}
    ~PostgresDatabase() override { PQfinish(connection_); }

    // Must succeed before the other methods are used, since it makes their tables. It takes no
    // mutex because OpenPostgresDatabase calls it before anyone else has the object.
    DbResult prepare() {
        if (PQstatus(connection_) != CONNECTION_OK) return failure("cannot reach");
        if (!exec("BEGIN")) return failure("cannot use");
        // The advisory lock lasts until the transaction ends, so it is taken after BEGIN and
        // before the first CREATE; COMMIT or ROLLBACK lets the next station in.
        if (!exec(SchemaLock) || !exec(Schema)) return rollback("cannot make the tables of");
        Result version(PQexec(connection_, "SELECT version FROM corvexia_schema"));
        if (!version.ok() || version.rows() < 1) return rollback("cannot read the schema version of");
        const std::int64_t found = version.integer(0, 0);
        if (!exec("COMMIT")) return rollback("cannot use");
        // Compared after COMMIT, so a refusal leaves no transaction open. The schema inserts
        // version 1 only into an empty table, so a database made earlier shows the version it was
        // made with.
        if (found != SchemaVersion)
            return DbResult::Failed(name_ + " holds board records of schema version " + std::to_string(found) +
                                    "; this corvexia-cli knows version " + std::to_string(SchemaVersion));
        return {};
    }

    // Writes the board's row and, if asked, gives it a serial number, both or neither. The handle
    // is filled before COMMIT, so its contents count only when the result is a success.
    DbResult BeginBoard(const BoardStart& start, const std::optional<SerialRequest>& serial,
                        BoardHandle& handle) override {
        std::lock_guard lock(mutex_);
        if (!exec("BEGIN")) return failure("cannot write to");
        // The row goes in first because its id is stored with the serial number. It starts out as
        // 'interrupted', so a run that is killed leaves a true record without further work;
        // EndBoard overwrites result and reason.
        Result inserted(query(
            "INSERT INTO corvexia_boards (run_id, station, port, adapter_serial, board, flash_file, "
            "flash_sha256, eeprom_file, eeprom_sha256, result, reason, started_ms) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, 'interrupted', "
            "'the run ended before the board did', $10) RETURNING id",
            {start.runId, start.station, start.port, start.adapterSerial, std::to_string(start.board), start.flashFile,
             start.flashSha256, start.eepromFile, start.eepromSha256, std::to_string(start.startedMs)}));
        if (!inserted.ok() || inserted.rows() != 1) return rollback("cannot write to");
        handle = {inserted.integer(0, 0), std::nullopt};
        const std::string id = std::to_string(handle.id);
        if (serial) {
            std::optional<std::int64_t> number;
            const std::string first = std::to_string(serial->first), last = std::to_string(serial->last);
            if (serial->reuseFailed) {
                // Another station may be taking the same failed number: it is skipped, not waited for.
                Result failed(
                    query("SELECT number FROM corvexia_serial_numbers WHERE state = 'failed' AND number >= "
                          "$1 AND number <= $2 ORDER BY number LIMIT 1 FOR UPDATE SKIP LOCKED",
                          {first, last}));
                if (!failed.ok()) return rollback("cannot read the serial numbers of");
                // No row is no error: number stays empty and the counter below supplies one. A
                // reused number gets the new board's id, while the failed board's row keeps its
                // serial_number, so two board rows can name the same number.
                if (failed.rows() == 1) {
                    number = failed.integer(0, 0);
                    Result given(query("UPDATE corvexia_serial_numbers SET state = $1, board_id = $2 WHERE number = $3",
                                       {SerialGiven, id, std::to_string(*number)}));
                    if (!given.ok()) return rollback("cannot write to");
                }
            }
            if (!number) {
                // The counter holds the next number to give, raised to first if it is lower. With
                // the counter at 0 and first 1000, it stores 1001 and returns 1000; the following
                // board stores 1002 and gets 1001.
                Result next(
                    query("UPDATE corvexia_serial_counter SET next_number = GREATEST(next_number, $1) + 1 "
                          "WHERE id = 1 RETURNING next_number - 1",
                          {first}));
                if (!next.ok() || next.rows() != 1) return rollback("cannot count the serial numbers of");
                number = next.integer(0, 0);
                // The rollback also takes back the counter's step. With last 1999 and the counter
                // at 2000, the update returns 2000, the board is refused and the counter stays at
                // 2000, ready for a later request with a higher last.
                if (static_cast<std::uint64_t>(*number) > serial->last)
                    return rollback(DbResult::Failed("the serial numbers are used up: the next, " +
                                                     std::to_string(*number) + ", is beyond the last, " + last));
                // The number is the primary key, so a number already in the table makes this
                // insert fail and the whole start is rolled back.
                Result given(query("INSERT INTO corvexia_serial_numbers (number, state, board_id) VALUES ($1, $2, $3)",
                                   {std::to_string(*number), SerialGiven, id}));
                if (!given.ok()) return rollback("cannot write to");
            }
            Result marked(
                query("UPDATE corvexia_boards SET serial_number = $1 WHERE id = $2", {std::to_string(*number), id}));
            if (!marked.ok()) return rollback("cannot write to");
            handle.serialNumber = static_cast<std::uint64_t>(*number);
        }
        if (!exec("COMMIT")) return rollback("cannot write to");
        return {};
    }

    // Completes the row BeginBoard made and settles the state of its number in the same
    // transaction, so the two cannot disagree after a failure between them.
    DbResult EndBoard(const BoardHandle& handle, const BoardEnd& end) override {
        std::lock_guard lock(mutex_);
        if (!exec("BEGIN")) return failure("cannot write to");
        const std::string id = std::to_string(handle.id);
        // The order matches $1 to $14 of the statement below. Indexes 11 and 12, which are $12 and
        // $13, stay NULL unless the board's end has a value for them.
        std::vector<std::optional<std::string>> values{end.device,
                                                       end.result,
                                                       end.failure,
                                                       end.reason,
                                                       std::to_string(end.endedMs),
                                                       std::to_string(end.flash.records),
                                                       std::to_string(end.flash.bytes),
                                                       std::to_string(end.flash.repeats),
                                                       std::to_string(end.eeprom.records),
                                                       std::to_string(end.eeprom.bytes),
                                                       std::to_string(end.eeprom.repeats),
                                                       std::nullopt,
                                                       std::nullopt,
                                                       id};
        if (end.verified) values[11] = *end.verified ? "true" : "false";
        if (end.lockByte) values[12] = std::to_string(*end.lockByte);
        Result updated(queryNullable(
            "UPDATE corvexia_boards SET device = $1, result = $2, failure = $3, reason = $4, ended_ms = $5, "
            "flash_records = $6, flash_bytes = $7, flash_repeats = $8, eeprom_records = $9, eeprom_bytes = $10, "
            "eeprom_repeats = $11, verified = $12, lock_byte = $13 WHERE id = $14",
            values));
        // An UPDATE that finds no row still succeeds, so the count, which libpq gives as text, is
        // compared too: a handle whose row is gone is reported as a failure.
        if (!updated.ok() || updated.affected() != "1") return rollback("cannot write to");
        if (handle.serialNumber) {
            // Matching board_id as well leaves the number alone if it has since been given to
            // another board. Only the state 'failed' makes a number available for reuse.
            Result marked(query("UPDATE corvexia_serial_numbers SET state = $1 WHERE number = $2 AND board_id = $3",
                                {serialStateFor(end.result), std::to_string(*handle.serialNumber), id}));
            if (!marked.ok()) return rollback("cannot write to");
        }
        if (!exec("COMMIT")) return rollback("cannot write to");
        return {};
    }

    DbResult ReadBoards(std::optional<std::int64_t> sinceMs, std::vector<BoardRow>& rows) override {
        std::lock_guard lock(mutex_);
        const std::string sql = std::string("SELECT ") + BoardColumns +
                                " FROM corvexia_boards WHERE started_ms >= $1 ORDER BY started_ms, id";
        // Without a start time the smallest 64-bit integer is bound, so the same statement returns
        // all boards.
        Result read(query(sql.c_str(), {std::to_string(sinceMs.value_or(INT64_MIN))}));
        if (!read.ok()) return failure("cannot read");
        for (int r = 0; r < read.rows(); ++r) rows.push_back(ReadBoardRow(Columns(read, r)));
        return {};
    }

    const std::string& Name() const override { return name_; }

private:
    PGresult* query(const char* sql, const std::vector<std::string>& values) {
        std::vector<std::optional<std::string>> nullable(values.begin(), values.end());
        return queryNullable(sql, nullable);
    }
    // An empty optional becomes a null pointer, which libpq sends as SQL NULL. The pointers refer
    // into values, which must stay unchanged until the call returns. No parameter types are given,
    // so the server infers them from the statement.
    PGresult* queryNullable(const char* sql, const std::vector<std::optional<std::string>>& values) {
        std::vector<const char*> pointers;
        for (const auto& value : values) pointers.push_back(value ? value->c_str() : nullptr);
        return PQexecParams(connection_, sql, static_cast<int>(pointers.size()), nullptr, pointers.data(), nullptr,
                            nullptr, 0);
    }
    bool exec(const char* sql) { return Result(PQexec(connection_, sql)).ok(); }
    DbResult failure(const char* what) {
        // libpq ends its messages with a newline, which is trimmed because the text closes a
        // one-line error.
        std::string reason = PQerrorMessage(connection_);
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        return DbResult::Failed(std::string(what) + " the board database " + name_ + ": " + reason);
    }
    // The message is built before ROLLBACK is sent, since a further command on the connection
    // replaces libpq's error text.
    DbResult rollback(const char* what) { return rollback(failure(what)); }
    DbResult rollback(DbResult result) {
        // After an error PostgreSQL refuses further commands until the transaction is ended, so
        // without this the next board's start would fail too. Its own outcome is ignored; the
        // first error is the one reported.
        exec("ROLLBACK");
        return result;
    }

    PGconn* connection_;
    const std::string name_;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<BoardDatabase> OpenPostgresDatabase(const std::string& address, std::string& error) {
    PGconn* connection = PQconnectdb(address.c_str());
    // A failed connection still gives an object, which prepare() examines through PQstatus; null
    // means that not even the object could be allocated.
    if (!connection) {
        error = "cannot reach the board database: out of memory";
        return nullptr;
    }
    // The database takes over the connection before it is checked, so the early return below also
    // closes it.
    auto database = std::make_unique<PostgresDatabase>(connection, withoutPassword(address));
    const DbResult prepared = database->prepare();
    if (!prepared) {
        error = prepared.error;
        return nullptr;
    }
    return database;
}

}  // namespace corvexia::records
