// The real corvexia-target on its pseudo-terminal, talked to as a host would.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace corvexia::target {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using corvexia::testing::TempDir;

constexpr auto ReadLimit = 5s;

int millisecondsLeft(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// The simulator as a child process; killed if a test leaves it running.
class TargetProcess : public corvexia::testing::ChildProcess {
public:
    explicit TargetProcess(std::vector<std::string> arguments) : ChildProcess(withProgram(std::move(arguments))) {}

    // The first line of standard output.
    std::string firstLine() {
        waitForOutput("\n", ReadLimit);
        return output().substr(0, output().find('\n'));
    }
    std::optional<int> exitCode(std::chrono::milliseconds limit = 5000ms) { return waitForExit(limit); }

private:
    static std::vector<std::string> withProgram(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), CORVEXIA_TARGET_PROGRAM);
        return arguments;
    }
};

// The host's end of the line: raw, 8N1, at a chosen speed.
class HostPort {
public:
    explicit HostPort(const std::string& path, speed_t speed = B115200) { open(path, speed); }
    ~HostPort() { close(); }
    HostPort(const HostPort&) = delete;
    HostPort& operator=(const HostPort&) = delete;

    void open(const std::string& path, speed_t speed) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        termios settings{};
        if (fd_ < 0 || ::tcgetattr(fd_, &settings) != 0) return;
        ::cfmakeraw(&settings);
        ::cfsetspeed(&settings, speed);
        ::tcsetattr(fd_, TCSANOW, &settings);
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool isOpen() const { return fd_ >= 0; }

    void write(const Bytes& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    // Up to `count` bytes, fewer if the line goes quiet or fails.
    Bytes read(std::size_t count) {
        Bytes bytes;
        const auto end = std::chrono::steady_clock::now() + ReadLimit;
        while (bytes.size() < count) {
            pollfd poller{fd_, POLLIN, 0};
            if (::poll(&poller, 1, millisecondsLeft(end)) <= 0) break;
            std::uint8_t buffer[512];
            const ssize_t got = ::read(fd_, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (got <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }

    // Answers the ping; returns what follows it (pings sent meanwhile left out).
    Bytes answerPing(std::size_t following) {
        EXPECT_EQ(read(1), Bytes{0x55});
        write({0x55});
        Bytes after;
        while (after.size() < following) {
            const auto next = read(1);
            if (next.empty()) break;
            if (!(after.empty() && next[0] == 0x55)) after.push_back(next[0]);
        }
        return after;
    }

private:
    int fd_ = -1;
};

std::string terminalOf(TargetProcess& target) {
    const std::string line = target.firstLine();
    EXPECT_EQ(line.rfind("PTY /dev/", 0), 0u) << line;
    return line.size() > 4 ? line.substr(4) : std::string();
}

Bytes pageRecord(std::uint8_t page, std::uint8_t seed) {
    Bytes record{0x00, page};
    unsigned sum = 0;
    for (int i = 0; i < 256; ++i) {
        record.push_back(static_cast<std::uint8_t>(seed ^ i));
        sum += record.back();
    }
    record.push_back(static_cast<std::uint8_t>(sum));
    return record;
}

const Bytes Mega8InfoAndFlashRequest{0x41, 0x52, 0x64, 0x6C, 0x31, 0x28, 0x3F};

TEST(TargetProgram, FlashConversationSurvivesTheHostReopeningThePort) {
    TempDir dir;
    const auto link = dir / "port";
    TargetProcess target({"--device", "ATmega8", "--flash", "--conversations", "1", "--ping-interval-ms", "1000",
                          "--flash-out", (dir / "flash.bin").string(), "--summary-json",
                          (dir / "summary.json").string(), "--link", link.string()});
    const std::string terminal = terminalOf(target);
    ASSERT_EQ(std::filesystem::read_symlink(link), terminal);

    HostPort host(link.string());
    ASSERT_TRUE(host.isOpen());
    EXPECT_EQ(host.answerPing(7), Mega8InfoAndFlashRequest);
    // The host closes the port and opens it again, as on a change of speed.
    host.close();
    ::usleep(100'000);
    host.open(link.string(), B115200);
    host.write(pageRecord(1, 0x3C));
    EXPECT_EQ(host.read(1), Bytes{0x7E});
    host.write({0xFF, 0xFF});
    // The offer to prove the Flash, answered as a host that does not verify answers it.
    EXPECT_EQ(host.read(2), (Bytes{0xD6, 0xC3}));
    host.write({0xD6, 0xC3});
    EXPECT_EQ(host.read(1), Bytes{0x40});

    EXPECT_EQ(target.exitCode(), 0);
    const std::string output = target.output();
    for (const char* line :
         {"\nSUMMARY 1\nend: complete\n", "\nhost line: 115200 8N1\n", "\nflash records: 1\n",
          "\nflash proof: declined\n", "\nerrors: 0\n", "\nunexpected bytes: 0\n", "\nEND SUMMARY 1\n"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << " in\n" << output;
    }
    const auto flash = corvexia::testing::readBytes(dir / "flash.bin");
    ASSERT_EQ(flash.size(), 8192u);
    const auto record = pageRecord(1, 0x3C);
    EXPECT_TRUE(std::equal(record.begin() + 2, record.end() - 1, flash.begin() + 256));
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), 8192 - 256 + 1) << "one data byte is 0xFF itself";
    EXPECT_NE(corvexia::testing::readFile(dir / "summary.json").find("\"end\": \"complete\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "the link goes with the target";
}

TEST(TargetProgram, DroppedLineHangsUpAndExitsWithThree) {
    TempDir dir;
    TargetProcess target({"--device", "ATmega8", "--flash", "--drop-after-records", "1", "--ping-interval-ms", "1000",
                          "--flash-out", (dir / "flash.bin").string()});
    HostPort host(terminalOf(target));
    EXPECT_EQ(host.answerPing(7), Mega8InfoAndFlashRequest);
    host.write(pageRecord(0, 0x11));
    EXPECT_TRUE(host.read(1).empty()) << "no acknowledgement on a pulled line";
    EXPECT_EQ(target.exitCode(), 3);
    EXPECT_NE(target.output().find("\nend: drop\n"), std::string::npos);
    EXPECT_EQ(corvexia::testing::readBytes(dir / "flash.bin")[0], 0x11);
}

TEST(TargetProgram, StopSignalEndsTheRunWithSummaryAndFiles) {
    TempDir dir;
    TargetProcess target({"--device", "ATmega8", "--flash", "--ping-interval-ms", "1000", "--format", "hex",
                          "--flash-out", (dir / "flash.hex").string(), "--eeprom-out", (dir / "eeprom.hex").string()});
    HostPort host(terminalOf(target));
    EXPECT_EQ(host.answerPing(7), Mega8InfoAndFlashRequest);
    target.signal(SIGTERM);
    EXPECT_EQ(target.exitCode(), 0);
    const std::string output = target.output();
    EXPECT_NE(output.find("\nend: interrupted\nstate: awaiting flash record 0 (0 of 259 bytes)\n"), std::string::npos)
        << output;
    EXPECT_EQ(corvexia::testing::readFile(dir / "flash.hex"), ":00000001FF\n");
    EXPECT_EQ(corvexia::testing::readFile(dir / "eeprom.hex"), ":00000001FF\n");
}

// The timing model can only make the target slower than the line allows, never faster, so
// these lower bounds hold on any machine.
// Busy waiting changes how the target waits, never when its bytes leave.
TEST(TargetProgram, TimingModelPacesTheLineAndTheWrites) {
    for (const bool busyWait : {false, true}) {
        SCOPED_TRACE(busyWait ? "busy waiting" : "sleeping");
        std::vector<std::string> arguments{
            "--device", "ATmega8", "--flash", "--conversations", "1", "--baud", "9600", "--ping-interval-ms", "1000"};
        if (busyWait) arguments.push_back("--busy-wait");
        TargetProcess target(arguments);
        HostPort host(terminalOf(target), B9600);
        EXPECT_EQ(host.read(1), Bytes{0x55});
        // Each clock starts before its write: the target may read the bytes before the
        // write has returned here.
        auto started = std::chrono::steady_clock::now();
        host.write({0x55});
        EXPECT_EQ(host.read(7), Mega8InfoAndFlashRequest);
        // The echo and seven bytes, each of 10 bits at 9600 baud.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 8 * 1041us);
        started = std::chrono::steady_clock::now();
        host.write(pageRecord(2, 0));
        EXPECT_EQ(host.read(1), Bytes{0x7E});
        // 259 bytes in, four 64-byte pages of 4.5 ms, the acknowledgement out.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 260 * 1041us + 4 * 4500us);
        host.write({0xFF, 0xFF});
        EXPECT_EQ(host.read(2), (Bytes{0xD6, 0xC3}));
        host.write({0xD6, 0xC3});
        EXPECT_EQ(host.read(1), Bytes{0x40});
        EXPECT_EQ(target.exitCode(), 0);
        const std::string output = target.output();
        EXPECT_NE(output.find("\nline errors: 0\n"), std::string::npos) << output;
        EXPECT_NE(output.find("\nwire baud: 9600\n"), std::string::npos);
    }
}

// Whether this process may put a thread at real-time priority: the target, its child, may
// then too.
bool realTimeAllowed() {
    bool allowed = false;
    std::thread([&] {
        sched_param parameter{};
        parameter.sched_priority = ::sched_get_priority_min(SCHED_FIFO);
        allowed = ::sched_setscheduler(0, SCHED_FIFO, &parameter) == 0;
    }).join();
    return allowed;
}

// Without --busy-wait the loop always sleeps, so with --realtime it waits at real-time
// priority from the start where that is allowed, and says so where it is not.
TEST(TargetProgram, RealTimeWaitsWhereTheSystemAllowsThem) {
    const bool allowed = realTimeAllowed();
    TempDir dir;
    TargetProcess target({"--device", "ATmega8", "--flash", "--ping-interval-ms", "1000", "--realtime",
                          "--summary-json", (dir / "summary.json").string()});
    HostPort host(terminalOf(target));
    EXPECT_EQ(host.answerPing(7), Mega8InfoAndFlashRequest);
    EXPECT_EQ(::sched_getscheduler(target.pid()), allowed ? SCHED_FIFO : SCHED_OTHER);
    target.signal(SIGTERM);
    EXPECT_EQ(target.exitCode(), 0);
    const std::string summary = corvexia::testing::readFile(dir / "summary.json");
    EXPECT_NE(summary.find(allowed ? "\"real_time\": true" : "\"real_time\": false"), std::string::npos) << summary;
    EXPECT_EQ(target.errors().find("--realtime: ") != std::string::npos, !allowed) << target.errors();
}

TEST(TargetProgram, CommandLineMistakesExitWithTwo) {
    TargetProcess help({"--help"});
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_EQ(help.output().rfind("Usage: corvexia-target", 0), 0u);
    TargetProcess wrong({"--device", "ATtiny13"});
    EXPECT_EQ(wrong.exitCode(), 2);
    EXPECT_NE(wrong.errors().find("unknown device ATtiny13"), std::string::npos);
    EXPECT_TRUE(wrong.output().empty()) << "no terminal is opened for a bad command line";
}

}  // namespace
}  // namespace corvexia::target
