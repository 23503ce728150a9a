#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <tuple>

#include "app/cli/cli_options.h"
#include "support/temp_dir.h"

namespace corvexia::cli {
namespace {

struct LockCase {
    const char* text;
    std::optional<std::pair<int, int>> items;
};

// The lock byte of each mode pair, typed in from the part's lock bit table: BLB02 BLB01
// (bits 3, 2) for the application section, BLB12 BLB11 (bits 5, 4) for the boot section,
// a 1 unprogrammed; bits 7, 6, 1 and 0 stay 1.
const LockCase lockCases[] = {
    {"1,1", std::pair{0, 0}},  {"2,1", std::pair{1, 0}},  {"4,3", std::pair{3, 2}},  {"3,2", std::pair{2, 1}},
    {"0xFF", std::pair{0, 0}}, {"0xFB", std::pair{1, 0}}, {"0xC3", std::pair{2, 2}}, {"0xEF", std::pair{0, 1}},
    {"$D7", std::pair{3, 3}},  {"255", std::pair{0, 0}},  {"0xFE", std::nullopt},    {"0x3F", std::nullopt},
    {"0,1", std::nullopt},     {"5,1", std::nullopt},     {"1,", std::nullopt},      {"0x100", std::nullopt},
    {"mode2", std::nullopt},   {"", std::nullopt},
};

TEST(LockChoice, ModesAndBytesAsTheLockBitsDialogMakesThem) {
    for (const LockCase& c : lockCases) {
        std::string error;
        EXPECT_EQ(parseLockChoice(c.text, error), c.items) << c.text;
        EXPECT_EQ(error.empty(), c.items.has_value()) << c.text << ": " << error;
    }
}

ParseOutcome parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "corvexia-cli");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// A parser kept between parses, as the fuzzer keeps one: a parse after others, a failed one
// among them, gives what a parser of its own gives; nothing of the last command line stays.
TEST(CommandLine, AParserKeptBetweenParsesStartsEachFromTheDefaults) {
    std::vector<std::vector<std::string>> lines = {
        {"-P",
         "/dev/ttyS0",
         "-P",
         "/dev/ttyS1",
         "-b",
         "auto",
         "-f",
         "a.hex",
         "-e",
         "d.hex",
         "-l",
         "2,1",
         "--reset",
         "dtr",
         "--reset-ms",
         "50",
         "--db",
         "x.sqlite",
         "--serial-number",
         "5",
         "--serial-at",
         "eeprom:0",
         "--timeout",
         "9",
         "--transfer-timeout",
         "3",
         "--json",
         "-q",
         "--log",
         "l.json",
         "--require-verify",
         "--dry-run",
         "-n",
         "4",
         "--station",
         "s"},
        {"-P", "/dev/ttyS0", "-f", "a.hex", "-q", "-v"},  // a usage error
        {"-P", "/dev/ttyS2", "-f", "b.hex"},
    };
    CommandLineParser kept;
    std::optional<CliOptions> last;
    for (auto& line : lines) {
        line.insert(line.begin(), "corvexia-cli");
        std::vector<char*> argv;
        for (auto& argument : line) argv.push_back(argument.data());
        ::testing::internal::CaptureStderr();
        last = kept.Parse(static_cast<int>(argv.size()), argv.data()).options;
        ::testing::internal::GetCapturedStderr();
    }
    ASSERT_TRUE(last);
    const std::optional<CliOptions> fresh = parse({"-P", "/dev/ttyS2", "-f", "b.hex"}).options;
    ASSERT_TRUE(fresh);
    EXPECT_EQ(last->ports, fresh->ports);
    EXPECT_EQ(last->baud, fresh->baud);
    EXPECT_FALSE(last->baudAuto);
    EXPECT_EQ(last->flashFile, "b.hex");
    EXPECT_EQ(last->eepromFile, "");
    EXPECT_FALSE(last->lockItems);
    EXPECT_EQ(last->reset.kind, fresh->reset.kind);
    EXPECT_EQ(last->reset.pulse, fresh->reset.pulse);
    EXPECT_EQ(last->resetText, fresh->resetText);
    EXPECT_EQ(last->database, "");
    EXPECT_FALSE(last->serial);
    EXPECT_EQ(last->limits.beforeConversation, fresh->limits.beforeConversation);
    EXPECT_EQ(last->limits.inConversation, fresh->limits.inConversation);
    EXPECT_EQ(last->boards, fresh->boards);
    EXPECT_FALSE(last->requireVerify);
    EXPECT_FALSE(last->dryRun);
    EXPECT_FALSE(last->output.json);
    EXPECT_EQ(last->output.verbosity, fresh->output.verbosity);
    EXPECT_EQ(last->output.logFileName, "");
    EXPECT_EQ(last->output.station, fresh->output.station);
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"-f", "a.hex"},       // no port
        {"-P", "/dev/ttyS0"},  // nothing to program
        {"-P", "/dev/ttyS0", "-f", "a.hex", "-b", "0"},
        {"-P", "/dev/ttyS0", "-f", "a.hex", "-b", "fast"},
        {"-P", "/dev/ttyS0", "-l", "0xFE"},
        {"-P", "/dev/ttyS0", "-P", "/dev/ttyS0", "-f", "a.hex"},
        {"-P", "/dev/ttyS0", "-f", "a.hex", "-q", "-v"},
        {"-P", "/dev/ttyS0", "-f", "a.hex", "--timeout", "-1"},
        {"-P", "/dev/ttyS0", "-f", "a.hex", "--settings", "/nonexistent/corvexia.INI"},
        {"-P", "/dev/ttyS0", "-f", "a.hex", "--no-such-option"},
    };
    for (const auto& arguments : cases) {
        ::testing::internal::CaptureStderr();
        const ParseOutcome outcome = parse(arguments);
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(outcome.options) << ::testing::PrintToString(arguments);
        EXPECT_EQ(outcome.exitCode, ExitUsage) << ::testing::PrintToString(arguments);
        // Whether the parser or the tool found the mistake, the message names the tool and
        // the way to its help.
        EXPECT_EQ(told.rfind("corvexia-cli: ", 0), 0u) << told;
        EXPECT_NE(told.find("\nRun with --help for more information.\n"), std::string::npos) << told;
    }
}

// An empty value is a mistake, not a 0 or "no limit": a script's -n "$COUNT" with COUNT
// unset must not serve boards for ever. The message names the option.
TEST(CommandLine, AnEmptyValueIsAUsageErrorNamingItsOption) {
    const std::pair<const char*, const char*> cases[] = {
        {"-n", "--boards"},         {"-b", "--baud"},
        {"-P", "--port"},           {"-l", "--lock"},
        {"--timeout", "--timeout"}, {"--transfer-timeout", "--transfer-timeout"},
        {"--log", "--log"},         {"--settings", "--settings"},
    };
    for (const auto& [option, name] : cases) {
        ::testing::internal::CaptureStderr();
        const ParseOutcome outcome = parse({"-P", "/dev/ttyS0", "-f", "a.hex", option, ""});
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(outcome.options) << option;
        EXPECT_EQ(outcome.exitCode, ExitUsage) << option;
        EXPECT_NE(told.find(std::string(name) + ": an empty value"), std::string::npos) << told;
    }
    // Where the empty text means something, it is taken: no reset text, no EEPROM file.
    const ParseOutcome kept = parse({"-P", "/dev/ttyS0", "-f", "a.hex", "-r", "", "-e", ""});
    ASSERT_TRUE(kept.options);
    EXPECT_EQ(kept.options->resetText, "");
    EXPECT_EQ(kept.options->eepromFile, "");
}

// The settings are read from a regular file, without waiting on it: a device or a FIFO is
// a mistake, not an empty file.
TEST(CommandLine, SettingsThatAreNoRegularFileAreAUsageError) {
    testing::TempDir dir;
    const std::string fifo = (dir / "settings.INI").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& settings : {std::string("/dev/zero"), fifo, (dir / "none.INI").string()}) {
        ::testing::internal::CaptureStderr();
        const ParseOutcome outcome = parse({"-P", "/dev/ttyS0", "-f", "a.hex", "--settings", settings});
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(outcome.options) << settings;
        EXPECT_EQ(outcome.exitCode, ExitUsage) << settings;
        EXPECT_NE(told.find("--settings: "), std::string::npos) << told;
    }
}

// A link and the device it leads to are one port, however it is spelt.
TEST(CommandLine, OnePortUnderTwoNamesIsAUsageError) {
    testing::TempDir dir;
    const std::string device = dir.write("ttyUSB0", "");
    const std::filesystem::path link = dir / "by-id-adapter";
    std::filesystem::create_symlink(device, link);
    const std::string dotted = (dir / "." / "ttyUSB0").string();
    for (const std::string& other : {link.string(), dotted}) {
        ::testing::internal::CaptureStderr();
        const ParseOutcome outcome = parse({"-P", device, "-P", other, "-f", "a.hex"});
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(outcome.options) << other;
        EXPECT_EQ(outcome.exitCode, ExitUsage) << other;
        EXPECT_NE(told.find(device + " and " + other + " are the same port"), std::string::npos) << told;
    }
}

TEST(CommandLine, DefaultsAndRepeatedPorts) {
    const ParseOutcome outcome = parse({"-P", "/dev/ttyUSB0", "--port", "/dev/ttyUSB1", "-f", "a.hex"});
    ASSERT_TRUE(outcome.options);
    const CliOptions& options = *outcome.options;
    EXPECT_EQ(options.ports, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(options.baud, 115200);
    EXPECT_EQ(options.resetText, "RESET");
    EXPECT_EQ(options.boards, 1u);
    EXPECT_EQ(options.limits.beforeConversation, std::chrono::seconds(30));
    EXPECT_EQ(options.limits.inConversation, std::chrono::seconds(2));
    EXPECT_FALSE(options.lockItems);
}

TEST(CommandLine, BoardLoopWaitsForEverUnlessATimeoutIsGiven) {
    auto loop = parse({"-P", "p", "-f", "a.hex", "-n", "0"});
    ASSERT_TRUE(loop.options);
    EXPECT_EQ(loop.options->limits.beforeConversation, Clock::duration::zero());
    auto bounded = parse({"-P", "p", "-f", "a.hex", "-n", "0", "--timeout", "5", "--transfer-timeout", "0.5"});
    ASSERT_TRUE(bounded.options);
    EXPECT_EQ(bounded.options->limits.beforeConversation, std::chrono::seconds(5));
    EXPECT_EQ(bounded.options->limits.inConversation, std::chrono::milliseconds(500));
}

// Any speed the adapter takes is given as a number; auto leaves it to the boot loader's pings.
TEST(CommandLine, TheSpeedIsAnyNumberOrAuto) {
    for (const auto& [text, speed, automatic] :
         {std::tuple{"250000", 250000, false}, std::tuple{"12345", 12345, false}, std::tuple{"auto", 115200, true}}) {
        const ParseOutcome outcome = parse({"-P", "/dev/ttyS0", "-f", "a.hex", "-b", text});
        ASSERT_TRUE(outcome.options) << text;
        EXPECT_EQ(outcome.options->baud, speed) << text;
        EXPECT_EQ(outcome.options->baudAuto, automatic) << text;
    }
}

// The window's own settings file: its port, speed index, files and reset text, with the
// command line's options over them.
TEST(CommandLine, SettingsFileOfTheWindowWithOptionsOverIt) {
    testing::TempDir dir;
    const std::string ini = dir.write("corvexia.INI",
                                      "[Form]\nTop=10\n[Comm]\nPort=/dev/ttyUSB3\nBaudRate ItemIndex=2\n"
                                      "[File]\nFlash Dir=/work/fw.hex\nEEprom Dir=/work/ee.hex\n"
                                      "[Protocol]\nReset=BOOT\n");
    auto fromFile = parse({"--settings", ini});
    ASSERT_TRUE(fromFile.options);
    EXPECT_EQ(fromFile.options->ports, (std::vector<std::string>{"/dev/ttyUSB3"}));
    EXPECT_EQ(fromFile.options->baud, 38400);
    EXPECT_EQ(fromFile.options->flashFile, "/work/fw.hex");
    EXPECT_EQ(fromFile.options->eepromFile, "/work/ee.hex");
    EXPECT_EQ(fromFile.options->resetText, "BOOT");

    auto over = parse({"--settings", ini, "-P", "/dev/ttyACM0", "-b", "9600", "-e", "", "-r", ""});
    ASSERT_TRUE(over.options);
    EXPECT_EQ(over.options->ports, (std::vector<std::string>{"/dev/ttyACM0"}));
    EXPECT_EQ(over.options->baud, 9600);
    EXPECT_EQ(over.options->flashFile, "/work/fw.hex");
    EXPECT_EQ(over.options->eepromFile, "") << "an empty option leaves the memory out";
    EXPECT_EQ(over.options->resetText, "") << "an empty reset text sends none";

    // The fast speeds after the design's five.
    const std::string fast = dir.write("fast.INI", "[Comm]\nPort=p\nBaudRate ItemIndex=8\n[File]\nFlash Dir=f\n");
    EXPECT_EQ(parse({"--settings", fast}).options->baud, 1000000);

    const std::string badIndex = dir.write("bad.INI", "[Comm]\nPort=p\nBaudRate ItemIndex=10\n[File]\nFlash Dir=f\n");
    auto fallback = parse({"--settings", badIndex});
    ASSERT_TRUE(fallback.options);
    EXPECT_EQ(fallback.options->baud, 115200) << "as the window: an index the speed box lacks is 115200";
}

TEST(CliOptions, TheResetAndTheSerialNumbersAsGiven) {
    ::testing::internal::CaptureStderr();
    const auto lines = parse({"-P", "/dev/ttyS0", "-f", "a.hex", "--reset", "dtr+rts", "--reset-ms", "50"});
    ASSERT_TRUE(lines.options);
    EXPECT_EQ(lines.options->reset.kind, ResetChoice::Kind::Lines);
    EXPECT_EQ(lines.options->reset.lines, ModemLines::DtrAndRts);
    EXPECT_EQ(lines.options->reset.pulse, std::chrono::milliseconds(50));
    const auto text = parse({"-P", "/dev/ttyS0", "-f", "a.hex", "--reset-text", "GO"});
    ASSERT_TRUE(text.options);
    EXPECT_EQ(text.options->reset.kind, ResetChoice::Kind::Text);
    EXPECT_EQ(text.options->resetText, "GO");

    const auto serial = parse({"-P", "/dev/ttyS0", "-e", "d.hex", "--db", "x.sqlite", "--serial-number", "0x100",
                               "--serial-at", "eeprom:16", "--serial-format", "hex:6", "--reuse-failed"});
    ASSERT_TRUE(serial.options);
    ASSERT_TRUE(serial.options->serial);
    EXPECT_EQ(serial.options->serial->first, 256u);
    EXPECT_EQ(serial.options->serial->place.address, 16u);
    EXPECT_EQ(serial.options->serial->format.width, 6u);
    EXPECT_TRUE(serial.options->serial->reuseFailed);

    const std::vector<std::vector<std::string>> refused{
        {"--reset", "RESET"},
        {"--reset", "dtr", "--reset-ms", "0"},
        {"-e", "d.hex", "--serial-number", "1", "--serial-at", "eeprom:0"},                // no --db
        {"-e", "d.hex", "--db", "x", "--serial-number", "1"},                              // no place
        {"-f", "a.hex", "--db", "x", "--serial-number", "1", "--serial-at", "eeprom:0"},   // no EEPROM image
        {"-e", "d.hex", "--db", "x", "--serial-number", "-1", "--serial-at", "eeprom:0"},  // not a number
        {"-e", "d.hex", "--db", "x", "--serial-number", "1", "--serial-at", "ram:0"},      // no such place
        {"-f", "a.hex", "--reuse-failed"},                                                 // without numbers
        {"-f", "a.hex", "--db", ""},                                                       // empty
        {"-f", "a.hex", "-P", "usb:0403"},                                                 // malformed pattern
    };
    for (std::vector<std::string> arguments : refused) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        arguments.insert(arguments.begin(), {"-P", "/dev/ttyS0"});
        const auto outcome = parse(arguments);
        EXPECT_FALSE(outcome.options);
        EXPECT_EQ(outcome.exitCode, ExitUsage);
    }
    ::testing::internal::GetCapturedStderr();
}

TEST(CliOptions, ReportSinceTakesDatesTimesAndTimesBack) {
    const auto now = std::chrono::sys_days(std::chrono::year(2026) / 5 / 4) + std::chrono::hours(12);
    const std::int64_t noon = 1777896000000;  // 2026-05-04T12:00:00Z
    EXPECT_EQ(parseSince("2026-05-04", now), noon - 12 * 3600000);
    EXPECT_EQ(parseSince("2026-05-04T10:30", now), noon - 90 * 60000);
    EXPECT_EQ(parseSince("2026-05-04T10:30:15Z", now), noon - 90 * 60000 + 15000);
    EXPECT_EQ(parseSince("36h", now), noon - 36 * 3600000);
    EXPECT_EQ(parseSince("7d", now), noon - 7 * 86400000);
    for (const char* bad : {"", "yesterday", "2026-13-01", "2026-02-30", "2026-05-04T25:00", "h", "0x5h", "5w"})
        EXPECT_FALSE(parseSince(bad, now)) << bad;

    const auto report = parse({"report", "--db", "line.sqlite", "--csv", "--since", "7d"});
    ASSERT_TRUE(report.options);
    EXPECT_TRUE(report.options->report);
    EXPECT_TRUE(report.options->csv);
    EXPECT_TRUE(report.options->reportSinceMs);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(parse({"report"}).exitCode, ExitUsage) << "the database is needed";
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace corvexia::cli
