/*
 * Carries one command-line run from its parsed options to its exit code. RunCli answers report and
 * port listing at once; otherwise it checks the image files, the serial number's place and the
 * port names, and only then touches the database, the signals and the ports. Each port gets a
 * PortSession, and the sessions share one CliOutput and one BoardLedger. The main thread then
 * polls the sessions until they have ended, adds up their counts and turns these, an interruption
 * or lost output into the exit code.
 */
#include "app/cli/cli_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string_view>
#include <thread>

#include "app/cli/cli_platform.h"
#include "app/cli/port_session.h"
#include "images/hex_file.h"
#include "protocol/image_patch.h"
#include "protocol/lock_bits.h"
#include "records/sha256.h"
#include "serial/port_list.h"
#include "serial/reset_lines.h"
#include "serial/usb_ports.h"
#include "ui/display/conversation_view.h"

namespace corvexia::cli {
namespace {

// Passed to every WaitForEnd in this file, both when a failed opening stops the sessions and at
// the normal end.
constexpr auto EndWait = std::chrono::seconds(5);
// The pause between two looks at the sessions: at most 50 rounds a second, and a port that has
// gone away is looked for no more often than that.
constexpr auto PollInterval = std::chrono::milliseconds(20);

// Reads a HEX file as a port's core will, before any port is opened.
bool checkImageFile(HexFileKind kind, const std::string& path, CliOutput& output) {
    // Tells the problem both as text and as a JSON event, and returns false so that each check
    // below can report and leave in one statement.
    auto fail = [&](const std::string& text) {
        output.Plain("corvexia-cli: " + text);
        // A path may hold bytes that are not UTF-8, on which dump() throws by default; with
        // replace the event still goes out, with substitute characters.
        output.JsonEvent(nlohmann::json{{"event", "error"}, {"file", path}, {"message", text}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace));
        return false;
    };
    // With an error_code the status call reports a failure through its result instead of throwing
    // out of the check.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) return fail(path + ": no such file");
    // Each port's core reads the file again: a pipe or a device would give its bytes once.
    if (!std::filesystem::is_regular_file(status)) return fail(path + ": not a regular file");
    // The images read here are temporaries that are dropped at once; only the outcome counts. They
    // are built on the heap, not on the stack.
    const bool flash = kind == HexFileKind::Flash;
    const HexFileOutcome outcome = flash ? ReadFlashFile(path, *std::make_unique<FlashImage>())
                                         : ReadEepromFile(path, *std::make_unique<EepromRecords>());
    if (!outcome.ok()) return fail(path + ": " + HexFileFailureText(outcome));
    // Only a Flash file without data is refused; an EEPROM file that reads well with a count of 0
    // passes.
    if (flash && outcome.count == 0) return fail(path + ": no data for the Flash");
    return true;
}

// The USB adapter behind a port name (a device, or one of its stable names), if it is one.
std::optional<UsbSerialPort> adapterOf(const std::string& name, const std::vector<UsbSerialPort>& adapters) {
    // A name may be a symbolic link to the device, so it is compared both as given and with its
    // links resolved. When resolving fails, device is empty and the name as given still has its
    // chance.
    std::error_code error;
    const std::string device = std::filesystem::weakly_canonical(name, error).string();
    for (const UsbSerialPort& adapter : adapters) {
        const auto& names = adapter.stableNames;
        if (adapter.device == name || adapter.device == device ||
            std::find(names.begin(), names.end(), name) != names.end())
            return adapter;
    }
    return std::nullopt;
}

// Name, description, VID:PID, serial number and stable names; nothing is opened.
int listPorts(bool json, const UsbPortSource& source) {
    // The system's port list leads and the adapters only add to it, so a port that is not a USB
    // adapter is listed too, with its USB fields left empty.
    const std::vector<UsbSerialPort> adapters = usbSerialPorts(source);
    for (const PortInfo& port : systemPorts()) {
        const std::optional<UsbSerialPort> adapter = adapterOf(port.name, adapters);
        const std::string usbId = adapter ? adapter->vendorId + ":" + adapter->productId : std::string();
        // The adapter's own serial number comes first; the one from the system's port list stands
        // in when there is no adapter or it has none.
        const std::string serial =
            adapter && !adapter->serialNumber.empty() ? adapter->serialNumber : port.serialNumber;
        std::vector<std::string> byId = adapter ? adapter->stableNames : std::vector<std::string>{};
        if (json) {
            std::printf("%s\n", nlohmann::json{{"event", "port"},
                                               {"name", port.name},
                                               {"description", port.description},
                                               {"usb_id", usbId},
                                               {"serial_number", serial},
                                               {"by_id", byId}}
                                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                    .c_str());
        } else {
            // The stable names share the last of five tab-separated columns, parted by spaces. An
            // empty value still keeps its column, so a script can count on the positions.
            std::string names;
            for (const std::string& name : byId) names += (names.empty() ? "" : " ") + name;
            std::printf("%s\t%s\t%s\t%s\t%s\n", port.name.c_str(), port.description.c_str(), usbId.c_str(),
                        serial.c_str(), names.c_str());
        }
    }
    return ExitProgrammed;
}

// Reads the stored boards and prints them to standard output. Problems go to standard error only,
// so redirected CSV never has an error message mixed into it.
int report(const CliOptions& options) {
    std::string error;
    const auto database = records::OpenBoardDatabase(options.database, error);
    if (!database) {
        std::fprintf(stderr, "corvexia-cli report: %s\n", error.c_str());
        return ExitDatabase;
    }
    std::vector<records::BoardRow> rows;
    const records::DbResult read = database->ReadBoards(options.reportSinceMs, rows);
    if (!read) {
        std::fprintf(stderr, "corvexia-cli report: %s\n", read.error.c_str());
        return ExitDatabase;
    }
    const std::string text = options.csv ? records::ReportCsv(rows) : records::ReportText(rows);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // The text may still sit in the stdio buffer after fwrite; flushing here lets a full disk or a
    // closed pipe show in the exit code.
    return std::fflush(stdout) == 0 ? ExitProgrammed : ExitBoardFailed;
}

std::string newRunId() {
    std::random_device random;
    char text[40];
    // Four 32-bit values, each padded to eight digits, give 32 hex digits; with the closing zero
    // that is 33 of the 40 characters.
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
    return text;
}

// Each board's serial number must land on bytes its image sends.
bool checkSerialPlace(const CliOptions& options, CliOutput& output) {
    const SerialPlan& plan = *options.serial;
    bool holds = false;
    std::string image;
    if (plan.place.memory == ConversationMemory::Flash) {
        auto flash = std::make_unique<FlashImage>();
        const HexFileOutcome read = ReadFlashFile(options.flashFile, *flash);
        // The image is looked into only when the read succeeded, and only over the slots the read
        // filled, not over the whole array.
        holds = read.ok() &&
                FlashImageHolds(std::span(flash->slots).first(read.count), plan.place.address, plan.format.width);
        image = options.flashFile;
    } else {
        auto eeprom = std::make_unique<EepromRecords>();
        const HexFileOutcome read = ReadEepromFile(options.eepromFile, *eeprom);
        holds = read.ok() && EepromRecordsHold(*eeprom, read.count, plan.place.address, plan.format.width);
        image = options.eepromFile;
    }
    if (holds) return true;
    char where[64];
    // Both ends are inclusive, hence the minus one: a width of 4 at 0x10 is told as 0x10 to 0x13.
    std::snprintf(where, sizeof where, "0x%X to 0x%X", plan.place.address,
                  static_cast<unsigned>(plan.place.address + plan.format.width - 1));
    output.Plain(std::string("corvexia-cli: the serial number (") + plan.format.name + " at " + where +
                 ") lies outside what " + image +
                 " holds: the image must give every byte it goes to (a Flash page of the image, or EEPROM bytes "
                 "of the file)");
    return false;
}

// A port as given, resolved to the devices it names.
struct ResolvedPort {
    std::string device;
    std::optional<UsbSerialPort> adapter;
    // Set for a port found through a USB pattern and handed to its session as awaitByIdentity;
    // false for a port given by plain name.
    bool byIdentity = false;
};

// Fails in two ways that the caller tells apart: nullopt when a name matches no adapter or cannot
// be parsed (ExitPortUnavailable), an empty list when a device comes up twice (ExitUsage).
std::optional<std::vector<ResolvedPort>> resolvePorts(const CliOptions& options, CliOutput& output) {
    const std::vector<UsbSerialPort> adapters = usbSerialPorts(options.usbSource);
    std::vector<ResolvedPort> resolved;
    for (const std::string& name : options.ports) {
        std::string error;
        const auto pattern = ParsePortPattern(name, error);
        // A plain port name is taken as it stands, even without a known adapter. A name that does
        // not parse falls through with nothing found, so the parser's error is the one shown
        // below.
        if (pattern && !pattern->byUsb()) {
            resolved.push_back({name, adapterOf(name, adapters), false});
            continue;
        }
        std::vector<UsbSerialPort> found;
        if (pattern) found = ResolvePortPattern(*pattern, adapters, error);
        if (found.empty()) {
            output.Plain("corvexia-cli: " + (error.empty() ? "no USB serial adapter matches " + name : error));
            return std::nullopt;
        }
        for (const UsbSerialPort& adapter : found) resolved.push_back({adapter.device, adapter, true});
    }
    // Checked on the resolved devices, not on the names given, because one pattern can match
    // several adapters and two patterns can match the same one.
    for (std::size_t i = 0; i < resolved.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (resolved[i].device == resolved[j].device) {
                output.Plain("corvexia-cli: " + resolved[i].device + " is named twice among the ports");
                return std::vector<ResolvedPort>{};
            }
    return resolved;
}

const char* resetText(const ResetChoice& reset) {
    switch (reset.kind) {
        case ResetChoice::Kind::Text:
            return "the reset text";
        case ResetChoice::Kind::Lines:
            return ModemLinesName(reset.lines);
        case ResetChoice::Kind::None:
            break;
    }
    return "none";
}

// What the run would do, told without opening anything.
void tellDryRun(const CliOptions& options, const std::vector<ResolvedPort>& ports) {
    std::printf("dry run: nothing is opened\n");
    for (const auto& [name, path] : {std::pair{"Flash", options.flashFile}, std::pair{"EEPROM", options.eepromFile}})
        if (!path.empty())
            std::printf("%s: %s (SHA-256 %s)\n", name, path.c_str(),
                        records::Sha256OfFile(path).value_or("unreadable").c_str());
    if (options.lockItems) {
        char lock[8];
        std::snprintf(lock, sizeof lock, "0x%02X",
                      ComputeLockBits(options.lockItems->first, options.lockItems->second)[0]);
        std::printf("lock byte: %s\n", lock);
    }
    const std::string speed =
        options.baudAuto ? "the speed its boot loader's pings are heard at" : std::to_string(options.baud) + " bit/s";
    for (const ResolvedPort& port : ports)
        std::printf("port: %s%s%s at %s, reset: %s\n", port.device.c_str(), port.adapter ? ", adapter " : "",
                    port.adapter ? UsbIdentityText(*port.adapter).c_str() : "", speed.c_str(),
                    resetText(options.reset));
    std::printf("boards per port: %s\n",
                options.boards == 0 ? "until interrupted" : std::to_string(options.boards).c_str());
    if (!options.database.empty())
        std::printf("board records: %s, station %s\n", options.database.c_str(), options.output.station.c_str());
    if (options.serial)
        std::printf("serial numbers: from %llu, %s at %s 0x%X%s\n",
                    static_cast<unsigned long long>(options.serial->first), options.serial->format.name.c_str(),
                    memoryName(options.serial->place.memory), options.serial->place.address,
                    options.serial->reuseFailed ? ", failed ones again" : "");
    std::fflush(stdout);
}

// Every session is told to stop before the first is waited for, so they wind down side by side and
// not one after another.
void stopAll(std::vector<std::unique_ptr<PortSession>>& sessions) {
    for (auto& session : sessions) session->Stop();
    for (auto& session : sessions) session->WaitForEnd(EndWait);
}

}  // namespace

// The order of the steps decides which exit code wins when several things are wrong: files first,
// then ports, then the database. options is changed on the way: the terminal fields and a missing
// station name are filled in.
int RunCli(CliOptions& options, const PortBackend& backend) {
    if (options.report) return report(options);
    if (options.listPorts) return listPorts(options.output.json, options.usbSource);
    // A dumb terminal (an editor's shell buffer, or the terminal of a program under Wine,
    // whose console passes the movements on mangled) shows the cursor movements as text.
    const char* terminalType = std::getenv("TERM");
    const bool dumbTerminal = terminalType != nullptr && std::string_view(terminalType) == "dumb";
    // The dumb terminal is ruled out first because on Windows errorStreamIsTerminal() also
    // switches the console's mode.
    options.output.terminal = !dumbTerminal && errorStreamIsTerminal();
    options.output.columns = options.output.terminal ? errorStreamColumns() : 0;
    CliOutput output(options.output, stdout, stderr);
    if (!options.flashFile.empty() && !checkImageFile(HexFileKind::Flash, options.flashFile, output))
        return ExitBadFile;
    if (!options.eepromFile.empty() && !checkImageFile(HexFileKind::Eeprom, options.eepromFile, output))
        return ExitBadFile;
    if (options.serial && !checkSerialPlace(options, output)) return ExitBadFile;
    const auto ports = resolvePorts(options, output);
    if (!ports) return ExitPortUnavailable;
    if (ports->empty()) return ExitUsage;
    if (options.output.station.empty()) options.output.station = hostName();
    // A dry run comes after the file and port checks, so it fails on those as a real run would,
    // but before the database is opened or a run id made.
    if (options.dryRun) {
        tellDryRun(options, *ports);
        return ExitProgrammed;
    }

    // The database is had before any port is opened: a board must not go out untracked.
    std::unique_ptr<records::BoardDatabase> database;
    if (!options.database.empty()) {
        std::string error;
        database = records::OpenBoardDatabase(options.database, error);
        if (!database) {
            output.Plain("corvexia-cli: " + error);
            return ExitDatabase;
        }
    }
    RunRecord run;
    run.runId = newRunId();
    run.station = options.output.station;
    run.flashFile = options.flashFile;
    run.eepromFile = options.eepromFile;
    if (!options.flashFile.empty()) run.flashSha256 = records::Sha256OfFile(options.flashFile).value_or("");
    if (!options.eepromFile.empty()) run.eepromSha256 = records::Sha256OfFile(options.eepromFile).value_or("");
    // The ledger gets a bare pointer, null when no database was asked for. Sessions point to the
    // ledger in turn, so database, ledger and sessions must stay declared in this order: they are
    // destroyed in reverse, the sessions first.
    BoardLedger ledger(database.get(), run, options.serial);
    CliOutput::RunFacts facts{run.runId, run.flashSha256, run.eepromSha256, database != nullptr};
    for (const ResolvedPort& port : *ports)
        if (port.adapter && !port.adapter->serialNumber.empty())
            facts.adapterSerials[port.device] = port.adapter->serialNumber;
    output.SetRun(std::move(facts));

    // Must come before the ports are opened: opening may listen for a boot loader's pings, and the
    // loop below relies on interruptRequested() to tell an interruption from a port that failed.
    installInterruptHandler();
    std::vector<std::unique_ptr<PortSession>> sessions;
    std::vector<std::string> portNames;
    for (const ResolvedPort& port : *ports) {
        SessionSettings settings;
        settings.port = port.device;
        settings.baud = options.baud;
        settings.baudAuto = options.baudAuto;
        settings.flashFile = options.flashFile;
        settings.eepromFile = options.eepromFile;
        settings.lockItems = options.lockItems;
        settings.resetText = options.resetText;
        settings.boards = options.boards;
        settings.limits = options.limits;
        settings.requireVerify = options.requireVerify;
        settings.reset = options.reset;
        settings.ledger = &ledger;
        settings.adapter = port.adapter;
        settings.awaitByIdentity = port.byIdentity;
        settings.usbSource = options.usbSource;
        portNames.push_back(port.device);
        sessions.push_back(std::make_unique<PortSession>(std::move(settings), output, backend));
        // The files passed the check above but are read anew for each session, so this can still
        // fail if one has changed since.
        if (!sessions.back()->LoadImages()) return ExitBadFile;
    }
    // Opened once the files have been read, so that a run that ends at a bad file leaves no
    // empty log behind.
    std::string error;
    if (!output.LogOpen(error)) {
        std::fprintf(stderr, "corvexia-cli: %s\n", error.c_str());
        return ExitUsage;
    }
    output.SetPorts(portNames);

    // Every port is opened before any reset text goes out, so a port that cannot be had
    // stops the run before a single board has begun.
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        PortSession& session = *sessions[i];
        if (!session.Open()) {
            // Broken off while a port listened for the boot loader's speed: as a run broken
            // off before its start, with the ports opened so far.
            if (interruptRequested()) {
                // Drops the failed session and those not yet tried. Broken off at the third of
                // four ports (i = 2), the first two stay and the run goes on to its summary; at i
                // = 0 none stay and the loop below ends at once.
                sessions.resize(i);
                break;
            }
            output.Error(session.Port(), session.OpenProblem());
            // Keeps the failed session, which the return below still asks through the reference,
            // and drops the later ones, which were never opened.
            sessions.resize(i + 1);
            stopAll(sessions);
            // No speed heard a boot loader: no target came, as when none answers at a set speed.
            return session.NoPingsHeard() ? ExitBoardFailed : ExitPortUnavailable;
        }
    }
    // The time told in the summary starts here, so opening the ports and listening for their speed
    // do not count.
    const Clock::time_point start = Clock::now();
    for (auto& session : sessions) output.PortOpened(session->Port(), session->Baud(), options.baudAuto);
    for (auto& session : sessions) session->Begin();

    // A session whose port went away between boards waits for it here, on this thread.
    auto allEnded = [&] {
        bool all = true;
        // all stands last on purpose: put first, one unfinished session would cut the expression
        // short and the sessions after it would not get their Service() call in that round. A true
        // result from Service() keeps the loop going whatever Ended() says.
        for (auto& session : sessions) all = !session->Service() && session->Ended() && all;
        return all;
    };
    while (!allEnded()) std::this_thread::sleep_for(PollInterval);
    for (auto& session : sessions) session->WaitForEnd(EndWait);

    BoardCounts counts;
    for (auto& session : sessions) counts += session->Counts();
    bool failed = counts.failed > 0 || counts.interrupted > 0;
    const bool interrupted = interruptRequested();
    // A board whose line is missing from the log or from the JSON events is not reported as
    // done; nor is a run whose summary event was lost.
    failed = failed || output.OutputLost();
    // An interruption outranks a failure: a run with one failed board that is then broken off
    // gives ExitInterrupted.
    const int code = interrupted ? ExitInterrupted : failed ? ExitBoardFailed : ExitProgrammed;
    output.Summary(counts, Clock::now() - start, interrupted, code);
    // Asked again because Summary() itself writes and can lose its event. Only a success is turned
    // into a failure here; the other codes stay as the summary told them.
    return code == ExitProgrammed && output.OutputLost() ? ExitBoardFailed : code;
}

}  // namespace corvexia::cli
