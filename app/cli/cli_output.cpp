#include "app/cli/cli_output.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "app/cli/board_ledger.h"
#include "protocol/commands.h"
#include "records/board_database.h"

#include "images/regular_file.h"

namespace corvexia::cli {

namespace {

using nlohmann::json;

// A progress line never wraps, so the block can be redrawn by moving the cursor up by its
// line count: it is cut to the terminal's width, or to an ordinary terminal's where the
// width is not known.
constexpr std::size_t ProgressLineWidth = 79;
constexpr auto RedrawInterval = std::chrono::milliseconds(100);

std::string formatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string deviceText(const std::string& device) {
    return device.empty() ? "unknown device" : device;
}

std::string isoTime(std::chrono::system_clock::time_point time) {
    return records::IsoTimeMs(millisecondsOf(time));
}

std::string crcText(std::uint16_t crc) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", crc);
    return text;
}

// What actually went out, beside what the image holds, and what its proof came to.
json memoryJson(const MemoryTally& tally) {
    json object{{"records", tally.recordsSent}, {"total", tally.total},  {"bytes", tally.bytesSent},
                {"repeats", tally.repeats},     {"ms", tally.elapsedMs}, {"complete", tally.ended}};
    if (tally.verify != VerifyOutcome::None) object["verified"] = tally.verify == VerifyOutcome::Passed;
    if (tally.verify == VerifyOutcome::Passed || tally.verify == VerifyOutcome::Failed)
        object["crc"] = crcText(tally.crc);
    if (tally.verify == VerifyOutcome::Failed) object["expected_crc"] = crcText(tally.expectedCrc);
    return object;
}

bool notOffered(const BoardReport& board) {
    return board.flash.verify == VerifyOutcome::NotOffered || board.eeprom.verify == VerifyOutcome::NotOffered;
}

// The human line's word on the proof of a programmed board: "verified: true (Flash CRC
// 0x3C8E)", or "verified: no (the boot loader cannot verify)"; nothing when there was
// nothing to prove. A failed board's reason says what went wrong.
std::string verifiedText(const BoardReport& board) {
    const auto verified = board.verified();
    if (!verified || board.result != BoardResult::Programmed) return {};
    if (*verified) {
        std::string crcs;
        for (const auto& [memory, name] : {std::pair{&board.flash, "Flash"}, std::pair{&board.eeprom, "EEPROM"}}) {
            if (memory->verify != VerifyOutcome::Passed) continue;
            crcs += (crcs.empty() ? "" : ", ") + std::string(name) + " CRC " + crcText(memory->crc);
        }
        return "verified: true (" + crcs + ")";
    }
    return notOffered(board) ? "verified: no (" + std::string(CannotVerifyText) + ")" : std::string();
}

json boardObject(const std::string& port, const BoardReport& board, const OutputSettings& settings,
                 const CliOutput::RunFacts& run) {
    json object{{"time", isoTime(board.startedWallClock)},
                {"ended", isoTime(board.endedWallClock)},
                {"port", port},
                {"board", board.number},
                {"device", board.device()},
                {"result", resultName(board.result)}};
    // A board that never came has no seconds of its own, only those of the wait.
    if (!board.awaited) object["seconds"] = board.seconds();
    if (!board.reason.empty()) object["reason"] = board.reason;
    if (board.serialNumber) object["serial_number"] = *board.serialNumber;
    if (board.flash.started) object["flash"] = memoryJson(board.flash);
    if (board.eeprom.started) object["eeprom"] = memoryJson(board.eeprom);
    if (const auto verified = board.verified()) object["verified"] = *verified;
    if (notOffered(board)) object["not_verified"] = CannotVerifyText;
    if (board.lockByte) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", *board.lockByte);
        object["lock_byte"] = text;
    }
    object["run_id"] = run.runId;
    object["version"] = CORVEXIA_VERSION;
    if (!settings.station.empty()) object["station"] = settings.station;
    if (!run.adapterSerials.empty()) {
        const auto adapter = run.adapterSerials.find(port);
        if (adapter != run.adapterSerials.end()) object["adapter_serial"] = adapter->second;
    }
    if (!run.flashSha256.empty()) object["flash_sha256"] = run.flashSha256;
    if (!run.eepromSha256.empty()) object["eeprom_sha256"] = run.eepromSha256;
    if (run.recording) object["recorded"] = board.recorded;
    return object;
}

std::string dump(const json& object) {
    // Bytes of a file name that are not UTF-8 are replaced rather than ending the run.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

int percentOf(std::uint32_t record, std::uint32_t total) {
    return total == 0 ? 100 : static_cast<int>(100ull * record / total);
}

}  // namespace

std::string boardJson(const std::string& port, const BoardReport& board, const OutputSettings& settings,
                      const CliOutput::RunFacts& run) {
    return dump(boardObject(port, board, settings, run));
}

void CliOutput::SetRun(RunFacts facts) {
    std::lock_guard lock(mutex_);
    run_ = std::move(facts);
}

CliOutput::CliOutput(OutputSettings settings, std::FILE* out, std::FILE* err)
    : settings_(std::move(settings)), out_(out), err_(err) {}

bool CliOutput::LogOpen(std::string& error) {
    if (settings_.logFileName.empty()) return true;
    std::string reason;
    log_ = OpenRegularFileToAppend(settings_.logFileName, reason);
    if (!log_) {
        error = "cannot open the log file " + settings_.logFileName + ": " + reason;
        return false;
    }
    return true;
}

void CliOutput::SetPorts(const std::vector<std::string>& ports) {
    std::lock_guard lock(mutex_);
    ports_ = ports;
    for (const std::string& port : ports) lines_[port] = port + ": opening";
}

void CliOutput::clearBlock() {
    if (drawn_ == 0) return;
    std::fprintf(err_, "\x1b[%dA\r\x1b[J", drawn_);
    drawn_ = 0;
}

void CliOutput::drawBlock() {
    if (!settings_.terminal || settings_.verbosity == Verbosity::Quiet) return;
    const std::size_t width = settings_.columns > 1 ? settings_.columns - 1 : ProgressLineWidth;
    for (const std::string& port : ports_) {
        std::string line = lines_[port];
        if (line.size() > width) line.resize(width);
        std::fprintf(err_, "%s\x1b[K\n", line.c_str());
    }
    drawn_ = static_cast<int>(ports_.size());
    std::fflush(err_);
}

void CliOutput::printLine(const std::string& text) {
    if (settings_.terminal) clearBlock();
    std::fprintf(err_, "%s\n", text.c_str());
    if (settings_.terminal) drawBlock();
    std::fflush(err_);
}

void CliOutput::emitJson(const std::string& line) {
    if (!settings_.json) return;
    // Standard output may be the terminal the progress block is on: the block is taken down
    // before the line and put back below it, or its next redraw would wipe the line out.
    const bool blockShown = settings_.terminal && drawn_ > 0;
    if (blockShown) {
        clearBlock();
        std::fflush(err_);
    }
    // A script reads these events in place of the text: an event that did not reach it (a
    // full disk, a reader that went away) is said once on standard error, and the run does
    // not end as a success.
    const bool written = std::fprintf(out_, "%s\n", line.c_str()) >= 0;
    if ((std::fflush(out_) != 0 || !written) && !jsonLost_) {
        jsonLost_ = true;
        std::fprintf(err_, "corvexia-cli: error: the JSON events could not be written to standard output: %s\n",
                     std::strerror(errno));
        std::fflush(err_);
    }
    std::clearerr(out_);
    if (blockShown) drawBlock();
}

void CliOutput::Plain(const std::string& text) {
    std::lock_guard lock(mutex_);
    printLine(text);
}

void CliOutput::JsonEvent(const std::string& line) {
    std::lock_guard lock(mutex_);
    emitJson(line);
}

void CliOutput::PortOpened(const std::string& port, std::int32_t baud, bool found) {
    std::lock_guard lock(mutex_);
    json event{{"event", "port_opened"}, {"port", port}, {"baud", baud}};
    if (found) event["baud_found"] = true;
    emitJson(dump(event));
    lines_[port] = port + ": waiting for target";
    if (settings_.verbosity != Verbosity::Quiet)
        printLine(port + ": open at " + std::to_string(baud) + " bit/s" +
                  (found ? ", the speed its boot loader's pings were heard at" : ""));
}

void CliOutput::Message(const std::string& port, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (settings_.verbosity != Verbosity::Verbose) return;
    emitJson(dump({{"event", "message"}, {"port", port}, {"text", text}}));
    printLine(port + ": " + text);
}

void CliOutput::Note(const std::string& port, const std::string& text) {
    std::lock_guard lock(mutex_);
    emitJson(dump({{"event", "message"}, {"port", port}, {"text", text}}));
    if (settings_.verbosity != Verbosity::Quiet) printLine(port + ": " + text);
}

void CliOutput::Error(const std::string& port, const std::string& text) {
    std::lock_guard lock(mutex_);
    emitJson(dump({{"event", "error"}, {"port", port}, {"message", text}}));
    printLine(port + ": error: " + text);
}

void CliOutput::Identified(const std::string& port, const BoardReport& board) {
    std::lock_guard lock(mutex_);
    struct Shown {
        TargetField field;
        const char* key;        // in the JSON event
        const char* label;      // in the human line; none for the device, which leads it
        const char* numberKey;  // the size as a number; none for the device
    };
    static constexpr Shown shown[] = {{TargetField::Device, "device", nullptr, nullptr},
                                      {TargetField::PageSize, "page_size", "page", "page_bytes"},
                                      {TargetField::BootSize, "boot_size", "boot section", "boot_words"},
                                      {TargetField::FlashSize, "flash_size", "Flash", "flash_bytes"},
                                      {TargetField::EepromSize, "eeprom_size", "EEPROM", "eeprom_bytes"}};
    json event{{"event", "target"}, {"port", port}, {"board", board.number}};
    std::string text = port + ": board " + std::to_string(board.number) + ": " + deviceText(board.device());
    for (const Shown& item : shown) {
        const auto it = board.info.find(item.field);
        if (it == board.info.end()) continue;
        event[item.key] = it->second;
        // The sizes as numbers too: bytes, or words for the boot section.
        for (const TargetInfoCode& code : TargetInfoCodes)
            if (item.numberKey && code.field == item.field && it->second == code.text)
                event[item.numberKey] = TargetInfoAmount(code);
        if (item.label) text += std::string(", ") + item.label + " " + it->second;
    }
    emitJson(dump(event));
    if (settings_.verbosity != Verbosity::Quiet) printLine(text);
}

void CliOutput::Progress(const std::string& port, const ProgressView& view, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const int percent = percentOf(view.record, view.total);
    const double seconds = std::chrono::duration<double>(view.elapsed).count();
    const bool last = view.record >= view.total;

    // Milestones: the transfer's start (record 0), then every quarter up to the last record.
    const int quarter = percent / 25;
    int& lastQuarter = lastMilestone_[port];
    if (view.record == 0 || quarter > lastQuarter) {
        lastQuarter = view.record == 0 && view.total > 0 ? 0 : quarter;
        emitJson(dump({{"event", "progress"},
                       {"port", port},
                       {"board", view.board},
                       {"memory", memoryName(view.memory)},
                       {"records", view.record},
                       {"total", view.total},
                       {"percent", percent},
                       {"seconds", seconds}}));
        if (!settings_.terminal && settings_.verbosity == Verbosity::Normal) {
            char text[200];
            std::snprintf(text, sizeof text, "%s: %s %s %d%% (%u of %u records, %.1f s)", port.c_str(),
                          deviceText(view.device).c_str(), memoryName(view.memory), percent, view.record, view.total,
                          seconds);
            printLine(text);
        }
    }

    if (!settings_.terminal || settings_.verbosity == Verbosity::Quiet) return;
    char text[200];
    std::snprintf(text, sizeof text, "%s  %s  %-6s %3d%%  %u/%u records  %.1f s", port.c_str(),
                  deviceText(view.device).c_str(), memoryName(view.memory), percent, view.record, view.total, seconds);
    lines_[port] = text;
    auto& lastDraw = lastDraw_[port];
    if (last || view.record == 0 || now - lastDraw >= RedrawInterval) {
        lastDraw = now;
        clearBlock();
        drawBlock();
    }
}

void CliOutput::Waiting(const std::string& port) {
    std::lock_guard lock(mutex_);
    lines_[port] = port + ": waiting for the next target";
    if (settings_.terminal) {
        clearBlock();
        drawBlock();
    } else if (settings_.verbosity == Verbosity::Normal) {
        printLine(port + ": waiting for the next target");
    }
}

void CliOutput::BoardEnded(const std::string& port, const BoardReport& board) {
    std::lock_guard lock(mutex_);
    json event = boardObject(port, board, settings_, run_);
    event["event"] = "board";
    emitJson(dump(event));
    if (log_) {
        // The log is a production line's record of its boards: a line that did not reach
        // the file (a full disk) is said at once, and the run does not end as a success.
        const bool written = std::fprintf(log_.get(), "%s\n", boardJson(port, board, settings_, run_).c_str()) >= 0;
        if (std::fflush(log_.get()) != 0 || !written) {
            const std::string text = "board " + std::to_string(board.number) +
                                     " could not be written to the log file " + settings_.logFileName + ": " +
                                     std::strerror(errno);
            std::clearerr(log_.get());
            logLost_ = true;
            ++linesLost_;
            emitJson(dump({{"event", "error"}, {"port", port}, {"message", text}}));
            printLine(port + ": error: " + text);
        }
    }
    std::string text = port + ": board " + std::to_string(board.number) + " " + resultName(board.result) + " (" +
                       deviceText(board.device()) + ", " + formatSeconds(board.seconds()) +
                       (board.serialNumber ? ", serial number " + std::to_string(*board.serialNumber) : "") + ")";
    if (const std::string verified = verifiedText(board); !verified.empty()) text += ", " + verified;
    if (!board.reason.empty()) text += ": " + board.reason;
    lines_[port] = port + ": board " + std::to_string(board.number) + " " + resultName(board.result);
    if (settings_.verbosity != Verbosity::Quiet) printLine(text);
    std::string result = "RESULT " + port + " #" + std::to_string(board.number) + " " + resultName(board.result) + " " +
                         deviceText(board.device()) + " " + formatSeconds(board.seconds());
    if (!board.reason.empty()) result += ": " + board.reason;
    printLine(result);
}

void CliOutput::Summary(const BoardCounts& counts, Clock::duration elapsed, bool interrupted, int exitCode) {
    std::lock_guard lock(mutex_);
    if (settings_.terminal) clearBlock();
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const unsigned boards = counts.total();
    // A board whose line did not reach the log is not a board the line can account for.
    const std::string notLogged = linesLost_ == 0 ? std::string()
                                                  : "; " + std::to_string(linesLost_) + " board record" +
                                                        (linesLost_ == 1 ? "" : "s") + " not written to the log file " +
                                                        settings_.logFileName;
    std::fprintf(err_, "SUMMARY %u board%s: %u programmed, %u failed, %u interrupted in %s%s%s\n", boards,
                 boards == 1 ? "" : "s", counts.programmed, counts.failed, counts.interrupted,
                 formatSeconds(seconds).c_str(), interrupted ? " (interrupted)" : "", notLogged.c_str());
    std::fflush(err_);
    drawn_ = 0;
    emitJson(dump({{"event", "summary"},
                   {"boards", boards},
                   {"programmed", counts.programmed},
                   {"failed", counts.failed},
                   {"interrupted", counts.interrupted},
                   {"not_logged", linesLost_},
                   {"seconds", seconds},
                   {"exit_code", exitCode}}));
}

}  // namespace corvexia::cli
