#include "app/cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "images/regular_file.h"
#include "protocol/commands.h"
#include "protocol/lock_bits.h"
#include "serial/reset_lines.h"
#include "serial/serial_port.h"
#include "serial/usb_ports.h"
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
    "cannot be read or is invalid, 4 a port cannot be opened, 5 the board database cannot be\n"
    "had, 130 interrupted.\n\n"
    "Ports: a device (/dev/ttyUSB0, COM5), or an adapter by its USB identity: usb:VID:PID,\n"
    "usb:VID:PID:SERIAL or usb-serial:SERIAL; a * takes every matching adapter, each a port.\n\n"
    "corvexia-cli report --db FILE|postgresql://... [--since TIME] [--csv] sums the boards\n"
    "of a board database, or writes them as CSV.\n\n"
    "Example: corvexia-cli -P 'usb:0403:6001:*' -f fw.hex -n 0 --db line.sqlite \\\n"
    "           --serial-number 1000 --serial-at eeprom:0x10 --serial-format u32le --reset dtr";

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
        "");
}

// An option's value that is there at all: a script's "$COUNT" with COUNT unset must not
// count as 0 or as no limit.
const CLI::Validator NotEmpty(
    [](std::string& text) -> std::string { return text.empty() ? std::string("an empty value") : std::string(); },
    // Nothing for the help's value column: the option's own type is named there already.
    "");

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

std::optional<std::int64_t> parseSince(const std::string& text, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    if (!text.empty() && (text.back() == 'h' || text.back() == 'd')) {
        const auto amount = ParseSerialNumber(text.substr(0, text.size() - 1));
        if (!amount || text.rfind("0x", 0) == 0 || *amount > 100000) return std::nullopt;
        const hours back = hours(static_cast<long>(*amount) * (text.back() == 'd' ? 24 : 1));
        return millisecondsOf(now - back);
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char rest[4] = "";
    const int fields =
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%3s", &year, &month, &day, &hour, &minute, &second, rest);
    const bool shapeOk = fields == 3 || fields == 5 || fields == 6 || (fields == 7 && std::string(rest) == "Z");
    if (!shapeOk || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) return std::nullopt;
    const sys_seconds at = sys_days(date) + hours(hour) + minutes(minute) + std::chrono::seconds(second);
    return duration_cast<milliseconds>(at.time_since_epoch()).count();
}

namespace {

// corvexia-cli report --db ... [--since ...] [--csv]
ParseOutcome parseReport(int argc, char** argv) {
    CLI::App app{
        "Sums the boards of a board database (boards, programmed, failed by kind, per station),\n"
        "or writes every board as CSV.",
        "corvexia-cli report"};
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return std::string("corvexia-cli report: ") + error.what() + "\nRun with --help for more information.\n";
    });
    CliOptions options;
    options.report = true;
    std::string since;
    app.add_option("--db", options.database, "the board database: an SQLite file or postgresql://...")
        ->required()
        ->check(NotEmpty);
    app.add_option("--since", since, "boards begun since: 2026-05-04, 2026-05-04T10:30 (UTC), 36h or 7d")
        ->check(NotEmpty);
    app.add_flag("--csv", options.csv, "every board as a CSV line, with a header");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return {std::nullopt, code == 0 ? ExitProgrammed : ExitUsage};
    }
    if (!since.empty()) {
        options.reportSinceMs = parseSince(since, std::chrono::system_clock::now());
        if (!options.reportSinceMs) {
            std::fprintf(stderr,
                         "corvexia-cli report: --since %s: give a date (2026-05-04), a time (2026-05-04T10:30, "
                         "UTC) or a time back from now (36h, 7d)\n",
                         since.c_str());
            return {std::nullopt, ExitUsage};
        }
    }
    return {options, 0};
}

}  // namespace

// The parser's option set, built once: CLI11 compares each new option's names with every
// one before it, which costs far more than a parse.
struct CommandLineParser::Impl {
    // What the options write, with their defaults.
    struct Values {
        CliOptions options;
        std::string settingsFile, lockText, baudText;
        double waitSeconds = 30, transferSeconds = 2;
        bool quiet = false, verbose = false;
        std::string resetMode = "text";
        double resetMs = 100;
        std::string serialStart, serialAt, serialFormat = "u32le";
        bool reuseFailed = false;
    };

    Impl();
    ParseOutcome parse(int argc, char** argv);

    CLI::App app{Description, "corvexia-cli"};
    Values values;
    CLI::Option* port = nullptr;
    CLI::Option* baud = nullptr;
    CLI::Option* flash = nullptr;
    CLI::Option* eeprom = nullptr;
    CLI::Option* reset = nullptr;
    CLI::Option* wait = nullptr;
};

CommandLineParser::Impl::Impl() {
    Values& v = values;
    CliOptions& options = v.options;
    app.footer(Footer);
    app.set_version_flag("--version", std::string("corvexia-cli ") + CORVEXIA_VERSION);
    // The parser's own errors read as the tool's other usage errors do.
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return std::string("corvexia-cli: ") + error.what() + "\nRun with --help for more information.\n";
    });

    port =
        app.add_option("-P,--port", options.ports, "serial port of a board (repeat for several boards served at once)")
            ->check(NotEmpty);
    port->type_size(1)->allow_extra_args(false);
    baud = app.add_option("-b,--baud", v.baudText,
                          "line speed in bit/s, any the adapter takes (default 115200), or auto:\n"
                          "the speed the boot loader's pings are heard at")
               ->check(NotEmpty)
               ->check(CLI::Validator(
                   [](std::string& text) -> std::string {
                       std::int32_t speed = 0;
                       if (text == "auto" || (ParseIniInteger(text, speed) && speed > 0)) return {};
                       return "give a speed in bit/s, such as 115200 or 1000000, or auto";
                   },
                   ""))
               ->type_name("SPEED|auto");
    app.add_flag("--list-ports", options.listPorts, "list the system's serial ports and exit");
    flash = app.add_option("-f,--flash", options.flashFile, "Intel HEX file for the Flash");
    eeprom = app.add_option("-e,--eeprom", options.eepromFile, "Intel HEX file for the EEPROM");
    app.add_option("-l,--lock", v.lockText,
                   "lock bits: APP,BOOT protection modes 1 to 4 of the application and boot section\n"
                   "(as in the lock bits dialog: 1 no lock, 2 SPM prohibited, 3 LPM and SPM\n"
                   "prohibited, 4 LPM prohibited), or the lock byte they make, as 0xEF")
        ->check(NotEmpty);
    reset = app.add_option("-r,--reset-text", options.resetText,
                           "text sent when the port opens to reset the target (default RESET;\n"
                           "\"\" sends none)");
    app.add_option("--reset", v.resetMode,
                   "how the board is reset when its port opens: text (the reset text, which\n"
                   "reaches a running application that listens for it; the default), dtr, rts\n"
                   "or dtr+rts (a pulse of the board's own line, as auto-reset boards have), none")
        ->check(NotEmpty);
    app.add_option("--reset-ms", v.resetMs, "length of the DTR/RTS pulse in milliseconds, 1 to 10000 (default 100)")
        ->check(NotEmpty)
        ->check(CLI::Range(1.0, 10000.0).description(""))
        ->type_name("MS");
    app.add_flag("--dry-run", options.dryRun,
                 "read every file and resolve every port, open nothing, say what would be done");
    app.add_option("--db", options.database,
                   "record every board in this database: an SQLite file (made when missing) or\n"
                   "postgresql://... for stations that share one")
        ->check(NotEmpty);
    app.add_option("--station", options.output.station, "this station's name in the records (default the host name)")
        ->check(NotEmpty);
    app.add_option("--serial-number", v.serialStart,
                   "give each board the next serial number from START (decimal or 0x hex) on;\n"
                   "needs --db, which keeps the numbers given")
        ->check(NotEmpty);
    app.add_option("--serial-at", v.serialAt, "where the number goes: flash:ADDR or eeprom:ADDR")->check(NotEmpty);
    app.add_option("--serial-format", v.serialFormat,
                   "the number's form: u16le, u32le (default), u32be, ascii:N (N decimal\n"
                   "digits) or hex:N (N upper-case hex digits)")
        ->check(NotEmpty);
    app.add_flag("--reuse-failed", v.reuseFailed, "give the numbers of failed boards again, lowest first");
    app.add_option("--settings", v.settingsFile,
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
            ""))
        ->type_name("FILE");
    app.add_option("-n,--boards", options.boards,
                   "boards to serve on each port, one after another (default 1; 0: until\n"
                   "interrupted)")
        ->check(NotEmpty);
    wait = app.add_option("--timeout", v.waitSeconds,
                          "seconds to wait for a target to begin (default 30, or no limit with\n"
                          "-n 0; 0: no limit)")
               ->check(NotEmpty)
               ->check(seconds(0, "the time-out is a number of seconds, 0 for no limit"))
               ->type_name("SECONDS");
    app.add_option("--transfer-timeout", v.transferSeconds,
                   "seconds the target may be silent once its conversation has begun (default 2)")
        ->check(NotEmpty)
        ->check(seconds(0.001, "the time-out is a number of seconds above 0"))
        ->type_name("SECONDS");
    app.add_flag("--require-verify", options.requireVerify,
                 "fail a board whose boot loader cannot verify what it was sent (a loader\n"
                 "without the verification)");
    app.add_flag("--json", options.output.json, "JSON Lines events on standard output");
    app.add_option("--log", options.output.logFileName, "append one JSON line per board to this file")->check(NotEmpty);
    auto* quietFlag = app.add_flag("-q,--quiet", v.quiet, "only errors, results and the summary");
    app.add_flag("-v,--verbose", v.verbose, "also every line of the window's message list")->excludes(quietFlag);
}

ParseOutcome CommandLineParser::Impl::parse(int argc, char** argv) {
    // Each parse starts from the defaults: options not given keep nothing of the last one.
    values = Values{};
    Values& v = values;
    CliOptions& options = v.options;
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

    if (!v.settingsFile.empty()) {
        ProgramSettings defaults;
        defaults.baudRateItemIndex = DefaultBaudRateIndex;
        defaults.resetText = DefaultResetString;
        const ProgramSettings saved = ReadProgramSettings(IniFile(v.settingsFile), defaults);
        if (port->count() == 0 && !saved.port.empty()) options.ports = {saved.port};
        // As the window: an index the speed box does not have is 115200 bit/s.
        if (baud->count() == 0) options.baud = BaudRateForIndex(saved.baudRateItemIndex);
        if (flash->count() == 0) options.flashFile = saved.flashFile;
        if (eeprom->count() == 0) options.eepromFile = saved.eepromFile;
        if (reset->count() == 0) options.resetText = saved.resetText;
    }
    if (v.baudText == "auto")
        options.baudAuto = true;
    else if (!v.baudText.empty())
        ParseIniInteger(v.baudText, options.baud);
    if (!v.lockText.empty()) {
        std::string error;
        options.lockItems = parseLockChoice(v.lockText, error);
        if (!options.lockItems) return usage(error);
    }
    if (v.resetMode == "text") {
        options.reset.kind = ResetChoice::Kind::Text;
    } else if (v.resetMode == "none") {
        options.reset.kind = ResetChoice::Kind::None;
    } else if (const auto lines = ParseModemLines(v.resetMode)) {
        options.reset.kind = ResetChoice::Kind::Lines;
        options.reset.lines = *lines;
    } else {
        return usage("--reset " + v.resetMode +
                     ": give text, dtr, rts, dtr+rts or none (the reset text itself is --reset-text)");
    }
    options.reset.pulse = std::chrono::milliseconds(static_cast<long>(v.resetMs + 0.5));
    if (!v.serialStart.empty() || !v.serialAt.empty()) {
        if (v.serialStart.empty() || v.serialAt.empty())
            return usage("a serial number needs both --serial-number START and --serial-at flash:ADDR|eeprom:ADDR");
        if (options.database.empty())
            return usage("--serial-number needs --db: the database keeps the numbers given, so none is given twice");
        std::string error;
        SerialPlan plan;
        const auto first = ParseSerialNumber(v.serialStart);
        if (!first) return usage("--serial-number " + v.serialStart + ": a whole number, decimal or hex with 0x");
        const auto place = ParseSerialPlace(v.serialAt, error);
        if (!place) return usage(error);
        const auto format = ParseSerialFormat(v.serialFormat, error);
        if (!format) return usage(error);
        if (*first > format->Last())
            return usage("--serial-number " + v.serialStart + " does not fit --serial-format " + v.serialFormat +
                         ", whose last number is " + std::to_string(format->Last()));
        if (place->memory == ConversationMemory::Flash && options.flashFile.empty())
            return usage("--serial-at " + v.serialAt + " needs --flash: the number goes into the Flash image");
        if (place->memory == ConversationMemory::Eeprom && options.eepromFile.empty())
            return usage("--serial-at " + v.serialAt + " needs --eeprom: the number goes into the EEPROM image");
        plan.first = *first;
        plan.place = *place;
        plan.format = *format;
        plan.reuseFailed = v.reuseFailed;
        options.serial = plan;
    } else if (v.reuseFailed) {
        return usage("--reuse-failed goes with --serial-number");
    }
    if (options.listPorts) return {options, 0};

    if (options.ports.empty()) return usage("no port: give -P PORT (or a settings file that names one)");
    // By the port a name stands for: a link (/dev/serial/by-id/...) and the device itself
    // are one port, as com3 and COM3 are, and the second open would find it taken by the
    // first. Ports by their USB identity are told apart once they are resolved.
    std::vector<std::string> devices;
    for (const std::string& name : options.ports) {
        std::string error;
        const auto pattern = ParsePortPattern(name, error);
        if (!pattern) return usage(error);
        devices.push_back(pattern->byUsb() ? name : PortIdentity(name));
    }
    for (std::size_t i = 0; i < devices.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (devices[i] == devices[j])
                return usage(options.ports[i] == options.ports[j]
                                 ? "a port is given more than once"
                                 : options.ports[j] + " and " + options.ports[i] + " are the same port");
    if (options.flashFile.empty() && options.eepromFile.empty() && !options.lockItems)
        return usage("nothing to program: give --flash, --eeprom or --lock");

    if (wait->count() == 0 && options.boards == 0) v.waitSeconds = 0;
    options.limits.beforeConversation =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(v.waitSeconds));
    options.limits.inConversation =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(v.transferSeconds));
    options.output.verbosity = v.quiet ? Verbosity::Quiet : v.verbose ? Verbosity::Verbose : Verbosity::Normal;
    return {options, 0};
}

CommandLineParser::CommandLineParser() : impl_(std::make_unique<Impl>()) {}

CommandLineParser::~CommandLineParser() = default;

ParseOutcome CommandLineParser::Parse(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "report") return parseReport(argc - 1, argv + 1);
    return impl_->parse(argc, argv);
}

ParseOutcome parseCommandLine(int argc, char** argv) {
    return CommandLineParser().Parse(argc, argv);
}

}  // namespace corvexia::cli
