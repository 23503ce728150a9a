// The command line's options, the window's settings file they may start from, and the
// checks made before any port is opened.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/board_ledger.h"
#include "app/cli/board_tracker.h"
#include "app/cli/cli_output.h"
#include "app/cli/reset_choice.h"
#include "serial/usb_ports.h"

namespace corvexia::cli {

// Exit codes a script can rely on.
enum ExitCode : int {
    ExitProgrammed = 0,
    ExitBoardFailed = 1,
    ExitUsage = 2,
    ExitBadFile = 3,
    ExitPortUnavailable = 4,
    // The board database cannot be reached, is locked, or has another schema version:
    // before any port is opened.
    ExitDatabase = 5,
    ExitInterrupted = 130,
};

struct CliOptions {
    std::vector<std::string> ports;
    std::int32_t baud = 115200;
    bool baudAuto = false;  // -b auto: the speed the boot loader's pings are heard at
    std::string flashFile;
    std::string eepromFile;
    std::optional<std::pair<int, int>> lockItems;  // application and boot-loader items, 0 to 3
    std::string resetText = "RESET";
    ResetChoice reset;
    unsigned boards = 1;
    bool requireVerify = false;  // a board whose boot loader cannot verify fails
    SilenceLimits limits;
    OutputSettings output;
    bool listPorts = false;
    // Reads every file and resolves every port, opens nothing and tells what would be done.
    bool dryRun = false;
    std::string database;  // --db: an SQLite file or a postgresql:// address; empty for none
    std::optional<SerialPlan> serial;
    // corvexia-cli report: the boards of the database since a time, summed or as CSV.
    bool report = false;
    std::optional<std::int64_t> reportSinceMs;
    bool csv = false;
    // Where USB adapters are looked up (a test gives a fake tree).
    UsbPortSource usbSource;
};

struct ParseOutcome {
    std::optional<CliOptions> options;  // absent: exit with exitCode
    int exitCode = 0;
};

// Parses argv; --help and --version print and give exit code 0, a usage error prints its
// reason and gives ExitUsage. Settings from --settings come first, explicit options
// override them.
ParseOutcome parseCommandLine(int argc, char** argv);

// The same parse with the option set kept between parses, for a caller that parses many
// command lines (the fuzzer): each parse starts from the defaults.
class CommandLineParser {
public:
    CommandLineParser();
    ~CommandLineParser();
    CommandLineParser(const CommandLineParser&) = delete;
    CommandLineParser& operator=(const CommandLineParser&) = delete;

    ParseOutcome Parse(int argc, char** argv);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "APP,BOOT" with the lock bits dialog's modes 1 to 4, or a raw lock byte that those
// modes can make ("0xEF", "239"); the items 0 to 3, or nothing with the reason in error.
std::optional<std::pair<int, int>> parseLockChoice(const std::string& text, std::string& error);

// --since: "2026-05-04", "2026-05-04T10:30" or "2026-05-04T10:30:15" (UTC, a Z allowed), or
// a time back from now, "36h" or "7d"; milliseconds since 1970.
std::optional<std::int64_t> parseSince(const std::string& text, std::chrono::system_clock::time_point now);

}  // namespace corvexia::cli
