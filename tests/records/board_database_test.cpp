// The board records in SQLite and on a PostgreSQL server of the test's own: one row per
// board, serial numbers given once across connections and runs, the schema's version, and
// the report.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <thread>

#include "records/board_database.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace corvexia::records {
namespace {

enum class Kind { Sqlite, Postgres };

// Every TEST_P below runs twice, once for each Kind, with the same expectations. The tests reach
// the store only through address() and open(), so a new case works for both if it does the same.
class BoardDatabaseTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        // The server is started only for the Postgres runs, so the SQLite runs need none.
        // GTEST_SKIP in SetUp also keeps the test body from running, so no test goes on with a
        // server that has a problem.
        if (GetParam() == Kind::Postgres) {
            server_.emplace();
            if (!server_->problem().empty()) GTEST_SKIP() << "no PostgreSQL server: " << server_->problem();
        }
    }
    // Each call is a connection of its own, as another port's process would have.
    std::string address() const {
        // Within one test the address stays the same, so a second open() reaches the same records.
        // For SQLite it is a file in the fixture's own temporary folder.
        return GetParam() == Kind::Postgres ? server_->address() : (dir_.path() / "line.sqlite").string();
    }
    // May return null: gtest's ASSERT macros cannot be used in a function that returns a value, so
    // the failure is only recorded here. Callers must ASSERT the pointer before they use it.
    std::unique_ptr<BoardDatabase> open() {
        std::string error;
        auto database = OpenBoardDatabase(address(), error);
        EXPECT_TRUE(database) << error;
        return database;
    }

    testing::TempDir dir_;
    // Empty in the SQLite runs, so address() may dereference it only for Postgres. As a fixture
    // member it outlives the connections, which are locals of the test bodies.
    std::optional<testing::PostgresServer> server_;
};

// The default start is 2023-11-14T22:13:20.000Z, the time the CSV test expects to read back.
BoardStart startOf(unsigned board, std::int64_t ms = 1'700'000'000'000) {
    BoardStart start;
    start.runId = "run-1";
    start.station = "bench-1";
    start.port = "/dev/ttyUSB0";
    start.adapterSerial = "A50285BI";
    start.board = board;
    start.flashFile = "fw.hex";
    start.flashSha256 = "ab12";
    start.startedMs = ms;
    return start;
}

// An empty failure leaves the reason empty too; any other gets a reason with a comma in it, which
// a CSV field has to survive. The end lies 3.456 s after startOf's default start.
BoardEnd endOf(const char* result, const char* failure = "") {
    BoardEnd end;
    end.device = "ATmega32";
    end.result = result;
    end.failure = failure;
    end.reason = *failure ? "the target was silent, for 2 s" : "";
    end.endedMs = 1'700'000'003'456;
    end.flash = {120, 31080, 2};
    end.eeprom = {19, 76, 0};
    end.verified = true;
    end.lockByte = 0xEF;
    return end;
}

TEST_P(BoardDatabaseTest, EachBoardIsOneRowReadBackAsWritten) {
    auto database = open();
    ASSERT_TRUE(database);
    // The second handle is never ended, which leaves its row as a killed process would. Neither
    // board asks for a serial number.
    BoardHandle first, second;
    ASSERT_TRUE(database->BeginBoard(startOf(1), std::nullopt, first));
    ASSERT_TRUE(database->BeginBoard(startOf(2, 1'700'000'005'000), std::nullopt, second));
    ASSERT_TRUE(database->EndBoard(first, endOf("programmed")));

    std::vector<BoardRow> rows;
    ASSERT_TRUE(database->ReadBoards(std::nullopt, rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].ended);
    EXPECT_EQ(rows[0].start.adapterSerial, "A50285BI");
    EXPECT_EQ(rows[0].start.flashSha256, "ab12");
    // The parentheses keep the macro from taking the commas inside the braces as separators
    // between its arguments.
    EXPECT_EQ(rows[0].end.flash, (MemoryCounts{120, 31080, 2}));
    EXPECT_EQ(rows[0].end.eeprom, (MemoryCounts{19, 76, 0}));
    EXPECT_EQ(rows[0].end.verified, true);
    EXPECT_EQ(rows[0].end.lockByte, 0xEF);
    EXPECT_EQ(rows[0].serialNumber, std::nullopt);
    // A board whose end never came (its process killed) is interrupted, with no end time.
    EXPECT_FALSE(rows[1].ended);
    EXPECT_EQ(rows[1].end.result, "interrupted");

    rows.clear();
    // The limit lies after the first board's start (…000'000) and end (…003'456) and before the
    // second's start (…005'000), so only board 2 is left.
    ASSERT_TRUE(database->ReadBoards(1'700'000'004'000, rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].start.board, 2u);

    // Reopened, as the next run does: the schema is there and its version is known.
    database.reset();
    auto again = open();
    ASSERT_TRUE(again);
    rows.clear();
    ASSERT_TRUE(again->ReadBoards(std::nullopt, rows));
    EXPECT_EQ(rows.size(), 2u);
}

TEST_P(BoardDatabaseTest, SerialNumbersAreNeverGivenTwice) {
    auto database = open();
    ASSERT_TRUE(database);
    // Begins a board and hands back its number, or nullopt when the board is refused. These boards
    // are never ended, so they stand as interrupted and not as failed, which matters for the reuse
    // checks below.
    auto give = [&](BoardDatabase& db, SerialRequest request) -> std::optional<std::uint64_t> {
        BoardHandle handle;
        const DbResult result = db.BeginBoard(startOf(1), request, handle);
        if (!result) return std::nullopt;
        return handle.serialNumber;
    };
    // The fields are the first number wanted, the last one allowed, and whether the numbers of
    // failed boards may be given again.
    const SerialRequest from1000{1000, 0xFFFF, false};
    EXPECT_EQ(give(*database, from1000), 1000u);
    EXPECT_EQ(give(*database, from1000), 1001u);
    // A run that starts lower goes on from the last number; one that starts higher jumps.
    EXPECT_EQ(give(*database, {5, 0xFFFF, false}), 1002u);
    // The number is the larger of the requested start and the last number plus one: a start of 5
    // against 1002 gave 1002, and 2000 against 1003 gives 2000.
    EXPECT_EQ(give(*database, {2000, 0xFFFF, false}), 2000u);

    // A failed board's number is not given again, unless failed numbers are to be reused.
    BoardHandle failed;
    ASSERT_TRUE(database->BeginBoard(startOf(9), from1000, failed));
    ASSERT_EQ(failed.serialNumber, 2001u);
    ASSERT_TRUE(database->EndBoard(failed, endOf("failed", "silent")));
    EXPECT_EQ(give(*database, from1000), 2002u);
    // With reuse on, the failed board's 2001 comes before a new number. The board that takes it
    // has not failed, so 2001 is no longer free and the next request gets 2003.
    EXPECT_EQ(give(*database, {1000, 0xFFFF, true}), 2001u);
    EXPECT_EQ(give(*database, {1000, 0xFFFF, true}), 2003u);

    // The format's last number ends the range: the board gets none, and the reason says so.
    BoardHandle beyond;
    // 2003 was the last number given, so the next would be 2004, beyond this request's limit of
    // 2003.
    const DbResult usedUp = database->BeginBoard(startOf(1), SerialRequest{0, 2003, false}, beyond);
    EXPECT_FALSE(usedUp);
    EXPECT_NE(usedUp.error.find("used up"), std::string::npos) << usedUp.error;
    EXPECT_EQ(give(*database, from1000), 2004u) << "a refused number is not spent";
}

// Sixteen ports of two stations, each with a connection of its own, all at once.
TEST_P(BoardDatabaseTest, ConnectionsAtOnceGetEveryNumberExactlyOnce) {
    constexpr int Connections = 8, Boards = 25;
    std::vector<std::unique_ptr<BoardDatabase>> databases;
    for (int i = 0; i < Connections; ++i) databases.push_back(open());
    for (const auto& database : databases) ASSERT_TRUE(database);
    // One list per thread, all made before the threads start, so no two threads write to the same
    // vector and no lock is needed.
    std::vector<std::vector<std::uint64_t>> given(Connections);
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop changes it while the threads are already
    // running.
    for (int i = 0; i < Connections; ++i)
        threads.emplace_back([&, i] {
            for (int b = 0; b < Boards; ++b) {
                BoardHandle handle;
                const DbResult result = databases[i]->BeginBoard(startOf(b + 1), SerialRequest{1, 1'000'000}, handle);
                ASSERT_TRUE(result) << result.error;
                given[i].push_back(*handle.serialNumber);
                // Boards 0, 5, 10, 15 and 20 of each connection fail. Their numbers must stay
                // spent, or the set below would come out smaller.
                ASSERT_TRUE(databases[i]->EndBoard(handle, endOf(b % 5 ? "programmed" : "failed", "silent")));
            }
        });
    for (auto& thread : threads) thread.join();
    std::set<std::uint64_t> all;
    for (const auto& numbers : given) all.insert(numbers.begin(), numbers.end());
    // 8 connections with 25 boards give 200 numbers. 200 different values with lowest 1 and
    // highest 200 leave room for neither a duplicate nor a gap.
    EXPECT_EQ(all.size(), std::size_t{Connections * Boards});
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), std::uint64_t{Connections * Boards});
    std::vector<BoardRow> rows;
    ASSERT_TRUE(databases[0]->ReadBoards(std::nullopt, rows));
    EXPECT_EQ(rows.size(), std::size_t{Connections * Boards});
}

TEST_P(BoardDatabaseTest, TheReportCountsByResultKindAndStation) {
    auto database = open();
    ASSERT_TRUE(database);
    const struct {
        const char* station;
        const char* result;
        const char* failure;
        bool end;
    } boards[] = {{"bench-1", "programmed", "", true},
                  {"bench-1", "failed", "silent", true},
                  {"bench-2", "failed", "line_lost", true},
                  {"bench-2", "failed", "silent", true},
                  {"bench-2", "", "", false}};
    unsigned number = 0;
    for (const auto& b : boards) {
        BoardStart start = startOf(++number);
        start.station = b.station;
        // The comma and the quotes make the CSV writer quote this field and double the quotes
        // inside it.
        start.flashFile = "fw, \"final\".hex";
        BoardHandle handle;
        ASSERT_TRUE(database->BeginBoard(start, SerialRequest{100, 200}, handle));
        if (b.end) {
            ASSERT_TRUE(database->EndBoard(handle, endOf(b.result, b.failure)));
        }
    }
    std::vector<BoardRow> rows;
    ASSERT_TRUE(database->ReadBoards(std::nullopt, rows));
    // The failure lines count across stations: the 2 silent boards are one from each bench.
    EXPECT_EQ(ReportText(rows),
              "5 boards: 1 programmed, 3 failed, 1 interrupted\n"
              "  failed, line_lost: 1\n"
              "  failed, silent: 2\n"
              "  interrupted without an end (its run was killed, or is still under way): 1\n"
              "station bench-1: 2 boards: 1 programmed, 1 failed, 0 interrupted\n"
              "station bench-2: 3 boards: 0 programmed, 2 failed, 1 interrupted\n");
    const std::string csv = ReportCsv(rows);
    EXPECT_EQ(csv.substr(0, csv.find('\n')).find("id,run_id,station,port,adapter_serial,board,device"), 0u);
    // One header line and five boards; a line break inside a field would raise the count.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6);
    EXPECT_NE(csv.find(",\"fw, \"\"final\"\".hex\","), std::string::npos) << csv;
    // The first board: serial number 100, then an empty failure and an empty reason between the
    // result and the two UTC times.
    EXPECT_NE(
        csv.find(",100,programmed,,,2023-11-14T22:13:20.000Z,2023-11-14T22:13:23.456Z,120,31080,2,19,76,0,true,0xEF\n"),
        std::string::npos)
        << csv;
}

INSTANTIATE_TEST_SUITE_P(Records, BoardDatabaseTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return info.param == Kind::Sqlite ? "Sqlite" : "Postgres"; });

TEST(BoardDatabase, ADatabaseThatCannotBeHadStopsBeforeAnyBoard) {
    testing::TempDir dir;
    const std::string file = (dir.path() / "line.sqlite").string();
    std::string error;
    // SQLite creates a missing file but not a missing folder, so this open must fail.
    EXPECT_FALSE(OpenBoardDatabase((dir.path() / "no-such-folder" / "line.sqlite").string(), error));
    EXPECT_NE(error.find("cannot open the board database"), std::string::npos) << error;

    // Of a schema version this program does not know.
    ASSERT_TRUE(OpenBoardDatabase(file, error)) << error;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE corvexia_schema SET version = 2", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(OpenBoardDatabase(file, error));
    EXPECT_NE(error.find("schema version 2"), std::string::npos) << error;
    // Puts the known version back, so that the next refusal can come only from the lock.
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE corvexia_schema SET version = 1", nullptr, nullptr, nullptr), SQLITE_OK);

    // Locked by another writer for longer than a transaction waits.
    ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(OpenBoardDatabase(file, error));
    EXPECT_NE(error.find("locked"), std::string::npos) << error;
    sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(raw);

    // A server that is not there.
    EXPECT_FALSE(OpenBoardDatabase("postgresql://nobody@/line?host=" + dir.path().string() + "&port=1", error));
    EXPECT_NE(error.find("cannot reach the board database"), std::string::npos) << error;
}

}  // namespace
}  // namespace corvexia::records
