// The real corvexia-target on its pseudo-terminal, talked to as a host would.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "scratch_dir.h"

extern char** environ;

namespace corvexia::target {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::ScratchDir;

constexpr auto ReadLimit = 5s;

int millisecondsLeft(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// The simulator as a child process; killed if a test leaves it running.
class TargetProcess {
public:
    explicit TargetProcess(const std::vector<std::string>& arguments) {
        int out[2];
        int err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        ::posix_spawn_file_actions_addclose(&actions, out[0]);
        ::posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<std::string> all{CORVEXIA_TARGET_PROGRAM};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        stdout_ = out[0];
        stderr_ = err[0];
    }
    ~TargetProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) ::close(stdout_);
        if (stderr_ >= 0) ::close(stderr_);
    }
    TargetProcess(const TargetProcess&) = delete;
    TargetProcess& operator=(const TargetProcess&) = delete;

    // The first line of standard output.
    std::string firstLine() {
        const auto end = std::chrono::steady_clock::now() + ReadLimit;
        while (output_.find('\n') == std::string::npos && collect(stdout_, output_, millisecondsLeft(end))) {
        }
        return output_.substr(0, output_.find('\n'));
    }

    void signal(int number) { ::kill(pid_, number); }

    // Waits for the exit; the exit code, or empty if it did not come in time.
    std::optional<int> exitCode(std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                ::usleep(5000);
            }
        }
        return status_;
    }

    // Everything printed, once the process has ended.
    std::string output() {
        while (collect(stdout_, output_, 0)) {
        }
        return output_;
    }
    std::string errors() {
        while (collect(stderr_, errors_, 0)) {
        }
        return errors_;
    }

private:
    static bool collect(int fd, std::string& into, int timeoutMs) {
        pollfd poller{fd, POLLIN, 0};
        if (::poll(&poller, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) return false;
        into.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    pid_t pid_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    std::string output_;
    std::string errors_;
    std::optional<int> status_;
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
    ScratchDir dir;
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
    EXPECT_EQ(host.read(1), Bytes{0x40});

    EXPECT_EQ(target.exitCode(), 0);
    const std::string output = target.output();
    for (const char* line : {"\nSUMMARY 1\nend: complete\n", "\nhost line: 115200 8N1\n", "\nflash records: 1\n",
                             "\nerrors: 0\n", "\nunexpected bytes: 0\n", "\nEND SUMMARY 1\n"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << " in\n" << output;
    }
    const auto flash = testing::readBytes(dir / "flash.bin");
    ASSERT_EQ(flash.size(), 8192u);
    const auto record = pageRecord(1, 0x3C);
    EXPECT_TRUE(std::equal(record.begin() + 2, record.end() - 1, flash.begin() + 256));
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), 8192 - 256 + 1) << "one data byte is 0xFF itself";
    EXPECT_NE(testing::readText(dir / "summary.json").find("\"end\": \"complete\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "the link goes with the target";
}

TEST(TargetProgram, DroppedLineHangsUpAndExitsWithThree) {
    ScratchDir dir;
    TargetProcess target({"--device", "ATmega8", "--flash", "--drop-after-records", "1", "--ping-interval-ms", "1000",
                          "--flash-out", (dir / "flash.bin").string()});
    HostPort host(terminalOf(target));
    EXPECT_EQ(host.answerPing(7), Mega8InfoAndFlashRequest);
    host.write(pageRecord(0, 0x11));
    EXPECT_TRUE(host.read(1).empty()) << "no acknowledgement on a pulled line";
    EXPECT_EQ(target.exitCode(), 3);
    EXPECT_NE(target.output().find("\nend: drop\n"), std::string::npos);
    EXPECT_EQ(testing::readBytes(dir / "flash.bin")[0], 0x11);
}

TEST(TargetProgram, StopSignalEndsTheRunWithSummaryAndFiles) {
    ScratchDir dir;
    TargetProcess target({"--device", "ATmega8", "--flash", "--ping-interval-ms", "1000", "--format", "hex",
                          "--flash-out", (dir / "flash.hex").string(), "--eeprom-out", (dir / "eeprom.hex").string()});
    HostPort host(terminalOf(target));
    EXPECT_EQ(host.answerPing(7), Mega8InfoAndFlashRequest);
    target.signal(SIGTERM);
    EXPECT_EQ(target.exitCode(), 0);
    const std::string output = target.output();
    EXPECT_NE(output.find("\nend: interrupted\nstate: awaiting flash record 0 (0 of 259 bytes)\n"), std::string::npos)
        << output;
    EXPECT_EQ(testing::readText(dir / "flash.hex"), ":00000001FF\n");
    EXPECT_EQ(testing::readText(dir / "eeprom.hex"), ":00000001FF\n");
}

// The timing model can only make the target slower than the line allows, never faster, so
// these lower bounds hold on any machine.
TEST(TargetProgram, TimingModelPacesTheLineAndTheWrites) {
    TargetProcess target(
        {"--device", "ATmega8", "--flash", "--conversations", "1", "--baud", "9600", "--ping-interval-ms", "1000"});
    HostPort host(terminalOf(target), B9600);
    EXPECT_EQ(host.read(1), Bytes{0x55});
    host.write({0x55});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(host.read(7), Mega8InfoAndFlashRequest);
    // One bit of the echo and seven bytes of 10 bits at 9600 baud.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 8 * 1041us);
    host.write(pageRecord(2, 0));
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(host.read(1), Bytes{0x7E});
    // 259 bytes in, four 64-byte pages of 4.5 ms, the acknowledgement out.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 260 * 1041us + 4 * 4500us);
    host.write({0xFF, 0xFF});
    EXPECT_EQ(host.read(1), Bytes{0x40});
    EXPECT_EQ(target.exitCode(), 0);
    const std::string output = target.output();
    EXPECT_NE(output.find("\nline errors: 0\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\nwire baud: 9600\n"), std::string::npos);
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
