// The command line's options, the window's settings file they may start from, and the
// checks made before any port is opened.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/board_tracker.h"
#include "app/cli/cli_output.h"

namespace corvexia::cli {

// Exit codes a script can rely on.
enum ExitCode : int {
    ExitProgrammed = 0,
    ExitBoardFailed = 1,
    ExitUsage = 2,
    ExitBadFile = 3,
    ExitPortUnavailable = 4,
    ExitInterrupted = 130,
};

struct CliOptions {
    std::vector<std::string> ports;
    std::int32_t baud = 115200;
    std::string flashFile;
    std::string eepromFile;
    std::optional<std::pair<int, int>> lockItems;  // application and boot-loader items, 0 to 3
    std::string resetText = "RESET";
    unsigned boards = 1;
    SilenceLimits limits;
    OutputSettings output;
    bool listPorts = false;
};

struct ParseOutcome {
    std::optional<CliOptions> options;  // absent: exit with exitCode
    int exitCode = 0;
};

// Parses argv; --help and --version print and give exit code 0, a usage error prints its
// reason and gives ExitUsage. Settings from --settings come first, explicit options
// override them.
ParseOutcome parseCommandLine(int argc, char** argv);

// "APP,BOOT" with the lock bits dialog's modes 1 to 4, or a raw lock byte that those
// modes can make ("0xEF", "239"); the items 0 to 3, or nothing with the reason in error.
std::optional<std::pair<int, int>> parseLockChoice(const std::string& text, std::string& error);

}  // namespace corvexia::cli
