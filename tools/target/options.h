// The simulator's command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "boot_loader.h"
#include "target_memory.h"

namespace corvexia::target {

struct Options {
    BootLoaderConfig bootLoader;
    std::optional<std::filesystem::path> link;
    std::optional<std::filesystem::path> flashOut;
    std::optional<std::filesystem::path> eepromOut;
    std::optional<std::filesystem::path> summaryJson;
    ImageFormat format = ImageFormat::Binary;
    std::optional<unsigned> conversations;  // empty: until stopped
    // After a complete conversation, a blank board takes the target's place this long
    // after its last byte; empty: the board stays and waits for the reset text.
    std::optional<Nanos> nextBoardAfter;
    // Look at the line and the clock without sleeping near each due time and while an
    // answer is due, as a chip does (see busy_wait.h).
    bool busyWait = false;
    // Wait at real-time priority whenever the loop sleeps rather than spins, where the
    // system allows it (see main.cpp).
    bool realTime = false;
    // With a timing model: bytes cross the line only at its speed (see PtyLine::carryOnlyAt).
    bool garbleOtherSpeeds = false;
    bool verbose = false;
    bool help = false;
    bool listDevices = false;
};

// The options, or the text of what is wrong with them.
std::variant<Options, std::string> parseOptions(const std::vector<std::string>& arguments);

std::string helpText();
std::string deviceListText();

// Exit codes.
constexpr int ExitDone = 0;     // the conversations asked for, or stopped by a signal
constexpr int ExitFailure = 1;  // the terminal or an output file could not be used
constexpr int ExitUsage = 2;    // bad command line
constexpr int ExitDropped = 3;  // --drop-after-records pulled the line

}  // namespace corvexia::target
