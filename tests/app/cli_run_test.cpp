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
#include <thread>

#include "app/cli/cli_run.h"
#include "support/pty.h"

namespace corvexia::cli {
namespace {

using namespace std::chrono_literals;

// The steps of an open at which the interrupt can come.
enum class OpenStep { Opening, ReadingSettings, SettingTimeouts, WritingSettings, FirstRead };

// Forwards to the real port, and raises the interrupt at one step.
class InterruptedPort final : public SerialPort {
public:
    InterruptedPort(std::shared_ptr<SerialPort> port, OpenStep at) : port_(std::move(port)), at_(at) {}
    const std::string& name() const override { return port_->name(); }
    bool isTerminal() const override { return port_->isTerminal(); }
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
    IoResult write(const std::uint8_t* d, std::size_t n) override { return port_->write(d, n); }
    void clearErrors() override { port_->clearErrors(); }
    bool setModemLines(ModemLines l, bool a) override { return port_->setModemLines(l, a); }
    void close() override { port_->close(); }
    bool lost() const override { return port_->lost(); }
    std::string lostReason() const override { return port_->lostReason(); }

private:
    void at(OpenStep step) {
        if (step == at_ && !raised_.exchange(true)) ::raise(SIGINT);
    }
    std::shared_ptr<SerialPort> port_;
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

}  // namespace
}  // namespace corvexia::cli
