// A build without the database libraries (the Windows command line): --db is refused with
// the reason, before any board.
#include "records/database_backends.h"

namespace corvexia::records {

std::unique_ptr<BoardDatabase> OpenSqliteDatabase(const std::string& file, std::string& error) {
    error = "cannot open the board database " + file + ": this build of corvexia-cli has no board database";
    return nullptr;
}

std::unique_ptr<BoardDatabase> OpenPostgresDatabase(const std::string&, std::string& error) {
    error = "cannot reach the board database: this build of corvexia-cli has no board database";
    return nullptr;
}

}  // namespace corvexia::records
