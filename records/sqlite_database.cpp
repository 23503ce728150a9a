// The board database in an SQLite file: one connection, WAL journal so that `report` and
// a second station process read while boards are written, and a write lock taken at the
// start of each transaction (BEGIN IMMEDIATE) so that two processes never interleave one.
#include <sqlite3.h>

#include <mutex>

#include "records/database_backends.h"

namespace corvexia::records {

namespace {

// How long a transaction waits for another process's write to end.
constexpr int BusyTimeoutMs = 5000;

// Can be run at each start: tables and index are made only where absent, and OR IGNORE keeps a
// counter that has already moved on. AUTOINCREMENT stops the id of a deleted board from being used
// again, so a board_id in the number table cannot come to mean a newer board.
constexpr const char* Schema = R"(
CREATE TABLE IF NOT EXISTS corvexia_schema (version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS corvexia_serial_counter (id INTEGER PRIMARY KEY CHECK (id = 1), next_number INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS corvexia_serial_numbers (number INTEGER PRIMARY KEY, state TEXT NOT NULL, board_id INTEGER);
CREATE TABLE IF NOT EXISTS corvexia_boards (
  id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL,
  adapter_serial TEXT NOT NULL, board INTEGER NOT NULL, device TEXT NOT NULL DEFAULT '',
  flash_file TEXT NOT NULL, flash_sha256 TEXT NOT NULL, eeprom_file TEXT NOT NULL, eeprom_sha256 TEXT NOT NULL,
  serial_number INTEGER, result TEXT NOT NULL, failure TEXT NOT NULL DEFAULT '', reason TEXT NOT NULL DEFAULT '',
  started_ms INTEGER NOT NULL, ended_ms INTEGER,
  flash_records INTEGER NOT NULL DEFAULT 0, flash_bytes INTEGER NOT NULL DEFAULT 0, flash_repeats INTEGER NOT NULL DEFAULT 0,
  eeprom_records INTEGER NOT NULL DEFAULT 0, eeprom_bytes INTEGER NOT NULL DEFAULT 0, eeprom_repeats INTEGER NOT NULL DEFAULT 0,
  verified INTEGER, lock_byte INTEGER);
CREATE INDEX IF NOT EXISTS corvexia_boards_started ON corvexia_boards (started_ms);
INSERT INTO corvexia_schema (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM corvexia_schema);
INSERT OR IGNORE INTO corvexia_serial_counter (id, next_number) VALUES (1, 0);
)";

// Owns one prepared statement and finalizes it when it goes out of scope. Errors are gathered at
// step(): if preparing failed, the binds do nothing and step() returns SQLITE_ERROR, so callers
// can chain binds and check once. As no SQLite call comes in between, sqlite3_errmsg still tells
// why preparing failed.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(statement_); }
    explicit operator bool() const { return statement_ != nullptr; }

    // Parameters count from 1, while the columns read below count from 0. SQLITE_TRANSIENT makes
    // SQLite copy the text at once; that is needed because callers pass temporaries, such as the
    // string made from SerialGiven, that are gone before step().
    Statement& text(int index, const std::string& value) {
        if (statement_)
            sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& integer(int index, std::int64_t value) {
        if (statement_) sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    Statement& null(int index) {
        if (statement_) sqlite3_bind_null(statement_, index);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return statement_ ? sqlite3_step(statement_) : SQLITE_ERROR; }
    // This and the other column readers have a meaning only while the last step() returned
    // SQLITE_ROW.
    std::int64_t integerAt(int column) const { return sqlite3_column_int64(statement_, column); }
    bool nullAt(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::string textAt(int column) const {
        // SQLite returns a null pointer for a NULL, which becomes an empty string. The bytes are
        // counted after the text is fetched, since fetching may convert the value, and copied
        // because the pointer lasts only until the next step.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))) : "";
    }

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Reads whatever row the statement stands on now, so a row must be taken in full before the next
// step().
class Columns final : public ColumnReader {
public:
    explicit Columns(const Statement& statement) : statement_(statement) {}
    bool Null(int column) const override { return statement_.nullAt(column); }
    std::string Text(int column) const override { return statement_.textAt(column); }
    std::int64_t Integer(int column) const override { return statement_.integerAt(column); }
    // SQLite has no boolean type: EndBoard stores verified as 1 or 0.
    bool Boolean(int column) const override { return statement_.integerAt(column) != 0; }

private:
    const Statement& statement_;
};

// Owns the connection. mutex_ keeps the ports of this process from mixing statements in one
// transaction, and also guards the values SQLite keeps per connection: the last row id, the change
// count and the error text.
class SqliteDatabase final : public BoardDatabase {
public:
    SqliteDatabase(sqlite3* db, std::string file) : db_(db), file_(std::move(file)) {}
    // sqlite3_close refuses while statements are open; the Statements here are locals of the
    // methods, so they are finalized by now. A null handle is ignored.
    ~SqliteDatabase() override { sqlite3_close(db_); }

    // Must succeed before the other methods are used. It runs without the mutex, as the object has
    // not been handed out yet.
    DbResult prepare() {
        // Set first, so that the change of journal mode and the first BEGIN IMMEDIATE already wait
        // for another process instead of failing at once.
        sqlite3_busy_timeout(db_, BusyTimeoutMs);
        // The journal mode cannot be changed to WAL inside a transaction, so this comes before
        // BEGIN.
        if (!exec("PRAGMA journal_mode=WAL")) return failure("cannot use");
        if (!exec("BEGIN IMMEDIATE")) return failure("cannot use");
        if (!exec(Schema)) return rollback("cannot make the tables of");
        Statement version(db_, "SELECT version FROM corvexia_schema");
        if (version.step() != SQLITE_ROW) return rollback("cannot read the schema version of");
        const std::int64_t found = version.integerAt(0);
        if (!exec("COMMIT")) return rollback("cannot use");
        if (found != SchemaVersion)
            return DbResult::Failed(file_ + " holds board records of schema version " + std::to_string(found) +
                                    "; this corvexia-cli knows version " + std::to_string(SchemaVersion));
        return {};
    }

    // Inserts the board's row and gives its number in one transaction. On a failure the handle may
    // already be filled, although its row was rolled back, so use it only after a success.
    DbResult BeginBoard(const BoardStart& start, const std::optional<SerialRequest>& serial,
                        BoardHandle& handle) override {
        std::lock_guard lock(mutex_);
        // A number must be on the disk before the board gets it: a power cut must not give
        // it again.
        exec("PRAGMA synchronous=FULL");
        // SQLite does not change the synchronous setting inside a transaction, so it is set just
        // before. If BEGIN itself fails there is nothing to roll back, hence failure() and not
        // rollback().
        if (!exec("BEGIN IMMEDIATE")) return failure("cannot write to");
        Statement insert(db_,
                         "INSERT INTO corvexia_boards (run_id, station, port, adapter_serial, board, flash_file, "
                         "flash_sha256, eeprom_file, eeprom_sha256, result, reason, started_ms) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'interrupted', 'the run ended before the board did', ?)");
        insert.text(1, start.runId).text(2, start.station).text(3, start.port).text(4, start.adapterSerial);
        insert.integer(5, start.board).text(6, start.flashFile).text(7, start.flashSha256);
        insert.text(8, start.eepromFile).text(9, start.eepromSha256).integer(10, start.startedMs);
        if (insert.step() != SQLITE_DONE) return rollback("cannot write to");
        // The row id is the board's id. It is read before the inserts below, which would replace
        // it with the row id of the serial number table.
        handle = {sqlite3_last_insert_rowid(db_), std::nullopt};
        if (serial) {
            std::optional<std::int64_t> number;
            if (serial->reuseFailed) {
                Statement failed(db_,
                                 "SELECT number FROM corvexia_serial_numbers WHERE state = 'failed' AND number >= ? "
                                 "AND number <= ? ORDER BY number LIMIT 1");
                failed.integer(1, static_cast<std::int64_t>(serial->first));
                failed.integer(2, static_cast<std::int64_t>(serial->last));
                // Three outcomes: a row is a failed number to reuse, SQLITE_DONE means there is
                // none and the counter is used, and anything else ends the start. The write lock
                // is already held, so no other process can take the number between this SELECT and
                // the UPDATE.
                const int found = failed.step();
                if (found == SQLITE_ROW) number = failed.integerAt(0);
                if (found != SQLITE_ROW && found != SQLITE_DONE) return rollback("cannot read the serial numbers of");
                if (number) {
                    Statement give(db_, "UPDATE corvexia_serial_numbers SET state = ?, board_id = ? WHERE number = ?");
                    give.text(1, SerialGiven).integer(2, handle.id).integer(3, *number);
                    if (give.step() != SQLITE_DONE) return rollback("cannot write to");
                }
            }
            if (!number) {
                // With the counter at 0 and first 500, max gives 500, 501 is stored and 500
                // returned. With the counter at 620, first no longer matters: 621 is stored and
                // 620 returned.
                Statement next(db_,
                               "UPDATE corvexia_serial_counter SET next_number = max(next_number, ?) + 1 WHERE id = 1 "
                               "RETURNING next_number - 1");
                next.integer(1, static_cast<std::int64_t>(serial->first));
                // SQLite makes the change during the first step and then returns the row. The
                // statement is finalized at the end of this block, before COMMIT, which SQLite
                // refuses while a write statement is still running.
                if (next.step() != SQLITE_ROW) return rollback("cannot count the serial numbers of");
                number = next.integerAt(0);
                // The last number itself may be given: with last 620, number 620 passes and 621 is
                // refused. The rollback then undoes the board's row and the counter's step
                // together.
                if (static_cast<std::uint64_t>(*number) > serial->last)
                    return rollback(DbResult::Failed("the serial numbers are used up: the next, " +
                                                     std::to_string(*number) + ", is beyond the last, " +
                                                     std::to_string(serial->last)));
                Statement give(db_, "INSERT INTO corvexia_serial_numbers (number, state, board_id) VALUES (?, ?, ?)");
                give.integer(1, *number).text(2, SerialGiven).integer(3, handle.id);
                if (give.step() != SQLITE_DONE) return rollback("cannot write to");
            }
            Statement mark(db_, "UPDATE corvexia_boards SET serial_number = ? WHERE id = ?");
            mark.integer(1, *number).integer(2, handle.id);
            if (mark.step() != SQLITE_DONE) return rollback("cannot write to");
            handle.serialNumber = static_cast<std::uint64_t>(*number);
        }
        if (!exec("COMMIT")) return rollback("cannot write to");
        return {};
    }

    // Fills in the row BeginBoard left and sets the state of its number, in one transaction.
    DbResult EndBoard(const BoardHandle& handle, const BoardEnd& end) override {
        std::lock_guard lock(mutex_);
        // A board's end lost to a power cut leaves its row as a killed run's: interrupted,
        // with no end. The write-ahead log keeps it through anything short of that.
        exec("PRAGMA synchronous=NORMAL");
        if (!exec("BEGIN IMMEDIATE")) return failure("cannot write to");
        Statement update(db_,
                         "UPDATE corvexia_boards SET device = ?, result = ?, failure = ?, reason = ?, ended_ms = ?, "
                         "flash_records = ?, flash_bytes = ?, flash_repeats = ?, eeprom_records = ?, eeprom_bytes = ?, "
                         "eeprom_repeats = ?, verified = ?, lock_byte = ? WHERE id = ?");
        update.text(1, end.device).text(2, end.result).text(3, end.failure).text(4, end.reason);
        update.integer(5, end.endedMs).integer(6, end.flash.records);
        update.integer(7, static_cast<std::int64_t>(end.flash.bytes)).integer(8, end.flash.repeats);
        update.integer(9, end.eeprom.records).integer(10, static_cast<std::int64_t>(end.eeprom.bytes));
        update.integer(11, end.eeprom.repeats);
        // An absent value is stored as NULL and not as 0, so a reader can tell "no result" from
        // false, and likewise a missing lock byte from one that is zero.
        if (end.verified)
            update.integer(12, *end.verified ? 1 : 0);
        else
            update.null(12);
        if (end.lockByte)
            update.integer(13, *end.lockByte);
        else
            update.null(13);
        update.integer(14, handle.id);
        // SQLITE_DONE also comes when no row has this id; the change count tells that case apart
        // and turns it into a failure.
        if (update.step() != SQLITE_DONE || sqlite3_changes(db_) != 1) return rollback("cannot write to");
        if (handle.serialNumber) {
            // The board_id condition protects a number that was reused: if it now belongs to a
            // later board, this update matches nothing and the later board's state stands.
            Statement mark(db_, "UPDATE corvexia_serial_numbers SET state = ? WHERE number = ? AND board_id = ?");
            mark.text(1, serialStateFor(end.result)).integer(2, static_cast<std::int64_t>(*handle.serialNumber));
            mark.integer(3, handle.id);
            if (mark.step() != SQLITE_DONE) return rollback("cannot write to");
        }
        if (!exec("COMMIT")) return rollback("cannot write to");
        return {};
    }

    DbResult ReadBoards(std::optional<std::int64_t> sinceMs, std::vector<BoardRow>& rows) override {
        std::lock_guard lock(mutex_);
        // BoardColumns fixes the order that ReadBoardRow relies on, so the list is inserted and
        // not written out again. The id settles the order of boards started in the same
        // millisecond.
        const std::string sql = std::string("SELECT ") + BoardColumns +
                                " FROM corvexia_boards WHERE started_ms >= ? ORDER BY started_ms, id";
        Statement select(db_, sql.c_str());
        select.integer(1, sinceMs.value_or(INT64_MIN));
        int status;
        while ((status = select.step()) == SQLITE_ROW) rows.push_back(ReadBoardRow(Columns(select)));
        // The loop ends on an error as well as at the last row. Rows read before an error are
        // already in the caller's vector, so the result must be checked before they are used.
        if (status != SQLITE_DONE) return failure("cannot read");
        return {};
    }

    const std::string& Name() const override { return file_; }

private:
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    DbResult failure(const char* what) {
        return DbResult::Failed(std::string(what) + " the board database " + file_ + ": " + sqlite3_errmsg(db_));
    }
    // The failure text is composed first, because ROLLBACK replaces the message that
    // sqlite3_errmsg returns.
    DbResult rollback(const char* what) { return rollback(failure(what)); }
    DbResult rollback(DbResult result) {
        // After some errors, such as a full disk, SQLite may have rolled back by itself and this
        // command then fails; that is ignored, and the caller gets the first error.
        exec("ROLLBACK");
        return result;
    }

    sqlite3* db_;
    const std::string file_;
    std::mutex mutex_;
};

}  // namespace

// Returns a database whose tables are ready, or null with the reason in error. A missing file is
// created.
std::unique_ptr<BoardDatabase> OpenSqliteDatabase(const std::string& file, std::string& error) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually gives a handle even when opening fails, and it must be closed. The object
    // therefore takes it before the check, and the early returns close it.
    auto database = std::make_unique<SqliteDatabase>(db, file);
    if (opened != SQLITE_OK) {
        // The message is copied out while the connection still exists; it is closed when database
        // is destroyed on return. A null handle means SQLite could not allocate one.
        error = "cannot open the board database " + file + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        return nullptr;
    }
    const DbResult prepared = database->prepare();
    if (!prepared) {
        error = prepared.error;
        return nullptr;
    }
    return database;
}

}  // namespace corvexia::records
