// A PostgreSQL server of the test's own: a cluster made by initdb in a temporary folder,
// listening only on a Unix socket there, stopped and removed at the end. As root, the
// server runs as the postgres user that Debian's package makes (initdb refuses root).
// Debian keeps the server's programs in /usr/lib/postgresql/<version>/bin.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace corvexia::testing {

class PostgresServer {
public:
    // Where the server's programs are; nothing when PostgreSQL is not installed.
    static std::optional<std::filesystem::path> programs() {
        namespace fs = std::filesystem;
        std::error_code error;
        std::optional<fs::path> found;
        for (fs::directory_iterator entry("/usr/lib/postgresql", error), end; !error && entry != end;
             entry.increment(error))
            if (fs::exists(entry->path() / "bin" / "initdb") && (!found || entry->path() > found->parent_path()))
                found = entry->path() / "bin";
        return found;
    }

    PostgresServer() {
        const auto bin = programs();
        if (!bin) {
            problem_ = "PostgreSQL's server is not installed (Debian's postgresql-15; make test installs it)";
            return;
        }
        char folder[] = "/tmp/corvexia-pg-XXXXXX";
        if (!::mkdtemp(folder)) {
            problem_ = "no temporary folder";
            return;
        }
        dir_ = folder;
        ::chmod(folder, 0755);
        std::string asUser;
        if (::geteuid() == 0) {
            const passwd* postgres = ::getpwnam("postgres");
            if (!postgres) {
                problem_ = "running as root, and there is no postgres user to run the server as";
                return;
            }
            if (::chown(folder, postgres->pw_uid, postgres->pw_gid) != 0) {
                problem_ = "cannot give the server's folder to the postgres user";
                return;
            }
            asUser = "setpriv --reuid=postgres --regid=postgres --init-groups ";
        }
        const std::string data = dir_ + "/data";
        const std::string log = dir_ + "/log";
        port_ = 20000 + ::getpid() % 20000;
        const std::string init =
            asUser + (*bin / "initdb").string() + " -A trust -U corvexia -D " + data + " >" + dir_ + "/initdb.out 2>&1";
        if (std::system(init.c_str()) != 0) {
            problem_ = "initdb failed: see " + dir_ + "/initdb.out";
            return;
        }
        const std::string start = asUser + (*bin / "pg_ctl").string() + " -D " + data + " -l " + log + " -w -o \"-k " +
                                  dir_ + " -p " + std::to_string(port_) +
                                  " -c listen_addresses= -c fsync=off\" start >/dev/null 2>&1";
        if (std::system(start.c_str()) != 0) {
            problem_ = "the server did not start: see " + log;
            return;
        }
        stop_ = asUser + (*bin / "pg_ctl").string() + " -D " + data + " -m immediate stop >/dev/null 2>&1";
        const std::string create =
            (*bin / "createdb").string() + " -h " + dir_ + " -p " + std::to_string(port_) + " -U corvexia ";
        for (const char* name : {"line", "second", "third"})
            if (std::system((create + name).c_str()) != 0) problem_ = "createdb failed";
    }
    ~PostgresServer() {
        if (!stop_.empty()) {
            const int stopped = std::system(stop_.c_str());
            (void)stopped;
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Why there is no server; empty when it runs.
    const std::string& problem() const { return problem_; }
    // A libpq URI for one of the databases "line", "second", "third".
    std::string address(const std::string& database = "line") const {
        return "postgresql://corvexia@/" + database + "?host=" + dir_ + "&port=" + std::to_string(port_);
    }

private:
    std::string dir_, stop_, problem_;
    int port_ = 0;
};

}  // namespace corvexia::testing
