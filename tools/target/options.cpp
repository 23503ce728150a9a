#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

namespace corvexia::target {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view DefaultDevice = "ATmega128";

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parseMilliseconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0) {
        return std::nullopt;
    }
    return value;
}

Nanos fromMilliseconds(double ms) {
    return Nanos{static_cast<Nanos::rep>(std::llround(ms * 1e6))};
}

std::optional<RepeatFault> parseRepeatFault(std::string_view text) {
    RepeatFault fault;
    for (auto [prefix, memory] : {std::pair{"flash:", Memory::Flash}, std::pair{"eeprom:", Memory::Eeprom}}) {
        if (text.starts_with(prefix)) {
            fault.memory = memory;
            text.remove_prefix(std::string_view(prefix).size());
        }
    }
    const auto colon = text.find(':');
    const auto index = parseUnsigned(text.substr(0, colon));
    if (!index || *index > 0xFFFF) return std::nullopt;
    fault.recordIndex = static_cast<std::uint32_t>(*index);
    if (colon != std::string_view::npos) {
        const auto times = parseUnsigned(text.substr(colon + 1));
        if (!times || *times < 1 || *times > 1000) return std::nullopt;
        fault.times = static_cast<std::uint32_t>(*times);
    }
    return fault;
}

}  // namespace

std::variant<Options, std::string> parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    auto& loader = options.bootLoader;
    std::string deviceName(DefaultDevice);
    std::optional<std::uint64_t> bootWords;
    std::optional<double> flashWriteMs;
    std::optional<double> eepromWriteMs;

    using Setter = std::function<std::string(std::string_view)>;  // returns an error text
    auto count = [](std::string_view name, std::optional<std::uint64_t>& target, std::uint64_t low,
                    std::uint64_t high) {
        return Setter([&target, name, low, high](std::string_view value) -> std::string {
            const auto number = parseUnsigned(value);
            if (!number || *number < low || *number > high) {
                return std::string(name) + " wants a number from " + std::to_string(low) + " to " +
                       std::to_string(high);
            }
            target = *number;
            return {};
        });
    };
    auto duration = [](std::string_view name, std::optional<double>& target, double high) {
        return Setter([&target, name, high](std::string_view value) -> std::string {
            const auto ms = parseMilliseconds(value);
            if (!ms || *ms > high) {
                return std::string(name) + " wants milliseconds from 0 to " + std::to_string(static_cast<int>(high));
            }
            target = *ms;
            return {};
        });
    };
    auto path = [](std::optional<std::filesystem::path>& target) {
        return Setter([&target](std::string_view value) -> std::string {
            if (value.empty()) return "an empty file name";
            target = std::filesystem::path(value);
            return {};
        });
    };

    std::optional<std::uint64_t> baud;
    std::optional<std::uint64_t> dropAfter;
    std::optional<std::uint64_t> corruptFlash;
    std::optional<std::uint64_t> corruptEeprom;
    bool designLoader = false;
    std::optional<std::uint64_t> conversations;
    std::optional<double> pingIntervalMs;
    std::optional<double> pingTimeoutMs;
    std::optional<double> nextBoardMs;

    const std::map<std::string_view, Setter, std::less<>> valued{
        {"--device",
         [&](std::string_view value) -> std::string {
             deviceName = value;
             return {};
         }},
        {"--boot-words", count("--boot-words", bootWords, 1, 65536)},
        {"--link", path(options.link)},
        {"--reset-text",
         [&](std::string_view value) -> std::string {
             if (value.empty()) return "--reset-text wants at least one character";
             loader.resetText = value;
             return {};
         }},
        {"--ping-interval-ms", duration("--ping-interval-ms", pingIntervalMs, 10000)},
        {"--ping-timeout-ms", duration("--ping-timeout-ms", pingTimeoutMs, 3600000)},
        {"--baud", count("--baud", baud, 1, 10000000)},
        {"--flash-write-ms", duration("--flash-write-ms", flashWriteMs, 10000)},
        {"--eeprom-write-ms", duration("--eeprom-write-ms", eepromWriteMs, 10000)},
        {"--repeat-record",
         [&](std::string_view value) -> std::string {
             const auto fault = parseRepeatFault(value);
             if (!fault) return "--repeat-record wants [flash:|eeprom:]INDEX[:TIMES]";
             loader.repeatFaults.push_back(*fault);
             return {};
         }},
        {"--repeat-code",
         [&](std::string_view value) -> std::string {
             const auto code = parseUnsigned(value);
             if (code == toByte(TargetCommand::Repeat) || code == toByte(TargetCommand::RepeatAlternate)) {
                 loader.repeatCode = static_cast<std::uint8_t>(*code);
                 return {};
             }
             return "--repeat-code wants 0x2D or 0x25";
         }},
        {"--drop-after-records", count("--drop-after-records", dropAfter, 1, 1000000)},
        {"--corrupt-flash", count("--corrupt-flash", corruptFlash, 0, 0x3FFFF)},
        {"--corrupt-eeprom", count("--corrupt-eeprom", corruptEeprom, 0, 0xFFF)},
        {"--flash-out", path(options.flashOut)},
        {"--eeprom-out", path(options.eepromOut)},
        {"--format",
         [&](std::string_view value) -> std::string {
             if (value == "hex") {
                 options.format = ImageFormat::IntelHex;
             } else if (value == "bin") {
                 options.format = ImageFormat::Binary;
             } else {
                 return "--format wants hex or bin";
             }
             return {};
         }},
        {"--summary-json", path(options.summaryJson)},
        {"--conversations", count("--conversations", conversations, 1, 1000000)},
        {"--next-board-ms", duration("--next-board-ms", nextBoardMs, 3600000)},
    };
    const std::map<std::string_view, bool*, std::less<>> flags{
        {"--flash", &loader.requestFlash},
        {"--eeprom", &loader.requestEeprom},
        {"--lockbits", &loader.requestLockBits},
        {"--query", &loader.sendQuery},
        {"--junk", &loader.sendJunk},
        {"--ping-during-reset", &loader.pingDuringResetText},
        {"--design-loader", &designLoader},
        {"--garble-other-speeds", &options.garbleOtherSpeeds},
        {"--busy-wait", &options.busyWait},
        {"--realtime", &options.realTime},
        {"--verbose", &options.verbose},
        {"--help", &options.help},
        {"--list-devices", &options.listDevices},
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        std::optional<std::string_view> inlineValue;
        if (const auto equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
            inlineValue = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        if (const auto flag = flags.find(argument); flag != flags.end()) {
            if (inlineValue) return std::string(argument) + " takes no value";
            *flag->second = true;
            continue;
        }
        const auto option = valued.find(argument);
        if (option == valued.end()) return "unknown option " + std::string(argument);
        std::string_view value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            return std::string(argument) + " wants a value";
        }
        if (auto error = option->second(value); !error.empty()) return error;
    }

    loader.device = findDevice(deviceName);
    if (!loader.device) return "unknown device " + deviceName + " (see --list-devices)";
    const auto& choices = loader.device->bootWordChoices;
    loader.bootWords = bootWords ? static_cast<std::uint32_t>(*bootWords) : loader.device->defaultBootWords();
    if (std::ranges::find(choices, loader.bootWords) == choices.end()) {
        std::string allowed;
        for (auto words : choices) allowed += (allowed.empty() ? "" : ", ") + std::to_string(words);
        return "--boot-words for " + std::string(loader.device->name) + " is one of " + allowed;
    }
    if (pingIntervalMs) {
        if (*pingIntervalMs <= 0) return "--ping-interval-ms must be above 0";
        loader.pingInterval = fromMilliseconds(*pingIntervalMs);
    }
    if (pingTimeoutMs) {
        if (*pingTimeoutMs <= 0) return "--ping-timeout-ms must be above 0";
        loader.pingTimeout = fromMilliseconds(*pingTimeoutMs);
    }
    loader.baud = baud ? static_cast<std::uint32_t>(*baud) : 0;
    if (options.garbleOtherSpeeds && !baud) return "--garble-other-speeds wants --baud";
    // The write times belong to the timing model: with it off the part writes at once unless
    // a time is given.
    const bool timed = loader.baud != 0;
    loader.flashPageWrite = flashWriteMs ? fromMilliseconds(*flashWriteMs)
                            : timed      ? Nanos(loader.device->flashPageWrite)
                                         : Nanos{0};
    loader.eepromByteWrite = eepromWriteMs ? fromMilliseconds(*eepromWriteMs)
                             : timed       ? Nanos(loader.device->eepromByteWrite)
                                           : Nanos{0};
    if (dropAfter) loader.dropAfterRecords = static_cast<std::uint32_t>(*dropAfter);
    loader.offerProof = !designLoader;
    if (corruptFlash) {
        if (*corruptFlash >= loader.device->flashBytes) return "--corrupt-flash lies beyond the device's Flash";
        loader.corruptFlash = static_cast<std::uint32_t>(*corruptFlash);
    }
    if (corruptEeprom) {
        if (*corruptEeprom >= loader.device->eepromBytes) return "--corrupt-eeprom lies beyond the device's EEPROM";
        loader.corruptEeprom = static_cast<std::uint32_t>(*corruptEeprom);
    }
    if (conversations) options.conversations = static_cast<unsigned>(*conversations);
    if (nextBoardMs) options.nextBoardAfter = fromMilliseconds(*nextBoardMs);
    return options;
}

std::string deviceListText() {
    std::string text = "device     code  flash    page  boot words (default last)  eeprom  flash write  eeprom write\n";
    for (const auto& device : deviceTable()) {
        std::string boot;
        for (auto words : device.bootWordChoices) boot += (boot.empty() ? "" : ",") + std::to_string(words);
        char line[200];
        std::snprintf(line, sizeof line, "%-10s 0x%02X  %6u  %4u  %-26s  %6u  %6.1f ms    %6.1f ms\n",
                      std::string(device.name).c_str(), device.deviceCode, device.flashBytes, device.pageBytes,
                      boot.c_str(), device.eepromBytes, device.flashPageWrite.count() / 1000.0,
                      device.eepromByteWrite.count() / 1000.0);
        text += line;
    }
    return text;
}

std::string helpText() {
    return R"(Usage: corvexia-target [OPTIONS]

A simulated AVR serial boot loader on a pseudo-terminal. The first line of standard output
is "PTY <path of the terminal side>"; open that path (or the --link) as the serial port.
After each conversation a summary block ("SUMMARY n" ... "END SUMMARY n") follows.

The conversation, led by the target: after a reset (the start, or the reset text arriving
while the loader is not inside a record) it pings 0x55 until the host echoes it (no echo
within the ping time-out: 0x40, and it waits for the reset text); then it reports the device,
page-size, boot-size, Flash-size and EEPROM-size codes; then, as asked below, 0x5E (query),
junk bytes, 0x28 0x3F (Flash), 0x29 0x3F (EEPROM), 0x26 (lock bits); then 0x40. After each
transfer's end marker it offers to prove the memory, as Corvexia's boot loader does: 0xD6
0xC3; a host that answers the second with 0x3C names the Flash pages to prove (two bytes
each, each answered 0x7E, then FF FF) and gets the CRC-16/CCITT of what the part holds;
any other answer (a host that echoes) goes on without it.

Device:
  --device NAME           ATmega8 ATmega16 ATmega32 ATmega48 ATmega64 ATmega88 ATmega128
                          ATmega162 (default ATmega128); --list-devices shows the figures
  --boot-words N          boot section reported and protected (default: the factory fuses,
                          the largest); records aimed at it are counted as errors
Conversation:
  --flash                 ask for the Flash (0x28 0x3F)
  --eeprom                ask for the EEPROM (0x29 0x3F)
  --lockbits              ask for the lock bits (0x26); the lock byte is taken only when
                          the second byte is its complement; FF FF is a refusal
  --query                 send 0x5E after the information codes and expect 0x24
  --junk                  send 0x00 0x6A 0x75 0xA5 one at a time (each awaits its echo)
                          after the information codes and after each request
  --design-loader         a loader of the design: no offer to prove a memory
  --reset-text TEXT       reset text (default RESET; at most 5 characters count)
  --ping-interval-ms MS   time between pings (default 30)
  --ping-timeout-ms MS    pinging gives up after this (default 3000)
Timing model (off by default):
  --baud N                pace every byte in both directions at 10 bits per byte; the host
                          line must be set to N baud, 8N1 (else a line error is counted)
  --garble-other-speeds   with --baud: while the host's line is set to another speed, every
                          byte either way arrives as 0x00, as a receiver at the wrong speed
                          reads it (a pseudo-terminal carries bytes at any speed)
  --flash-write-ms MS     per SPM page (default with --baud: 4.5; without: 0)
  --eeprom-write-ms MS    per byte (default with --baud: 8.5, ATmega48/88 3.4; without: 0)
                          A record is written after it has arrived and before it is
                          acknowledged; a 256-byte record is 256/page-size SPM pages.
Faults:
  --repeat-record [flash:|eeprom:]I[:N]
                          answer record I (0-based, within its transfer) with the repeat
                          code N times (default 1) before taking it; repeatable
  --repeat-code CODE      0x2D (default) or 0x25 for --repeat-record
                          Without faults the loader answers a page record with a wrong
                          checksum 0x2D and an EEPROM byte record with a wrong checksum 0x25.
  --ping-during-reset     while pinging, send a ping as the first byte of a reset text
                          arrives, as one already on its way would; its echo must not
                          open the conversation
  --corrupt-flash ADDRESS change the lowest bit of this Flash byte once its page is
                          written, so that the proof does not hold (0x prefix for hex)
  --corrupt-eeprom ADDRESS
                          the same for the EEPROM byte at ADDRESS
  --drop-after-records N  after the N-th record of a conversation has arrived (and been
                          written if good), close the line before answering it, write the
                          files and the summary, and exit with code 3
Output:
  --flash-out FILE        Flash contents after each conversation and at exit
  --eeprom-out FILE       EEPROM contents likewise
  --format hex|bin        bin (default): the whole memory, 0xFF where not written;
                          hex: Intel HEX, 16-byte records, all-0xFF lines left out,
                          type 02 records above 64 KB
  --summary-json FILE     every conversation so far, rewritten after each
  --conversations N       exit 0 after N conversations (default: run until stopped;
                          SIGINT and SIGTERM end the run with files and summary, exit 0)
  --next-board-ms MS      after a complete conversation, a blank board takes the target's
                          place MS after its last byte and pings (a board loop); without
                          it the board stays and waits for the reset text
  --busy-wait             keep the part's times and see the host's answers to the
                          microsecond, as a chip does: near each due time and while an
                          answer is due, look without sleeping (only while at most half
                          the cores are busy; costs a core). For benchmarks: a sleeping
                          process wakes late, and the delay counts against the host
  --realtime              sleep at real-time priority (the lowest of SCHED_FIFO) where the
                          system allows it (root, or a real-time limit), so that on a busy
                          machine the target runs as soon as its time or the host's byte
                          comes, as a chip does; spinning stays at ordinary priority. For
                          benchmarks; where it is refused the target says so and sleeps at
                          ordinary priority
  --link PATH             symbolic link to the terminal, removed at exit
  --verbose               log the conversation on standard error
  --list-devices          show the device table and exit
  --help                  show this text and exit

Exit codes: 0 done, 1 terminal or file failure, 2 bad command line, 3 line dropped.
)";
}

}  // namespace corvexia::target
