// The real corvexia-cli against the simulated target on pseudo-terminals: what each
// target holds afterwards is compared with srec_cat's decoding of the HEX files, the exit
// codes and the JSON lines with what a script would rely on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "records/board_database.h"
#include "support/child_process.h"
#include "support/decoded_image.h"
#include "support/postgres_server.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace corvexia::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string examples = CORVEXIA_EXAMPLES;
const std::string data = CORVEXIA_TEST_DATA;
const std::string flash32 = examples + "/atmega32_data.hex";
const std::string eeprom32 = examples + "/atmega32_data_eeprom.hex";
const std::string flash128 = examples + "/atmega128_table.hex";

// The simulated target on a pseudo-terminal reached through a link in the test's folder.
class Target : public ChildProcess {
public:
    Target(const TempDir& dir, const std::string& name, std::vector<std::string> options)
        : ChildProcess(arguments(dir, name, std::move(options))), link_((dir / name).string()) {
        EXPECT_TRUE(waitForOutput("PTY ", 5s)) << errors();
    }
    const std::string& link() const { return link_; }
    std::string flashOut() const { return link_ + ".flash"; }
    std::string eepromOut() const { return link_ + ".eeprom"; }
    // The summary block of conversation n, once it has been printed.
    std::string summary(int n) {
        waitForOutput("END SUMMARY " + std::to_string(n), 10s);
        const std::string& text = output();
        const auto begin = text.find("SUMMARY " + std::to_string(n) + "\n");
        const auto end = text.find("END SUMMARY " + std::to_string(n));
        return begin == std::string::npos || end == std::string::npos ? "" : text.substr(begin, end - begin);
    }

private:
    static std::vector<std::string> arguments(const TempDir& dir, const std::string& name,
                                              std::vector<std::string> options) {
        const std::string link = (dir / name).string();
        // A target that pings for a minute unless the test says otherwise.
        if (std::find(options.begin(), options.end(), "--ping-timeout-ms") == options.end())
            options.insert(options.end(), {"--ping-timeout-ms", "60000"});
        options.insert(options.begin(), CORVEXIA_TARGET_PROGRAM);
        options.insert(options.end(),
                       {"--link", link, "--flash-out", link + ".flash", "--eeprom-out", link + ".eeprom"});
        return options;
    }
    std::string link_;
};

struct CliRun {
    int exitCode = -1;
    std::string out, err;
    std::vector<json> events;

    std::vector<json> of(const std::string& kind) const {
        std::vector<json> found;
        for (const json& event : events)
            if (event.value("event", "") == kind) found.push_back(event);
        return found;
    }
};

std::vector<json> parseLines(const std::string& text) {
    std::vector<json> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto end = text.find('\n', begin);
        const std::string line = text.substr(begin, end - begin);
        EXPECT_NO_THROW(lines.push_back(json::parse(line))) << line;
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return lines;
}

// With --json every line of standard output must be a JSON object.
CliRun finish(ChildProcess& cli, bool json, std::chrono::milliseconds limit = 30s) {
    CliRun run;
    const auto code = cli.waitForExit(limit);
    EXPECT_TRUE(code) << "corvexia-cli did not end:\n" << cli.errors();
    run.exitCode = code.value_or(-1);
    run.out = cli.output();
    run.err = cli.errors();
    if (json) run.events = parseLines(run.out);
    return run;
}

CliRun runCli(std::vector<std::string> arguments, std::chrono::milliseconds limit = 30s) {
    arguments.insert(arguments.begin(), CORVEXIA_CLI_PROGRAM);
    ChildProcess cli(arguments);
    return finish(cli, std::find(arguments.begin(), arguments.end(), "--json") != arguments.end(), limit);
}

// Runs a shell command line on a terminal of its own: script(1) gives it one and copies
// what it writes.
CliRun runOnTerminal(const std::string& commandLine) {
    ChildProcess terminal({SCRIPT_PROGRAM, "-q", "-e", "-c", commandLine, "/dev/null"});
    return finish(terminal, false, 60s);
}

std::string blank(std::size_t size) {
    return std::string(size, '\xFF');
}

struct MemoryCase {
    const char* name;
    bool flash, eeprom, lock;
};

class Memories : public ::testing::TestWithParam<MemoryCase> {};

// The target asks for all three; what was not given is refused, as an unticked box is.
TEST_P(Memories, EachCombinationIsProgrammedAndTheRestRefused) {
    const MemoryCase& c = GetParam();
    TempDir dir;
    Target target(dir, "port", {"--device", "ATmega32", "--flash", "--eeprom", "--lockbits", "--conversations", "1"});
    std::vector<std::string> arguments{"-P", target.link(), "--json"};
    if (c.flash) arguments.insert(arguments.end(), {"-f", flash32});
    if (c.eeprom) arguments.insert(arguments.end(), {"-e", eeprom32});
    if (c.lock) arguments.insert(arguments.end(), {"-l", "2,1"});
    const CliRun run = runCli(arguments);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string summary = target.summary(1);
    EXPECT_NE(summary.find("end: complete"), std::string::npos) << summary;
    EXPECT_NE(summary.find("errors: 0"), std::string::npos) << summary;
    EXPECT_NE(summary.find("unexpected bytes: 0"), std::string::npos) << summary;
    const int refused = !c.flash + !c.eeprom + !c.lock;
    EXPECT_NE(summary.find("refusals: " + std::to_string(refused)), std::string::npos) << summary;
    EXPECT_NE(summary.find(c.lock ? "lock byte: 0xFB" : "lock byte: 0xFF"), std::string::npos) << summary;
    ASSERT_TRUE(target.waitForExit(10s));
    EXPECT_EQ(readFile(target.flashOut()), c.flash ? decodedImage({flash32}, 32768, dir) : blank(32768));
    EXPECT_EQ(readFile(target.eepromOut()), c.eeprom ? decodedImage({eeprom32}, 1024, dir) : blank(1024));

    const auto boards = run.of("board");
    ASSERT_EQ(boards.size(), 1u) << run.out;
    EXPECT_EQ(boards[0]["result"], "programmed");
    EXPECT_EQ(boards[0]["device"], "ATmega32");
    EXPECT_EQ(boards[0].contains("flash"), c.flash);
    EXPECT_EQ(boards[0].contains("eeprom"), c.eeprom);
    // What was sent was proved; with only lock bits there was nothing to prove.
    if (c.flash || c.eeprom)
        EXPECT_EQ(boards[0]["verified"], true);
    else
        EXPECT_FALSE(boards[0].contains("verified"));
    ASSERT_EQ(run.of("target").size(), 1u);
    EXPECT_EQ(run.of("target")[0]["eeprom_size"], "1k Bytes");
    ASSERT_EQ(run.of("summary").size(), 1u);
    EXPECT_EQ(run.of("summary")[0]["exit_code"], 0);
}

INSTANTIATE_TEST_SUITE_P(Cli, Memories,
                         ::testing::Values(MemoryCase{"Flash", true, false, false},
                                           MemoryCase{"FlashAndEeprom", true, true, false},
                                           MemoryCase{"Everything", true, true, true},
                                           MemoryCase{"EepromOnly", false, true, false},
                                           MemoryCase{"LockBitsOnly", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, AGivenMemoryTheTargetNeverAskedForFailsTheBoard) {
    TempDir dir;
    Target target(dir, "port", {"--device", "ATmega32", "--flash", "--conversations", "1"});
    const CliRun run = runCli({"-P", target.link(), "-f", flash32, "-e", eeprom32, "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto boards = run.of("board");
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0]["result"], "failed");
    EXPECT_EQ(boards[0]["reason"], "the target started its application without asking for the EEPROM");
    EXPECT_NE(run.err.find("RESULT " + target.link() + " #1 failed ATmega32"), std::string::npos) << run.err;
}

// The part would take the pages it has room for and drop the rest unwritten: an image
// for a larger part is not sent at all, and the board fails with why.
TEST(Cli, AnImageForALargerPartIsNotSentAndFailsTheBoard) {
    TempDir dir;
    Target target(dir, "port", {"--device", "ATmega32", "--flash", "--conversations", "1"});
    const CliRun run = runCli({"-P", target.link(), "-f", flash128, "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto boards = run.of("board");
    ASSERT_EQ(boards.size(), 1u) << run.out;
    EXPECT_EQ(boards[0]["result"], "failed");
    EXPECT_EQ(boards[0]["reason"],
              "Flash not programmed: the image has page 288 (from 0x12000), beyond the target's 32k Bytes of Flash");
    ASSERT_TRUE(target.waitForExit(10s));
    EXPECT_EQ(readFile(target.flashOut()), blank(32768)) << "not a page written";
}

// The CRC the target's summary says it gave for a memory: "flash proof: given 0x3C8E".
std::string givenCrc(const std::string& summary, const std::string& memory) {
    const std::string lead = "\n" + memory + " proof: given ";
    const auto at = summary.find(lead);
    return at == std::string::npos ? "" : summary.substr(at + lead.size(), 6);
}

// The target proves what it holds after each transfer: the board says so with the CRCs it
// gave, in its line, its event and its log line.
TEST(Cli, WhatTheTargetHoldsIsProvedAndTheCrcsAreTold) {
    TempDir dir;
    Target target(dir, "port", {"--device", "ATmega32", "--flash", "--eeprom", "--conversations", "1"});
    const std::string log = (dir / "boards.jsonl").string();
    const CliRun run = runCli({"-P", target.link(), "-f", flash32, "-e", eeprom32, "--json", "--log", log});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string summary = target.summary(1);
    const std::string flashCrc = givenCrc(summary, "flash"), eepromCrc = givenCrc(summary, "eeprom");
    ASSERT_EQ(flashCrc.size(), 6u) << summary;
    ASSERT_EQ(eepromCrc.size(), 6u) << summary;
    const auto boards = run.of("board");
    ASSERT_EQ(boards.size(), 1u);
    const std::vector<json> logged = parseLines(readFile(log));
    ASSERT_EQ(logged.size(), 1u);
    for (const json& board : {boards[0], logged[0]}) {
        EXPECT_EQ(board["verified"], true) << board;
        EXPECT_EQ(board["flash"]["crc"], flashCrc) << board;
        EXPECT_EQ(board["eeprom"]["crc"], eepromCrc) << board;
    }
    EXPECT_NE(run.err.find(target.link() + ": board 1 programmed (ATmega32, "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("), verified: true (Flash CRC " + flashCrc + ", EEPROM CRC " + eepromCrc + ")\n"),
              std::string::npos)
        << run.err;
    ASSERT_TRUE(target.waitForExit(10s));
    EXPECT_EQ(readFile(target.flashOut()), decodedImage({flash32}, 32768, dir));
}

// A part that does not hold what it was sent (a byte changed after its write, which the
// records' sums cannot see) fails the board with both CRCs, the target's first.
TEST(Cli, AMemoryThatDoesNotHoldWhatWasSentFailsTheBoard) {
    for (const auto& [memory, option, name] :
         {std::tuple{"flash", "--corrupt-flash", "Flash"}, std::tuple{"eeprom", "--corrupt-eeprom", "EEPROM"}}) {
        SCOPED_TRACE(name);
        TempDir dir;
        Target target(dir, "port",
                      {"--device", "ATmega32", "--flash", "--eeprom", "--conversations", "1", option, "0x0010"});
        const CliRun run = runCli({"-P", target.link(), "-f", flash32, "-e", eeprom32, "--json"});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const std::string given = givenCrc(target.summary(1), memory);
        ASSERT_EQ(given.size(), 6u) << target.summary(1);
        const auto boards = run.of("board");
        ASSERT_EQ(boards.size(), 1u);
        EXPECT_EQ(boards[0]["result"], "failed");
        EXPECT_EQ(boards[0]["verified"], false);
        EXPECT_EQ(boards[0][memory]["crc"], given);
        const std::string expected = boards[0][memory]["expected_crc"];
        EXPECT_NE(expected, given);
        EXPECT_EQ(boards[0]["reason"],
                  "verify failed: " + std::string(name) + " CRC " + given + " expected " + expected);
        EXPECT_NE(run.err.find("RESULT " + target.link() + " #1 failed ATmega32"), std::string::npos) << run.err;
        EXPECT_NE(target.summary(1).find("end: complete"), std::string::npos) << "the conversation went on to its end";
    }
}

// A loader of the design never offers: the board is programmed as before, and says it was
// not verified; --require-verify makes that a failure.
TEST(Cli, ALoaderThatCannotVerifyIsToldAndFailsWhereVerifyingIsRequired) {
    for (const bool required : {false, true}) {
        SCOPED_TRACE(required ? "required" : "not required");
        TempDir dir;
        Target target(dir, "port", {"--device", "ATmega32", "--flash", "--design-loader", "--conversations", "1"});
        std::vector<std::string> arguments{"-P", target.link(), "-f", flash32, "--json"};
        if (required) arguments.push_back("--require-verify");
        const CliRun run = runCli(arguments);
        EXPECT_EQ(run.exitCode, required ? 1 : 0) << run.err;
        const auto boards = run.of("board");
        ASSERT_EQ(boards.size(), 1u);
        EXPECT_EQ(boards[0]["verified"], false);
        EXPECT_EQ(boards[0]["not_verified"], "the boot loader cannot verify");
        EXPECT_FALSE(boards[0]["flash"].contains("crc"));
        if (required) {
            EXPECT_EQ(boards[0]["reason"],
                      "not verified: the boot loader cannot verify, and --require-verify asks for it");
        } else {
            EXPECT_EQ(boards[0]["result"], "programmed");
            EXPECT_NE(run.err.find("), verified: no (the boot loader cannot verify)\n"), std::string::npos) << run.err;
        }
        const std::string summary = target.summary(1);
        EXPECT_NE(summary.find("unexpected bytes: 0"), std::string::npos) << "byte for byte as before";
        ASSERT_TRUE(target.waitForExit(10s));
        EXPECT_EQ(readFile(target.flashOut()), decodedImage({flash32}, 32768, dir));
    }
}

// The boot loader takes a page for its own section without writing it: an image that
// reaches into the section the target reports is not sent at all.
TEST(Cli, AnImageThatReachesIntoTheBootSectionIsNotSent) {
    TempDir dir;
    const std::string image = dir.write("with_boot.hex", ":020000000C945E\n:027E00000C94E0\n:00000001FF\n");
    Target target(dir, "port", {"--device", "ATmega32", "--boot-words", "256", "--flash", "--conversations", "1"});
    const CliRun run = runCli({"-P", target.link(), "-f", image, "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto boards = run.of("board");
    ASSERT_EQ(boards.size(), 1u) << run.out;
    EXPECT_EQ(boards[0]["reason"],
              "Flash not programmed: the image has page 126 (from 0x07E00) in the target's boot section of 256 Words, "
              "which begins at 0x07E00");
    ASSERT_TRUE(target.waitForExit(10s));
    EXPECT_EQ(readFile(target.flashOut()), blank(32768)) << "not a page written";
}

// Any speed the adapter takes, not only the design's five, or -b auto, which listens at each
// speed for the boot loader's pings before it answers anything and opens at the one that
// hears them. The target's end sees the speed set; at any other, its bytes would be noise.
TEST(Cli, TheLineRunsAtTheSpeedGivenOrFound) {
    for (const auto& [given, speed] : {std::pair{"250000", 250000}, std::pair{"auto", 500000}}) {
        SCOPED_TRACE(given);
        const bool found = std::string(given) == "auto";
        TempDir dir;
        Target target(dir, "port",
                      {"--device", "ATmega32", "--flash", "--conversations", "1", "--baud", std::to_string(speed),
                       "--garble-other-speeds"});
        const CliRun run = runCli({"-P", target.link(), "-b", given, "-f", flash32, "--json"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(run.of("port_opened").size(), 1u);
        EXPECT_EQ(run.of("port_opened")[0]["baud"], speed);
        EXPECT_EQ(run.of("port_opened")[0].value("baud_found", false), found);
        const std::string opened = target.link() + ": open at " + std::to_string(speed) + " bit/s";
        EXPECT_NE(run.err.find(found ? opened + ", the speed its boot loader's pings were heard at\n" : opened + "\n"),
                  std::string::npos)
            << run.err;
        const std::string summary = target.summary(1);
        EXPECT_NE(summary.find("host line: " + std::to_string(speed) + " 8N1"), std::string::npos) << summary;
        EXPECT_NE(summary.find("line errors: 0"), std::string::npos) << summary;
        EXPECT_NE(summary.find("unexpected bytes: 0"), std::string::npos) << "nothing answered at another speed";
        ASSERT_TRUE(target.waitForExit(10s));
        EXPECT_EQ(readFile(target.flashOut()), decodedImage({flash32}, 32768, dir));
    }
}

// A loader at a speed no candidate makes: no speed hears its pings, which is said, as a target
// that never came.
TEST(Cli, AutoSaysSoWhenNoSpeedHearsPings) {
    TempDir dir;
    Target target(dir, "port", {"--device", "ATmega32", "--flash", "--baud", "31250", "--garble-other-speeds"});
    const CliRun run = runCli({"-P", target.link(), "-b", "auto", "-f", flash32, "--timeout", "1.5", "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto errors = run.of("error");
    ASSERT_EQ(errors.size(), 1u) << run.out;
    EXPECT_EQ(errors[0]["message"], "no boot loader's pings heard on " + target.link() +
                                        " at any speed from 9600 to 2000000 bit/s within 1.5 s");
    EXPECT_TRUE(run.of("port_opened").empty());
}

// A ping already on its way when the reset text reached the target is read after the reset
// text has gone out. Echoed, it would open the conversation, and the echo of the fresh ping
// would land in the first record: every record refused, one byte out of step.
TEST(Cli, APingSentBeforeTheResetTookEffectIsNotEchoed) {
    TempDir dir;
    Target target(
        dir, "port",
        {"--device", "ATmega32", "--flash", "--baud", "115200", "--ping-during-reset", "--conversations", "1"});
    const CliRun run = runCli({"-P", target.link(), "-f", flash32, "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string summary = target.summary(1);
    EXPECT_NE(summary.find("end: complete"), std::string::npos) << summary;
    EXPECT_NE(summary.find("flash repeats asked: 0"), std::string::npos) << summary;
    EXPECT_NE(summary.find("unexpected bytes: 0"), std::string::npos) << summary;
    ASSERT_TRUE(target.waitForExit(10s));
    EXPECT_EQ(readFile(target.flashOut()), decodedImage({flash32}, 32768, dir));
}

// A production line: the port stays open and each new board is served as it comes.
TEST(Cli, BoardAfterBoardOnOnePortWithALogLinePerBoard) {
    TempDir dir;
    Target target(dir, "port",
                  {"--device", "ATmega128", "--flash", "--repeat-record", "flash:3:1", "--conversations", "3",
                   "--next-board-ms", "50"});
    const std::string log = (dir / "boards.jsonl").string();
    const CliRun run = runCli({"-P", target.link(), "-f", flash128, "-n", "3", "--json", "--log", log});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto boards = run.of("board");
    ASSERT_EQ(boards.size(), 3u) << run.out;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        EXPECT_EQ(boards[i]["board"], i + 1);
        EXPECT_EQ(boards[i]["result"], "programmed");
        EXPECT_EQ(boards[i]["flash"]["repeats"], 1) << "each board repeats record 3 once";
    }
    const std::vector<json> logged = parseLines(readFile(log));
    ASSERT_EQ(logged.size(), 3u);
    for (const json& line : logged) {
        EXPECT_EQ(line["port"], target.link());
        EXPECT_EQ(line["device"], "ATmega128");
        EXPECT_EQ(line["result"], "programmed");
        EXPECT_GT(line["flash"]["bytes"].get<int>(), 65536) << "the image reaches above 64 KB";
        EXPECT_TRUE(line["time"].get<std::string>().ends_with("Z"));
        EXPECT_GT(line["seconds"].get<double>(), 0.0);
    }
    for (int n = 1; n <= 3; ++n) EXPECT_NE(target.summary(n).find("end: complete"), std::string::npos);
    ASSERT_TRUE(target.waitForExit(10s));
    EXPECT_EQ(readFile(target.flashOut()), decodedImage({flash128}, 131072, dir)) << "the last board holds the image";
    EXPECT_NE(run.err.find("SUMMARY 3 boards: 3 programmed, 0 failed, 0 interrupted"), std::string::npos) << run.err;
}

// The log is the line's record: a board missing from it (a full disk, here a file that may
// not grow) is no success.
TEST(Cli, ALogLineThatCannotBeWrittenIsToldAndTheRunFails) {
    TempDir dir;
    Target target(dir, "port", {"--device", "ATmega32", "--flash", "--conversations", "1"});
    const std::string log = (dir / "boards.jsonl").string();
    ChildProcess cli({"/bin/sh", "-c", "ulimit -f 0; trap '' XFSZ; exec \"$0\" -P \"$1\" -f \"$2\" --log \"$3\" --json",
                      CORVEXIA_CLI_PROGRAM, target.link(), flash32, log});
    const CliRun run = finish(cli, true, 30s);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    ASSERT_EQ(run.of("board").size(), 1u);
    EXPECT_EQ(run.of("board")[0]["result"], "programmed");
    const auto errors = run.of("error");
    ASSERT_EQ(errors.size(), 1u) << run.out;
    EXPECT_EQ(errors[0]["message"], "board 1 could not be written to the log file " + log + ": File too large");
    EXPECT_NE(run.err.find(target.link() + ": error: board 1 could not be written to the log file"), std::string::npos)
        << run.err;
    // The summary does not hide it.
    EXPECT_NE(run.err.find("1 programmed, 0 failed, 0 interrupted in"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; 1 board record not written to the log file " + log), std::string::npos) << run.err;
    EXPECT_EQ(run.of("summary")[0]["exit_code"], 1);
}

// A log that names a FIFO nobody reads, or a device, is refused at once, before any port is
// opened: the run does not hang waiting for a reader.
TEST(Cli, ALogThatIsNoRegularFileIsRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = (dir / "boards.jsonl").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& log : {fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(log);
        const auto start = std::chrono::steady_clock::now();
        const CliRun run = runCli({"-P", "/dev/corvexia-no-such-port", "-f", flash32, "--log", log}, 10s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("cannot open the log file " + log + ": not a regular file"), std::string::npos)
            << run.err;
    }
}

// The events are what a script reads in place of the text: events that cannot be written
// (a full disk) are said once on standard error, and the run is no success even though its
// board was programmed.
TEST(Cli, JsonEventsThatCannotBeWrittenAreToldAndTheRunFails) {
    TempDir dir;
    Target target(dir, "port", {"--device", "ATmega32", "--flash", "--conversations", "1"});
    ChildProcess cli({"/bin/sh", "-c", "exec \"$0\" -P \"$1\" -f \"$2\" --json >/dev/full", CORVEXIA_CLI_PROGRAM,
                      target.link(), flash32});
    const CliRun run = finish(cli, false);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::string told =
        "corvexia-cli: error: the JSON events could not be written to standard output: No space left on device\n";
    const auto at = run.err.find(told);
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(told, at + 1), std::string::npos) << "said once";
    EXPECT_NE(run.err.find("SUMMARY 1 board: 1 programmed, 0 failed"), std::string::npos) << run.err;
}

TEST(Cli, SeveralPortsAtOnceEachExactAndNoControlCharactersWhenPiped) {
    TempDir dir;
    std::vector<std::unique_ptr<Target>> targets;
    std::vector<std::string> arguments{"-f", flash128};
    for (const char* name : {"a", "b", "c"}) {
        targets.push_back(std::make_unique<Target>(
            dir, name, std::vector<std::string>{"--device", "ATmega128", "--flash", "--conversations", "1"}));
        arguments.insert(arguments.end(), {"-P", targets.back()->link()});
    }
    const CliRun run = runCli(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string expected = decodedImage({flash128}, 131072, dir);
    for (auto& target : targets) {
        ASSERT_TRUE(target->waitForExit(10s));
        EXPECT_EQ(readFile(target->flashOut()), expected) << target->link();
        EXPECT_NE(run.err.find("RESULT " + target->link() + " #1 programmed ATmega128"), std::string::npos);
    }
    for (char c : run.err)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "control character " << int(c) << " in:\n" << run.err;
    EXPECT_TRUE(run.out.empty()) << "without --json nothing goes to standard output";
}

// On a terminal each port keeps one line, redrawn in place: the cursor goes back up over
// the block, never down past it, and the block ends where the summary begins.
TEST(Cli, OnATerminalEachPortHasOneRedrawnLine) {
    TempDir dir;
    Target a(dir, "a", {"--device", "ATmega32", "--flash", "--conversations", "1"});
    Target b(dir, "b", {"--device", "ATmega32", "--flash", "--conversations", "1"});
    const std::string command =
        std::string(CORVEXIA_CLI_PROGRAM) + " -P " + a.link() + " -P " + b.link() + " -f " + flash32;
    const CliRun run = runOnTerminal(command);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("\x1b[2A\r\x1b[J"), std::string::npos) << "the two-line block is redrawn";
    EXPECT_NE(run.out.find(a.link() + "  ATmega32  Flash"), std::string::npos);
    EXPECT_NE(run.out.find(b.link() + "  ATmega32  Flash"), std::string::npos);
    EXPECT_EQ(run.out.find(a.link() + ": ATmega32 Flash 33%"), std::string::npos) << "no milestone lines on a terminal";
    EXPECT_NE(run.out.find("SUMMARY 2 boards: 2 programmed"), std::string::npos) << run.out;
}

// A dumb terminal (an editor's shell buffer) takes no cursor movements: plain lines there.
TEST(Cli, OnADumbTerminalTheProgressIsPlainLines) {
    TempDir dir;
    Target target(dir, "port", {"--device", "ATmega32", "--flash", "--conversations", "1"});
    const std::string command =
        "TERM=dumb " + std::string(CORVEXIA_CLI_PROGRAM) + " -P " + target.link() + " -f " + flash32;
    const CliRun run = runOnTerminal(command);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find(target.link() + ": ATmega32 Flash 33%"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
}

// A narrow terminal (a split window): a line wider than it would wrap, and the redraw,
// which moves up one row per line, would leave the wrapped rows behind.
TEST(Cli, OnANarrowTerminalTheProgressLinesDoNotWrap) {
    TempDir dir;
    Target target(dir, "a-port-with-a-long-name", {"--device", "ATmega128", "--flash", "--conversations", "1"});
    const std::string command =
        "stty cols 40; " + std::string(CORVEXIA_CLI_PROGRAM) + " -P " + target.link() + " -f " + flash128;
    const CliRun run = runOnTerminal(command);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    int drawn = 0;
    for (auto end = run.out.find("\x1b[K"); end != std::string::npos; end = run.out.find("\x1b[K", end + 1)) {
        const auto lineStart = run.out.rfind('\n', end);
        const auto clearEnd = run.out.rfind("\x1b[J", end);
        std::size_t begin = lineStart == std::string::npos ? 0 : lineStart + 1;
        if (clearEnd != std::string::npos && clearEnd + 3 > begin) begin = clearEnd + 3;
        EXPECT_LE(end - begin, 39u) << run.out.substr(begin, end - begin);
        ++drawn;
    }
    EXPECT_GT(drawn, 2) << run.out;
}

// --json at a terminal: the JSON lines share the screen with the progress block, and no
// redraw of the block may move the cursor back over one of them.
TEST(Cli, OnATerminalJsonLinesAreNotWipedByTheProgressBlock) {
    TempDir dir;
    Target target(dir, "port", {"--device", "ATmega32", "--flash", "--conversations", "1"});
    const std::string command =
        std::string(CORVEXIA_CLI_PROGRAM) + " -P " + target.link() + " -f " + flash32 + " --json";
    const CliRun run = runOnTerminal(command);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("{\"board\":1,\"event\":\"progress\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\x1b[1A"), std::string::npos) << "the block is redrawn";
    EXPECT_EQ(run.out.find("}\r\n\x1b["), std::string::npos) << "a JSON line followed by a cursor move:\n" << run.out;
}

TEST(Cli, ASilentTargetFailsItsBoardAfterTheTransferTimeout) {
    TempDir dir;
    // Each page write takes ten seconds: the first record's acknowledgement never comes in time.
    Target target(dir, "port", {"--device", "ATmega32", "--flash", "--flash-write-ms", "10000"});
    const auto begun = std::chrono::steady_clock::now();
    const CliRun run = runCli({"-P", target.link(), "-f", flash32, "--transfer-timeout", "0.5", "--json"});
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 8s);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto boards = run.of("board");
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0]["reason"], "the target was silent for 0.5 s in the Flash transfer at record 1 of 3");
}

TEST(Cli, ARecordTheTargetKeepsRefusingFailsTheBoard) {
    TempDir dir;
    // The second page record is refused over and over, as on a line that corrupts it.
    Target target(dir, "port", {"--device", "ATmega32", "--flash", "--repeat-record", "flash:1:1000"});
    const CliRun run = runCli({"-P", target.link(), "-f", flash32, "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto boards = run.of("board");
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0]["reason"],
              "the target asked 10 times in a row for the same record in the Flash transfer at record 2 of 3 (a noisy "
              "line, or the two ends out of step)");
    EXPECT_EQ(boards[0]["flash"]["repeats"], 10);
}

TEST(Cli, NoTargetWithinTheTimeoutFailsTheBoard) {
    TempDir dir;
    // The target waits for a reset text the command line does not send.
    Target target(dir, "port", {"--device", "ATmega32", "--flash", "--reset-text", "BOOT", "--ping-timeout-ms", "1"});
    // Nobody echoed its pings: it has started its application.
    std::this_thread::sleep_for(100ms);
    const CliRun run = runCli({"-P", target.link(), "-f", flash32, "--timeout", "0.5", "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto boards = run.of("board");
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0]["reason"], "no target answered within 0.5 s");
}

TEST(Cli, ALinePulledMidTransferIsReportedOnceAndFailsTheBoard) {
    TempDir dir;
    Target target(dir, "port", {"--device", "ATmega128", "--flash", "--drop-after-records", "5"});
    const CliRun run = runCli({"-P", target.link(), "-f", flash128, "-n", "2", "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto errors = run.of("error");
    ASSERT_EQ(errors.size(), 1u) << run.out;
    EXPECT_NE(errors[0]["message"].get<std::string>().find("lost"), std::string::npos);
    const auto boards = run.of("board");
    ASSERT_EQ(boards.size(), 1u) << "the boards still to come on a lost port are not served";
    EXPECT_TRUE(boards[0]["reason"].get<std::string>().starts_with("the line was lost in the Flash transfer"))
        << boards[0];
}

// ... and before the log is opened: a run that ends at a bad file leaves no empty log.
TEST(Cli, ABadHexFileIsReportedBeforeAnyPortIsOpened) {
    TempDir dir;
    const auto log = dir / "boards.jsonl";
    const CliRun flash =
        runCli({"-P", "/nonexistent/port", "-f", data + "/flash_bad_third_line.hex", "--log", log.string()});
    EXPECT_EQ(flash.exitCode, 3) << flash.err;
    EXPECT_NE(flash.err.find("flash_bad_third_line.hex: Error in HEX File Line #3"), std::string::npos) << flash.err;
    EXPECT_FALSE(std::filesystem::exists(log));
    // The last kilobyte below the ATmega128's smallest boot section has no page of its own.
    const CliRun lastKilobyte = runCli({"-P", "/nonexistent/port", "-f", data + "/flash_page_504.hex"});
    EXPECT_EQ(lastKilobyte.exitCode, 3) << lastKilobyte.err;
    EXPECT_NE(lastKilobyte.err.find("flash_page_504.hex: Error in HEX File Line #2: data at 0x1F800, past page 503, "
                                    "the last this protocol can send: the last 1 KB below the ATmega128's 1 KB boot "
                                    "loader (0x1F800 to 0x1FBFF) cannot be written through this protocol"),
              std::string::npos)
        << lastKilobyte.err;
    const CliRun missing = runCli({"-P", "/nonexistent/port", "-e", "/nonexistent/e.hex"});
    EXPECT_EQ(missing.exitCode, 3) << missing.err;
    EXPECT_NE(missing.err.find("/nonexistent/e.hex: no such file"), std::string::npos) << missing.err;
    const CliRun folder = runCli({"-P", "/nonexistent/port", "-f", data});
    EXPECT_EQ(folder.exitCode, 3) << folder.err;
    EXPECT_NE(folder.err.find(data + ": not a regular file"), std::string::npos) << folder.err;
}

TEST(Cli, ALogFileThatCannotBeOpenedStopsTheRunBeforeAnyPort) {
    const CliRun run = runCli({"-P", "/nonexistent/port", "-f", flash32, "--log", "/nonexistent/boards.jsonl"});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(
        run.err.find("corvexia-cli: cannot open the log file /nonexistent/boards.jsonl: No such file or directory"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("no such port"), std::string::npos) << run.err;
}

TEST(Cli, APortThatCannotBeOpenedSaysWhy) {
    TempDir dir;
    const std::string file = dir.write("notes.txt", "not a port\n");
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/port", "no such port: /nonexistent/port"},
        {dir.path().string(), "cannot open " + dir.path().string() + ": Is a directory"},
        {file, "cannot use " + file + " as a serial port: Get COMM Port Status ERROR!"},
        {"/dev/null", "cannot use /dev/null as a serial port: Get COMM Port Status ERROR!"},
    };
    for (const auto& [port, told] : cases) {
        const CliRun run = runCli({"-P", port, "-f", flash32});
        EXPECT_EQ(run.exitCode, 4) << run.err;
        EXPECT_NE(run.err.find(port + ": error: " + told), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("in use"), std::string::npos) << run.err;
    }
}

// A second programmer on a port in use is kept out; Ctrl-C ends the first cleanly, with
// the summary of what it did.
TEST(Cli, ABusyPortIsRefusedAndCtrlCEndsWithTheSummary) {
    TempDir dir;
    Target target(dir, "port", {"--device", "ATmega32", "--flash"});
    ChildProcess first({CORVEXIA_CLI_PROGRAM, "-P", target.link(), "-f", flash32, "-n", "0"});
    ASSERT_TRUE(first.started());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (first.errors().find("board 1 programmed") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(first.errors().find("board 1 programmed"), std::string::npos) << first.errors();

    const CliRun second = runCli({"-P", target.link(), "-f", flash32});
    EXPECT_EQ(second.exitCode, 4) << second.err;
    EXPECT_NE(second.err.find("is busy"), std::string::npos) << second.err;
    // Named as the window names it, with the programs that have the port open (the
    // simulated target keeps its side of the line open too).
    EXPECT_NE(second.err.find("corvexia-cli (process " + std::to_string(first.pid()) + ")"), std::string::npos)
        << second.err;

    first.signal(SIGINT);
    const CliRun run = finish(first, false, 5s);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_NE(run.err.find("SUMMARY 1 board: 1 programmed, 0 failed, 0 interrupted"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(interrupted)"), std::string::npos) << run.err;
}

// SIGTERM and SIGHUP end the run cleanly, summary first, and then the process by that
// same signal, so that its caller sees what ended it; a second one ends it at once, by the
// same signal too (not by a raised SIGINT).
TEST(Cli, ASignalEndsTheRunByThatSameSignal) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        for (const int times : {1, 2}) {
            SCOPED_TRACE(std::to_string(signal) + " x" + std::to_string(times));
            TempDir dir;
            Target target(dir, "port", {"--device", "ATmega128", "--flash", "--baud", "9600"});
            ChildProcess cli({CORVEXIA_CLI_PROGRAM, "-P", target.link(), "-b", "9600", "-f", flash128, "--json"});
            ASSERT_TRUE(cli.waitForOutput("\"records\":0,", 10s)) << cli.Ended();
            for (int i = 0; i < times; ++i) cli.signal(signal);
            const CliRun run = finish(cli, true, 5s);
            EXPECT_EQ(cli.endingSignal(), signal) << run.err;
            if (times == 1) {
                EXPECT_NE(run.err.find("0 programmed, 0 failed, 1 interrupted"), std::string::npos) << run.err;
                EXPECT_EQ(run.of("summary").size(), 1u);
            }
        }
    }
}

TEST(Cli, CtrlCInsideATransferCountsTheBoardAsInterrupted) {
    TempDir dir;
    // At 9600 bit/s the ATmega128 image takes minutes: Ctrl-C comes in the middle of it.
    Target target(dir, "port", {"--device", "ATmega128", "--flash", "--baud", "9600"});
    ChildProcess cli({CORVEXIA_CLI_PROGRAM, "-P", target.link(), "-b", "9600", "-f", flash128, "--json"});
    ASSERT_TRUE(cli.waitForOutput("\"records\":0,", 10s)) << cli.errors();
    std::this_thread::sleep_for(300ms);
    cli.signal(SIGINT);
    const CliRun run = finish(cli, true, 5s);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    const auto boards = run.of("board");
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0]["result"], "interrupted");
    EXPECT_NE(run.err.find("0 programmed, 0 failed, 1 interrupted"), std::string::npos) << run.err;
}

TEST(Cli, TheWindowsSettingsFileRunsUnchanged) {
    TempDir dir;
    Target target(dir, "port", {"--device", "ATmega32", "--flash", "--eeprom", "--conversations", "1"});
    const std::string ini = dir.write("corvexia.INI", "[Comm]\nPort=" + target.link() +
                                                          "\nBaudRate ItemIndex=4\n[File]\nFlash Dir=" + flash32 +
                                                          "\nEEprom Dir=" + eeprom32 + "\n[Protocol]\nReset=RESET\n");
    const CliRun run = runCli({"--settings", ini});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_TRUE(target.waitForExit(10s));
    EXPECT_EQ(readFile(target.flashOut()), decodedImage({flash32}, 32768, dir));
    EXPECT_EQ(readFile(target.eepromOut()), decodedImage({eeprom32}, 1024, dir));
}

TEST(Cli, HelpVersionAndPortList) {
    const CliRun help = runCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option :
         {"--port", "--baud", "--list-ports", "--flash", "--eeprom", "--lock", "--reset", "--settings", "--boards",
          "--timeout", "--transfer-timeout", "--json", "--log", "--quiet", "--verbose", "Exit codes"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const CliRun version = runCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.starts_with("corvexia-cli ")) << version.out;
    const CliRun ports = runCli({"--list-ports", "--json"});
    EXPECT_EQ(ports.exitCode, 0);
    for (const json& port : ports.events) EXPECT_TRUE(port.contains("name"));
}

// A production station: a serial number for each board of a gang, each written into that
// board's EEPROM (the sample's "CVX-0032-0001" ends in four digits of it), one row per board
// in the database, never a number twice across ports and runs.
TEST(Cli, EachBoardOfAGangGetsItsOwnSerialNumberAndARecord) {
    TempDir dir;
    const std::string db = (dir / "line.sqlite").string();
    std::set<std::uint64_t> given;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::vector<std::unique_ptr<Target>> targets;
        std::vector<std::string> arguments{"-f",     flash32,       "-e",          eeprom32,
                                           "-n",     "2",           "--json",      "--db",
                                           db,       "--station",   "bench-7",     "--serial-number",
                                           "4200",   "--serial-at", "eeprom:0x0B", "--serial-format",
                                           "ascii:4"};
        for (int i = 0; i < 3; ++i) {
            targets.push_back(
                std::make_unique<Target>(dir, "port" + std::to_string(i),
                                         std::vector<std::string>{"--device", "ATmega32", "--flash", "--eeprom",
                                                                  "--conversations", "2", "--next-board-ms", "50"}));
            arguments.insert(arguments.end(), {"-P", targets.back()->link()});
        }
        const CliRun cli = runCli(arguments);
        EXPECT_EQ(cli.exitCode, 0) << cli.err;
        const auto boards = cli.of("board");
        ASSERT_EQ(boards.size(), 6u) << cli.out;
        std::map<std::string, std::uint64_t> lastOfPort;
        for (const json& board : boards) {
            const std::uint64_t number = board["serial_number"].get<std::uint64_t>();
            EXPECT_TRUE(given.insert(number).second) << number << " given twice";
            lastOfPort[board["port"]] = number;
            EXPECT_EQ(board["recorded"], true);
            EXPECT_EQ(board["station"], "bench-7");
            EXPECT_EQ(board["flash_sha256"].get<std::string>().size(), 64u);
            EXPECT_EQ(board["run_id"], boards[0]["run_id"]);
            EXPECT_EQ(board["eeprom"]["records"], 19);
            EXPECT_EQ(board["verified"], true) << "the proof covers the image with this board's number in it";
            EXPECT_GT(board["ended"].get<std::string>(), board["time"].get<std::string>());
        }
        for (auto& target : targets) {
            ASSERT_TRUE(target->waitForExit(10s));
            const std::string eeprom = readFile(target->eepromOut());
            char digits[8];
            std::snprintf(digits, sizeof digits, "%04llu", static_cast<unsigned long long>(lastOfPort[target->link()]));
            EXPECT_EQ(eeprom.substr(2, 13), std::string("CVX-0032-") + digits) << "the last board holds its number";
        }
        const auto targetEvent = cli.of("target");
        ASSERT_FALSE(targetEvent.empty());
        EXPECT_EQ(targetEvent[0]["flash_size"], "32k Bytes");
        EXPECT_EQ(targetEvent[0]["flash_bytes"], 32768);
        EXPECT_EQ(targetEvent[0]["eeprom_bytes"], 1024);
    }
    EXPECT_EQ(*given.begin(), 4200u);
    EXPECT_EQ(*given.rbegin(), 4211u);

    const CliRun summary = runCli({"report", "--db", db});
    EXPECT_EQ(summary.exitCode, 0) << summary.err;
    EXPECT_NE(summary.out.find("12 boards: 12 programmed, 0 failed, 0 interrupted"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("station bench-7: 12 boards"), std::string::npos) << summary.out;
    const CliRun csv = runCli({"report", "--db", db, "--csv", "--since", "1d"});
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 13) << csv.out;
    std::istringstream csvLines(csv.out);
    std::string line;
    std::getline(csvLines, line);
    EXPECT_TRUE(line.ends_with(",verified,lock_byte")) << line;
    while (std::getline(csvLines, line)) EXPECT_TRUE(line.ends_with(",true,")) << "verified, no lock byte: " << line;
    EXPECT_EQ(runCli({"report", "--db", db, "--since", "yesterday"}).exitCode, 2);
}

// A number that would not land in the image, and a database that cannot be had, stop the
// run before any port is opened.
TEST(Cli, SerialNumbersOutsideTheImageOrNoDatabaseStopTheRunBeforeAnyPort) {
    TempDir dir;
    testing::TestPty pty(true);
    const struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* says;
    } cases[] = {
        {"outside the EEPROM file",
         {"-e", eeprom32, "--db", (dir / "a.sqlite").string(), "--serial-number", "1", "--serial-at", "eeprom:0x11",
          "--serial-format", "u32le"},
         3,
         "lies outside what"},
        {"without a database", {"-e", eeprom32, "--serial-number", "1", "--serial-at", "eeprom:0"}, 2, "needs --db"},
        {"a number too large for its form",
         {"-e", eeprom32, "--db", (dir / "a.sqlite").string(), "--serial-number", "70000", "--serial-at", "eeprom:0",
          "--serial-format", "u16le"},
         2,
         "does not fit"},
        {"a database in no folder",
         {"-f", flash32, "--db", (dir / "none" / "x.sqlite").string()},
         5,
         "cannot open the board database"},
        {"a server that is not there",
         {"-f", flash32, "--db", "postgresql://nobody@/x?host=" + dir.path().string()},
         5,
         "cannot reach the board database"},
        {"an unknown reset", {"-f", flash32, "--reset", "RESET"}, 2, "--reset-text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), {"-P", pty.name()});
        const CliRun cli = runCli(arguments);
        EXPECT_EQ(cli.exitCode, c.exitCode) << cli.err;
        EXPECT_NE(cli.err.find(c.says), std::string::npos) << cli.err;
        EXPECT_TRUE(pty.receive(5, 50ms).empty()) << "no reset text: the port was never opened";
    }
}

// One USB serial chip per board: the port goes away when the board is unplugged and comes
// back, under the same /dev/serial/by-id name, with the next. Here a target whose
// pseudo-terminal goes when its board is done, and another that comes under the same link.
TEST(Cli, ThePortThatGoesAwayBetweenBoardsIsAwaitedAndReopened) {
    TempDir dir;
    std::filesystem::create_directories(dir / "by-id");
    const std::string byId = "by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    auto first = std::make_unique<Target>(
        dir, byId, std::vector<std::string>{"--device", "ATmega32", "--flash", "--conversations", "1"});
    const std::string link = first->link();
    ChildProcess cli({CORVEXIA_CLI_PROGRAM, "-P", link, "-f", flash32, "-n", "2", "--json", "--timeout", "20"});
    ASSERT_TRUE(first->waitForExit(20s));
    EXPECT_FALSE(std::filesystem::exists(link)) << "the first target's link went with it";
    std::this_thread::sleep_for(300ms);
    Target second(dir, byId, {"--device", "ATmega32", "--flash", "--conversations", "1"});
    const CliRun run = finish(cli, true);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto boards = run.of("board");
    ASSERT_EQ(boards.size(), 2u) << run.out;
    for (const json& board : boards) EXPECT_EQ(board["result"], "programmed") << board;
    EXPECT_NE(run.err.find("the port is back"), std::string::npos) << run.err;
    EXPECT_NE(second.summary(1).find("end: complete"), std::string::npos);
}

// Listing ports and a dry run open no device: an open raises DTR and RTS, which resets an
// auto-reset board.
TEST(Cli, ListingPortsAndADryRunOpenNoDevice) {
    const char* strace = "/usr/bin/strace";
    if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed (make test installs it)";
    TempDir dir;
    testing::TestPty pty(true);
    const std::string trace = (dir / "trace").string();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--list-ports", "--json"},
          std::vector<std::string>{"--dry-run", "-P", pty.name(), "-f", flash32, "--reset", "dtr"}}) {
        SCOPED_TRACE(arguments.front());
        // The leak checker of an address-sanitizer build cannot run under ptrace.
        std::vector<std::string> traced{strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"};
        traced.insert(traced.end(), {"-e", "trace=open,openat", "-o", trace, CORVEXIA_CLI_PROGRAM});
        traced.insert(traced.end(), arguments.begin(), arguments.end());
        ChildProcess run(traced);
        ASSERT_EQ(run.waitForExit(30s), 0) << run.errors();
        const std::string opened = readFile(trace);
        ASSERT_NE(opened.find("openat"), std::string::npos) << "the trace holds the program's opens";
        // Folders are listed (/dev/serial/by-id); no device is opened.
        std::istringstream lines(opened);
        for (std::string line; std::getline(lines, line);) {
            const bool device = line.find("\"/dev/tty") != std::string::npos ||
                                line.find("\"/dev/pts/") != std::string::npos ||
                                line.find("\"/dev/serial/") != std::string::npos;
            EXPECT_FALSE(device && line.find("O_DIRECTORY") == std::string::npos) << line;
        }
        if (arguments.front() == std::string("--dry-run")) {
            EXPECT_NE(run.output().find("port: " + pty.name()), std::string::npos) << run.output();
            EXPECT_NE(run.output().find("reset: DTR"), std::string::npos) << run.output();
        }
    }
}

// Two stations on one PostgreSQL server, one of them killed (SIGKILL) in the middle of its
// boards: every number is given once, every board that ended has its row, and a killed
// board is a row marked interrupted with no end and a number that is never given again.
TEST(Cli, TwoStationsOnOneServerNeverShareANumberEvenWhenOneIsKilled) {
    PostgresServer server;
    if (!server.problem().empty()) GTEST_SKIP() << "no PostgreSQL server: " << server.problem();
    TempDir dir;
    std::vector<std::unique_ptr<Target>> targets;
    for (int i = 0; i < 4; ++i)
        targets.push_back(std::make_unique<Target>(
            dir, "port" + std::to_string(i),
            std::vector<std::string>{"--device", "ATmega32", "--flash", "--eeprom", "--next-board-ms", "20"}));
    auto station = [&](const char* name, int first, const char* boards) {
        return std::vector<std::string>{CORVEXIA_CLI_PROGRAM,
                                        "-P",
                                        targets[first]->link(),
                                        "-P",
                                        targets[first + 1]->link(),
                                        "-f",
                                        flash32,
                                        "-e",
                                        eeprom32,
                                        "-n",
                                        boards,
                                        "--json",
                                        "--db",
                                        server.address(),
                                        "--station",
                                        name,
                                        "--serial-number",
                                        "1",
                                        "--serial-at",
                                        "eeprom:0x0B",
                                        "--serial-format",
                                        "ascii:4"};
    };
    ChildProcess kept(station("kept", 0, "8"));
    {
        ChildProcess killed(station("killed", 2, "0"));
        ASSERT_TRUE(killed.waitForOutput("\"event\":\"board\"", 30s)) << killed.errors();
        std::this_thread::sleep_for(150ms);
        killed.signal(SIGKILL);
        ASSERT_TRUE(killed.waitForExit(10s));
    }
    const CliRun run = finish(kept, true, 60s);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.of("board").size(), 16u);

    std::string error;
    const auto database = records::OpenBoardDatabase(server.address(), error);
    ASSERT_TRUE(database) << error;
    std::vector<records::BoardRow> rows;
    ASSERT_TRUE(database->ReadBoards(std::nullopt, rows));
    std::set<std::uint64_t> numbers;
    unsigned unended = 0, keptRows = 0;
    for (const records::BoardRow& row : rows) {
        ASSERT_TRUE(row.serialNumber) << "every board that began has its number";
        EXPECT_TRUE(numbers.insert(*row.serialNumber).second) << *row.serialNumber << " given twice";
        if (row.start.station == "kept") {
            ++keptRows;
            EXPECT_TRUE(row.ended);
            EXPECT_EQ(row.end.result, "programmed");
        }
        if (!row.ended) {
            ++unended;
            EXPECT_EQ(row.start.station, "killed");
            EXPECT_EQ(row.end.result, "interrupted");
        }
    }
    EXPECT_EQ(keptRows, 16u);
    EXPECT_LE(unended, 2u) << "at most the board under way on each of the killed station's ports";
    // The next board on the line gets a number above every one given, the killed ones too.
    const auto before = *numbers.rbegin();
    const CliRun next =
        runCli({"-P", targets[0]->link(), "-f", flash32, "-e", eeprom32, "--json", "--db", server.address(),
                "--serial-number", "1", "--serial-at", "eeprom:0x0B", "--serial-format", "ascii:4"});
    ASSERT_EQ(next.of("board").size(), 1u) << next.err;
    EXPECT_EQ(next.of("board")[0]["serial_number"], before + 1);
}

}  // namespace
}  // namespace corvexia::testing
