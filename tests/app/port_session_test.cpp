#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "app/cli/cli_platform.h"
#include "app/cli/port_session.h"
#include "support/forwarding_port.h"
#include "support/pty.h"
#include "support/speed_limited_port.h"

namespace corvexia::cli {
namespace {

using namespace std::chrono_literals;
using testing::ForwardingPort;

// A session's pieces on a pseudo-terminal of its own, with only errors and results told.
class PortSessionTest : public ::testing::Test {
protected:
    SessionSettings settings() const {
        SessionSettings session;
        session.port = pty.name();
        session.lockItems = std::pair{0, 0};
        return session;
    }
    // The system's ports, each one opened seen through a Port of the test's.
    template <class Port, class... Arguments>
    static PortBackend wrappingEachPort(Arguments... arguments) {
        PortBackend backend = PortBackend::System();
        backend.openSerialPort = [arguments...](const std::string& name, OpenPurpose purpose) {
            PortOpenResult opened = openSerialPort(name, purpose);
            if (opened) opened.port = std::make_shared<Port>(opened.port, arguments...);
            return opened;
        };
        return backend;
    }

    static OutputSettings quiet() {
        OutputSettings settings;
        settings.verbosity = Verbosity::Quiet;
        return settings;
    }

    testing::TestPty pty{true};
    CliOutput output{quiet(), stdout, stderr};
};

// Ctrl-C between the opening of the ports and the start of the run: the operator has
// broken off before any board began, so no reset text goes out to restart the boards on
// the line. (This test's process takes the interrupt for good: each test runs alone.)
TEST_F(PortSessionTest, AnInterruptBeforeTheRunBeginsSendsNoResetText) {
    PortSession session(settings(), output);
    ASSERT_TRUE(session.LoadImages());
    ASSERT_TRUE(session.Open()) << session.OpenProblem();

    installInterruptHandler();
    std::raise(SIGINT);
    ASSERT_TRUE(interruptRequested());
    session.Begin();

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!session.Ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(session.Ended()) << "the session ends at once";
    EXPECT_TRUE(session.WaitForEnd(5s));
    EXPECT_TRUE(pty.receive(5, 100ms).empty()) << "no reset text";
    EXPECT_EQ(session.Counts().total(), 0u);
}

// Answering the target fails (memory running out while the answer is made, say): the board
// fails at once with that as its reason, not with the silence that follows.
class FailingEcho final : public ForwardingPort {
public:
    explicit FailingEcho(std::shared_ptr<SerialPort> port) : ForwardingPort(std::move(port)) {}
    IoResult write(const std::uint8_t* d, std::size_t n) override {
        if (n == 1 && d[0] == 0x55) throw std::bad_alloc();
        return port_->write(d, n);
    }
};

TEST_F(PortSessionTest, AFailureWhileTheTargetIsAnsweredFailsTheBoardWithItsCause) {
    PortSession session(settings(), output, wrappingEachPort<FailingEcho>());
    ASSERT_TRUE(session.Open()) << session.OpenProblem();
    session.Begin();
    EXPECT_EQ(pty.receive(5, 2s), (std::vector<std::uint8_t>{'R', 'E', 'S', 'E', 'T'}));
    // Past the reset text's stale-ping time, the target's ping is answered.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(pty.send({0x55}));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!session.Ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(session.Ended());
    ASSERT_TRUE(session.WaitForEnd(5s));
    EXPECT_EQ(session.Counts().failed, 1u);
    const auto board = session.LastBoard();
    ASSERT_TRUE(board);
    EXPECT_EQ(board->failure, BoardFailure::PassFailed);
    EXPECT_EQ(board->reason, "Answering the target failed: std::bad_alloc");
}

// The adapter's driver refuses the speed asked for: the port is not used, and the operator
// is told which speed, not that the line settings in general failed.
TEST_F(PortSessionTest, ASpeedTheAdapterRefusesIsNamed) {
    const PortBackend backend = wrappingEachPort<testing::SpeedLimitedPort>(std::int32_t{1000000});
    for (const std::int32_t speed : {2000000, 1000000}) {
        SessionSettings limited = settings();
        limited.baud = speed;
        PortSession session(limited, output, backend);
        const bool refused = speed > 1000000;
        EXPECT_EQ(session.Open(), !refused) << speed;
        if (refused) {
            EXPECT_EQ(session.OpenProblem(), pty.name() +
                                                 " does not take 2000000 bit/s: the system or the adapter's "
                                                 "driver refuses that speed");
        } else {
            EXPECT_EQ(session.Baud(), 1000000);
            session.Stop();
            EXPECT_TRUE(session.WaitForEnd(5s));
        }
    }
}

}  // namespace
}  // namespace corvexia::cli
