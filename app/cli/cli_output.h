// What the command line tells its user. Human text goes to standard error: on a terminal
// one progress line per port, redrawn in place; otherwise plain lines at milestones only,
// never a control character. With --json, one JSON object per event goes to standard
// output as well. Every port's thread reports here; one lock keeps the lines whole.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/board_tracker.h"
#include "images/regular_file.h"

namespace corvexia::cli {

enum class Verbosity { Quiet, Normal, Verbose };

struct OutputSettings {
    bool json = false;
    Verbosity verbosity = Verbosity::Normal;
    bool terminal = false;    // standard error is a terminal that takes redraws
    std::size_t columns = 0;  // that terminal's width; 0 when not known
    std::string logFileName;  // one JSON line per board appended; empty for none
    std::string station;      // this station's name in the records
};

// Where a port's board stands, as the progress line shows it.
struct ProgressView {
    unsigned board = 0;
    std::string device;
    ConversationMemory memory = ConversationMemory::None;
    std::uint32_t record = 0;  // records sent so far
    std::uint32_t total = 0;
    Clock::duration elapsed{};
};

class CliOutput {
public:
    // Opens the log file; false (with the reason in error) when it cannot be opened.
    CliOutput(OutputSettings settings, std::FILE* out, std::FILE* err);
    bool LogOpen(std::string& error);

    // What every board's event and log line tell of the run.
    struct RunFacts {
        std::string runId;
        std::string flashSha256, eepromSha256;
        bool recording = false;                               // boards go to a board database
        std::map<std::string, std::string> adapterSerials{};  // by port
    };
    void SetRun(RunFacts facts);

    // The ports in the order their progress lines are shown.
    void SetPorts(const std::vector<std::string>& ports);

    // found: the speed is the one the boot loader's pings were heard at.
    void PortOpened(const std::string& port, std::int32_t baud, bool found);
    void Message(const std::string& port, const std::string& text);  // a message-list line
    // A line of the command line's own about the port (shown unless quiet).
    void Note(const std::string& port, const std::string& text);
    void Error(const std::string& port, const std::string& text);
    void Identified(const std::string& port, const BoardReport& board);
    void Progress(const std::string& port, const ProgressView& view, Clock::time_point now);
    void Waiting(const std::string& port);
    // The board's line and its result line (RESULT port #n result device seconds: reason).
    void BoardEnded(const std::string& port, const BoardReport& board);

    // The summary line: how many boards ended which way. Each board's result line went
    // out when it ended.
    void Summary(const BoardCounts& counts, Clock::duration elapsed, bool interrupted, int exitCode);

    // Whether a board's line could not be written to the log file, or a JSON event to
    // standard output.
    bool OutputLost() {
        std::lock_guard lock(mutex_);
        return logLost_ || jsonLost_;
    }

    // A line on standard error with nothing of a port's (usage, files).
    void Plain(const std::string& text);
    void JsonEvent(const std::string& line);  // an already formed JSON object

private:
    void printLine(const std::string& text);  // keeps the progress block below
    void clearBlock();
    void drawBlock();
    void emitJson(const std::string& line);

    const OutputSettings settings_;
    RunFacts run_;
    std::FILE* out_;
    std::FILE* err_;
    FilePointer log_;
    std::mutex mutex_;
    std::vector<std::string> ports_;
    std::map<std::string, std::string> lines_;  // progress line per port
    std::map<std::string, Clock::time_point> lastDraw_;
    std::map<std::string, int> lastMilestone_;
    int drawn_ = 0;  // lines of the progress block on screen
    bool logLost_ = false;
    unsigned linesLost_ = 0;  // board lines that did not reach the log
    bool jsonLost_ = false;
};

// What a board whose boot loader never offered to verify is told.
constexpr const char* CannotVerifyText = "the boot loader cannot verify";

// The board as one JSON object: its port, number, device, result, reason, bytes,
// durations, repeats and what the boot loader's proof came to.
std::string boardJson(const std::string& port, const BoardReport& board, const OutputSettings& settings,
                      const CliOutput::RunFacts& run);

}  // namespace corvexia::cli
