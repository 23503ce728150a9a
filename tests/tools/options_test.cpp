#include "options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace corvexia::target {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> words(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> result;
    for (std::string word; stream >> word;) result.push_back(word);
    return result;
}

Options parsed(const std::string& line) {
    auto result = parseOptions(words(line));
    if (auto* error = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << line << ": " << *error;
        return {};
    }
    return std::get<Options>(result);
}

TEST(Options, Defaults) {
    const auto options = parsed("");
    const auto& loader = options.bootLoader;
    EXPECT_EQ(loader.device->name, "ATmega128");
    EXPECT_EQ(loader.bootWords, 4096u);
    EXPECT_FALSE(loader.requestFlash || loader.requestEeprom || loader.requestLockBits);
    EXPECT_EQ(loader.pingInterval, 30ms);
    EXPECT_EQ(loader.pingTimeout, 3000ms);
    EXPECT_EQ(loader.resetText, "RESET");
    EXPECT_EQ(loader.baud, 0u);
    EXPECT_EQ(loader.flashPageWrite, Nanos{0}) << "no timing model, no write time";
    EXPECT_EQ(loader.repeatCode, 0x2D);
    EXPECT_FALSE(loader.dropAfterRecords);
    EXPECT_EQ(options.format, ImageFormat::Binary);
    EXPECT_FALSE(options.conversations);
    EXPECT_FALSE(options.busyWait) << "a test run sleeps; only a benchmark spins";
}

TEST(Options, TimingModelBringsTheDataSheetWriteTimes) {
    const auto mega88 = parsed("--device atmega88 --baud 9600").bootLoader;
    EXPECT_EQ(mega88.baud, 9600u);
    EXPECT_EQ(mega88.flashPageWrite, 4500us);
    EXPECT_EQ(mega88.eepromByteWrite, 3400us);
    const auto mega32 = parsed("--device ATmega32 --baud=115200 --flash-write-ms 9 --eeprom-write-ms=0").bootLoader;
    EXPECT_EQ(mega32.flashPageWrite, 9ms);
    EXPECT_EQ(mega32.eepromByteWrite, Nanos{0});
    EXPECT_EQ(parsed("--eeprom-write-ms 8.5").bootLoader.eepromByteWrite, 8500us) << "a time without the model";
}

TEST(Options, EverythingElse) {
    const auto options = parsed(
        "--device ATmega32 --boot-words 256 --flash --eeprom --lockbits --query --junk --reset-text GO "
        "--ping-interval-ms 20 --ping-timeout-ms 500 --repeat-record 3 --repeat-record eeprom:0:4 "
        "--repeat-code 0x25 --drop-after-records 7 --flash-out f.hex --eeprom-out e.hex --format hex "
        "--summary-json s.json --conversations 2 --link /tmp/port --busy-wait --realtime --ping-during-reset "
        "--verbose");
    const auto& loader = options.bootLoader;
    EXPECT_EQ(loader.bootWords, 256u);
    EXPECT_TRUE(loader.requestFlash && loader.requestEeprom && loader.requestLockBits);
    EXPECT_TRUE(loader.sendQuery && loader.sendJunk && loader.pingDuringResetText && options.busyWait &&
                options.realTime && options.verbose);
    EXPECT_EQ(loader.resetText, "GO");
    EXPECT_EQ(loader.pingInterval, 20ms);
    EXPECT_EQ(loader.pingTimeout, 500ms);
    ASSERT_EQ(loader.repeatFaults.size(), 2u);
    EXPECT_FALSE(loader.repeatFaults[0].memory);
    EXPECT_EQ(loader.repeatFaults[0].recordIndex, 3u);
    EXPECT_EQ(loader.repeatFaults[0].times, 1u);
    EXPECT_EQ(loader.repeatFaults[1].memory, Memory::Eeprom);
    EXPECT_EQ(loader.repeatFaults[1].recordIndex, 0u);
    EXPECT_EQ(loader.repeatFaults[1].times, 4u);
    EXPECT_EQ(loader.repeatCode, 0x25);
    EXPECT_EQ(loader.dropAfterRecords, 7u);
    EXPECT_EQ(options.flashOut, "f.hex");
    EXPECT_EQ(options.eepromOut, "e.hex");
    EXPECT_EQ(options.format, ImageFormat::IntelHex);
    EXPECT_EQ(options.summaryJson, "s.json");
    EXPECT_EQ(options.conversations, 2u);
    EXPECT_EQ(options.link, "/tmp/port");
}

struct BadLine {
    const char* line;
    const char* reason;
};

void PrintTo(const BadLine& bad, std::ostream* out) {
    *out << bad.line;
}

class BadOptions : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadOptions, AreRefusedWithAReason) {
    const auto [line, reason] = GetParam();
    const auto result = parseOptions(words(line));
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << line;
    EXPECT_NE(std::get<std::string>(result).find(reason), std::string::npos) << std::get<std::string>(result);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadOptions,
    ::testing::Values(BadLine{"--device ATmega99", "unknown device ATmega99"},
                      BadLine{"--device ATmega32 --boot-words 4096", "256, 512, 1024, 2048"},
                      BadLine{"--device ATmega48 --boot-words 256", "is one of 128"},
                      BadLine{"--fast", "unknown option --fast"}, BadLine{"--flash=1", "takes no value"},
                      BadLine{"--baud", "wants a value"}, BadLine{"--baud 0", "from 1"},
                      BadLine{"--baud 96OO", "--baud wants a number"}, BadLine{"--repeat-code 0x24", "0x2D or 0x25"},
                      BadLine{"--repeat-record flash:", "INDEX[:TIMES]"},
                      BadLine{"--repeat-record 2:0", "INDEX[:TIMES]"},
                      BadLine{"--repeat-record ram:1", "INDEX[:TIMES]"}, BadLine{"--format srec", "hex or bin"},
                      BadLine{"--flash-write-ms -1", "milliseconds"}, BadLine{"--ping-interval-ms 0", "above 0"},
                      BadLine{"--drop-after-records 0", "from 1"}, BadLine{"--conversations x", "number"}));

TEST(Options, HelpNamesEveryOption) {
    const std::string help = helpText();
    for (const char* option : {"--device",
                               "--boot-words",
                               "--flash",
                               "--eeprom",
                               "--lockbits",
                               "--query",
                               "--junk",
                               "--reset-text",
                               "--ping-interval-ms",
                               "--ping-timeout-ms",
                               "--baud",
                               "--flash-write-ms",
                               "--eeprom-write-ms",
                               "--repeat-record",
                               "--repeat-code",
                               "--drop-after-records",
                               "--flash-out",
                               "--eeprom-out",
                               "--format",
                               "--summary-json",
                               "--conversations",
                               "--link",
                               "--busy-wait",
                               "--ping-during-reset",
                               "--verbose",
                               "--list-devices",
                               "--help"}) {
        EXPECT_NE(help.find(std::string("  ") + option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace corvexia::target
