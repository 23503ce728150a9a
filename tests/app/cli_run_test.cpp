// A whole command-line run with its ports in the test's hands: Ctrl-C arriving at each
// step of opening a port, the receive thread's first pass included, ends the run at once
// with exit code 130. Each run has a process of its own, since an interrupt is the
// process's for good.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/cli/cli_run.h"
#include "support/forwarding_port.h"
#include "support/pty.h"
#include "support/recording_port.h"
#include "support/temp_dir.h"

namespace corvexia::cli {
namespace {

using namespace std::chrono_literals;
using testing::ForwardingPort;

// The steps of an open at which the interrupt can come.
enum class OpenStep { Opening, ReadingSettings, SettingTimeouts, WritingSettings, FirstRead };

// Forwards to the real port, and raises the interrupt at one step.
class InterruptedPort final : public ForwardingPort {
public:
    InterruptedPort(std::shared_ptr<SerialPort> port, OpenStep at) : ForwardingPort(std::move(port)), at_(at) {}
    bool getLineSettings(LineSettings& s) override {
        at(OpenStep::ReadingSettings);
        return port_->getLineSettings(s);
    }
    bool setLineSettings(const LineSettings& s) override {
        at(OpenStep::WritingSettings);
        return port_->setLineSettings(s);
    }
    bool setTimeouts(const PortTimeouts& t) override {
        at(OpenStep::SettingTimeouts);
        return port_->setTimeouts(t);
    }
    IoResult read(std::uint8_t* b, std::size_t n, ReadWait w) override {
        // On the receive thread, while the main thread may still be opening.
        at(OpenStep::FirstRead);
        return port_->read(b, n, w);
    }

private:
    void at(OpenStep step) {
        if (step == at_ && !raised_.exchange(true)) ::raise(SIGINT);
    }
    const OpenStep at_;
    std::atomic<bool> raised_{false};
};

// The run's exit code, or -1 when it had not ended within the bound.
int runInterruptedAt(OpenStep step, const std::string& port, std::chrono::seconds bound) {
    const pid_t child = ::fork();
    if (child == 0) {
        PortBackend backend = PortBackend::System();
        backend.openSerialPort = [step](const std::string& name, OpenPurpose purpose) {
            if (step == OpenStep::Opening) ::raise(SIGINT);
            PortOpenResult opened = openSerialPort(name, purpose);
            if (opened) opened.port = std::make_shared<InterruptedPort>(opened.port, step);
            return opened;
        };
        CliOptions options;
        options.ports = {port};
        options.lockItems = std::pair{0, 0};
        options.output.verbosity = Verbosity::Quiet;
        ::_exit(RunCli(options, backend));
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CliRun, AnInterruptAtAnyStepOfTheOpenEndsTheRunAt130) {
    const struct Case {
        const char* name;
        OpenStep step;
    } cases[] = {
        {"before the port opens", OpenStep::Opening},
        {"while its settings are read", OpenStep::ReadingSettings},
        {"while its time-outs are set", OpenStep::SettingTimeouts},
        {"while its settings are written", OpenStep::WritingSettings},
        {"in the receive thread's first read", OpenStep::FirstRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestPty pty(true);
        EXPECT_EQ(runInterruptedAt(c.step, pty.name(), 10s), ExitInterrupted);
        EXPECT_TRUE(pty.receive(5, 50ms).empty()) << "no reset text once the operator has broken off";
    }
}

// --reset dtr pulses the board's own line once the port is open, before anything is
// answered; the text reset sends no pulse, and the pulse sends no text. Seen through a
// recording port, since a pseudo-terminal has no modem lines.
TEST(CliRun, TheBoardsResetLineIsPulsedWhenItsPortOpens) {
    const struct Case {
        const char* name;
        ResetChoice reset;
        std::size_t changes;
        const char* text;
    } cases[] = {
        {"dtr+rts", {ResetChoice::Kind::Lines, ModemLines::DtrAndRts, 60ms}, 2, ""},
        {"text", {ResetChoice::Kind::Text, ModemLines::None, 60ms}, 0, "RESET"},
        {"none", {ResetChoice::Kind::None, ModemLines::None, 60ms}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestPty pty(true);
        std::shared_ptr<testing::RecordingPort> recording;
        PortBackend backend = PortBackend::System();
        backend.openSerialPort = [&](const std::string& name, OpenPurpose purpose) {
            PortOpenResult opened = openSerialPort(name, purpose);
            if (opened && purpose == OpenPurpose::Use)
                opened.port = recording = std::make_shared<testing::RecordingPort>(opened.port);
            return opened;
        };
        CliOptions options;
        options.ports = {pty.name()};
        options.lockItems = std::pair{0, 0};
        options.reset = c.reset;
        options.limits.beforeConversation = 300ms;
        options.output.verbosity = Verbosity::Quiet;
        EXPECT_EQ(RunCli(options, backend), ExitBoardFailed) << "no target came";
        ASSERT_TRUE(recording);
        const std::vector<testing::LineChange> changes = recording->changes();
        ASSERT_EQ(changes.size(), c.changes);
        if (c.changes == 2) {
            EXPECT_EQ(changes[0].lines, ModemLines::DtrAndRts);
            EXPECT_TRUE(changes[0].asserted);
            EXPECT_FALSE(changes[1].asserted);
            EXPECT_GE(changes[1].at - changes[0].at, 60ms);
        }
        const std::vector<std::uint8_t> sent = pty.receive(5, 100ms);
        EXPECT_EQ(std::string(sent.begin(), sent.end()), c.text);
    }
}

// Ports by their USB identity, from a fake sysfs tree whose adapters' devices are
// pseudo-terminals: usb:VID:PID:* takes every matching adapter as a port of the gang.
TEST(CliRun, AUsbPatternTakesEveryMatchingAdapterAsAPort) {
    namespace fs = std::filesystem;
    testing::TempDir dir;
    std::vector<std::unique_ptr<testing::TestPty>> ptys;
    auto adapter = [&](const std::string& bus, const std::string& tty, const std::string& pid,
                       const std::string& serial) {
        const fs::path usb = dir.path() / "sys/devices/usb1" / bus;
        fs::create_directories(usb / (bus + ":1.0") / tty);
        std::ofstream(usb / "idVendor") << "0403\n";
        std::ofstream(usb / "idProduct") << pid << "\n";
        std::ofstream(usb / "serial") << serial << "\n";
        const fs::path entry = dir.path() / "sys/class/tty" / tty;
        fs::create_directories(entry);
        fs::create_symlink(usb / (bus + ":1.0") / tty, entry / "device");
        ptys.push_back(std::make_unique<testing::TestPty>(true));
        fs::create_directories(dir.path() / "dev");
        fs::create_symlink(ptys.back()->name(), dir.path() / "dev" / tty);
    };
    adapter("1-1", "ttyUSB0", "6001", "A1");
    adapter("1-2", "ttyUSB1", "6001", "A2");
    adapter("1-3", "ttyUSB2", "6015", "B1");
    CliOptions options;
    options.ports = {"usb:0403:6001:*"};
    options.usbSource = {(dir.path() / "sys").string(), (dir.path() / "dev").string()};
    options.lockItems = std::pair{0, 0};
    options.limits.beforeConversation = 200ms;
    options.output.verbosity = Verbosity::Quiet;
    EXPECT_EQ(RunCli(options, PortBackend::System()), ExitBoardFailed);
    for (std::size_t i = 0; i < ptys.size(); ++i) {
        const std::vector<std::uint8_t> sent = ptys[i]->receive(5, 100ms);
        EXPECT_EQ(std::string(sent.begin(), sent.end()), i < 2 ? "RESET" : "") << "adapter " << i;
    }
    // A pattern that names none, and one that names two where one is meant, stop the run
    // before any port.
    for (const char* pattern : {"usb:0403:6010:*", "usb:0403:6001"}) {
        options.ports = {pattern};
        EXPECT_EQ(RunCli(options, PortBackend::System()), ExitPortUnavailable) << pattern;
    }
}

}  // namespace
}  // namespace corvexia::cli
