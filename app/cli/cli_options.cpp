#include "app/cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "images/regular_file.h"
#include "protocol/commands.h"
#include "protocol/lock_bits.h"
#include "serial/serial_port.h"
#include "settings/program_settings.h"
#include "ui/speed_box.h"

namespace corvexia::cli {

namespace {

constexpr const char* Description =
    "Programs AVR ATmega boards that run the Corvexia serial boot loader. The target leads\n"
    "the conversation: after the reset text goes out, each board pings, tells what it is and\n"
    "asks for its Flash, EEPROM and lock bits; a memory not given here is refused to it.\n"
    "Several -P ports are served at once, each in its own thread; with -n the port stays open\n"
    "and the next board on it is awaited.";

constexpr const char* Footer =
    "Progress and results go to standard error; with --json one JSON object per event goes to\n"
    "standard output.\n\n"
    "Exit codes: 0 every board programmed, 1 a board failed, 2 usage error, 3 a HEX file\n"
    "cannot be read or is invalid, 4 a port cannot be opened, 130 interrupted.\n\n"
    "Example: corvexia-cli -P /dev/ttyUSB0 -f firmware.hex -e data.hex -n 0 --log boards.jsonl";

// Seconds of a time-out: a number, at least the given least one.
CLI::Validator seconds(double least, const char* what) {
    return CLI::Validator(
        [least, what](std::string& text) -> std::string {
            try {
                std::size_t used = 0;
                const double value = std::stod(text, &used);
                if (used == text.size() && value >= least && value <= 1e6) return {};
            } catch (const std::exception&) {
            }
            return std::string(what);
        },
        "SECONDS");
}

// An option's value that is there at all: a script's "$COUNT" with COUNT unset must not
// count as 0 or as no limit.
const CLI::Validator NotEmpty(
    [](std::string& text) -> std::string { return text.empty() ? std::string("an empty value") : std::string(); },
    "TEXT");

bool parseByte(const std::string& text, int& value) {
    std::int32_t parsed = 0;
    if (!ParseIniInteger(text, parsed) || parsed < 0 || parsed > 0xFF) return false;
    value = parsed;
    return true;
}

}  // namespace

std::optional<std::pair<int, int>> parseLockChoice(const std::string& text, std::string& error) {
    const auto comma = text.find(',');
    if (comma != std::string::npos) {
        const std::string application = text.substr(0, comma);
        const std::string bootLoader = text.substr(comma + 1);
        auto mode = [](const std::string& part) {
            return part.size() == 1 && part[0] >= '1' && part[0] <= '4' ? part[0] - '1' : -1;
        };
        if (mode(application) < 0 || mode(bootLoader) < 0) {
            error = "--lock " + text + ": the application and boot section modes are 1 to 4, as in \"1,2\"";
            return std::nullopt;
        }
        return std::pair{mode(application), mode(bootLoader)};
    }
    int byte = 0;
    if (!parseByte(text, byte)) {
        error = "--lock " + text + ": give APP,BOOT modes (1 to 4) or a lock byte such as 0xEF";
        return std::nullopt;
    }
    // Only the bytes the two protection modes make: the memory lock bits are never
    // programmed this way.
    for (int application = 0; application < 4; ++application)
        for (int bootLoader = 0; bootLoader < 4; ++bootLoader)
            if (ComputeLockBits(application, bootLoader)[0] == byte) return std::pair{application, bootLoader};
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    error = std::string("--lock ") + hex + ": not a lock byte the boot section modes make (bits 7, 6, 1 and 0 stay 1)";
    return std::nullopt;
}

ParseOutcome parseCommandLine(int argc, char** argv) {
    CLI::App app{Description, "corvexia-cli"};
    app.footer(Footer);
    app.set_version_flag("--version", std::string("corvexia-cli ") + CORVEXIA_VERSION);
    // The parser's own errors read as the tool's other usage errors do.
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return std::string("corvexia-cli: ") + error.what() + "\nRun with --help for more information.\n";
    });

    CliOptions options;
    std::string settingsFile, lockText;
    double waitSeconds = 30, transferSeconds = 2;
    bool quiet = false, verbose = false;

    auto* port =
        app.add_option("-P,--port", options.ports, "serial port of a board (repeat for several boards served at once)")
            ->check(NotEmpty);
    port->type_size(1)->allow_extra_args(false);
    auto* baud = app.add_option("-b,--baud", options.baud, "line speed in bit/s (default 115200)")
                     ->check(NotEmpty)
                     ->check(CLI::IsMember(std::vector<std::int32_t>(BaudRateTable.begin(), BaudRateTable.end())));
    app.add_flag("--list-ports", options.listPorts, "list the system's serial ports and exit");
    auto* flash = app.add_option("-f,--flash", options.flashFile, "Intel HEX file for the Flash");
    auto* eeprom = app.add_option("-e,--eeprom", options.eepromFile, "Intel HEX file for the EEPROM");
    app.add_option("-l,--lock", lockText,
                   "lock bits: APP,BOOT protection modes 1 to 4 of the application and boot section\n"
                   "(as in the lock bits dialog: 1 no lock, 2 SPM prohibited, 3 LPM and SPM\n"
                   "prohibited, 4 LPM prohibited), or the lock byte they make, as 0xEF")
        ->check(NotEmpty);
    auto* reset = app.add_option("-r,--reset", options.resetText,
                                 "text sent when the port opens to reset the target (default RESET;\n"
                                 "\"\" sends none)");
    app.add_option("--settings", settingsFile,
                   "take port, speed, files and reset text from the window's settings file;\n"
                   "the options given here take precedence")
        ->check(NotEmpty)
        ->check(CLI::Validator(
            [](std::string& path) -> std::string {
                // Read without waiting on it: a FIFO or a device would hold the run or give
                // nothing.
                std::string reason;
                return OpenRegularFile(path, reason) ? std::string() : reason;
            },
            "FILE"));
    app.add_option("-n,--boards", options.boards,
                   "boards to serve on each port, one after another (default 1; 0: until\n"
                   "interrupted)")
        ->check(NotEmpty);
    auto* wait = app.add_option("--timeout", waitSeconds,
                                "seconds to wait for a target to begin (default 30, or no limit with\n"
                                "-n 0; 0: no limit)")
                     ->check(NotEmpty)
                     ->check(seconds(0, "the time-out is a number of seconds, 0 for no limit"));
    app.add_option("--transfer-timeout", transferSeconds,
                   "seconds the target may be silent once its conversation has begun (default 2)")
        ->check(NotEmpty)
        ->check(seconds(0.001, "the time-out is a number of seconds above 0"));
    app.add_flag("--json", options.output.json, "JSON Lines events on standard output");
    app.add_option("--log", options.output.logFileName, "append one JSON line per board to this file")->check(NotEmpty);
    auto* quietFlag = app.add_flag("-q,--quiet", quiet, "only errors, results and the summary");
    app.add_flag("-v,--verbose", verbose, "also every line of the window's message list")->excludes(quietFlag);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return {std::nullopt, code == 0 ? ExitProgrammed : ExitUsage};
    }
    auto usage = [](const std::string& text) {
        std::fprintf(stderr, "corvexia-cli: %s\nRun with --help for more information.\n", text.c_str());
        return ParseOutcome{std::nullopt, ExitUsage};
    };

    if (!settingsFile.empty()) {
        ProgramSettings defaults;
        defaults.baudRateItemIndex = DefaultBaudRateIndex;
        defaults.resetText = DefaultResetString;
        const ProgramSettings saved = ReadProgramSettings(IniFile(settingsFile), defaults);
        if (port->count() == 0 && !saved.port.empty()) options.ports = {saved.port};
        // As the window: an index the speed box does not have is 115200 bit/s.
        if (baud->count() == 0) options.baud = BaudRateForIndex(saved.baudRateItemIndex);
        if (flash->count() == 0) options.flashFile = saved.flashFile;
        if (eeprom->count() == 0) options.eepromFile = saved.eepromFile;
        if (reset->count() == 0) options.resetText = saved.resetText;
    }
    if (!lockText.empty()) {
        std::string error;
        options.lockItems = parseLockChoice(lockText, error);
        if (!options.lockItems) return usage(error);
    }
    if (options.listPorts) return {options, 0};

    if (options.ports.empty()) return usage("no port: give -P PORT (or a settings file that names one)");
    // By the port a name stands for: a link (/dev/serial/by-id/...) and the device itself
    // are one port, as com3 and COM3 are, and the second open would find it taken by the
    // first.
    std::vector<std::string> devices;
    for (const std::string& name : options.ports) devices.push_back(PortIdentity(name));
    for (std::size_t i = 0; i < devices.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (devices[i] == devices[j])
                return usage(options.ports[i] == options.ports[j]
                                 ? "a port is given more than once"
                                 : options.ports[j] + " and " + options.ports[i] + " are the same port");
    if (options.flashFile.empty() && options.eepromFile.empty() && !options.lockItems)
        return usage("nothing to program: give --flash, --eeprom or --lock");

    if (wait->count() == 0 && options.boards == 0) waitSeconds = 0;
    options.limits.beforeConversation =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(waitSeconds));
    options.limits.inConversation =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(transferSeconds));
    options.output.verbosity = quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal;
    return {options, 0};
}

}  // namespace corvexia::cli
