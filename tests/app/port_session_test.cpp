#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "app/cli/cli_platform.h"
#include "app/cli/port_session.h"
#include "support/pty.h"

namespace corvexia::cli {
namespace {

using namespace std::chrono_literals;

// Ctrl-C between the opening of the ports and the start of the run: the operator has
// broken off before any board began, so no reset text goes out to restart the boards on
// the line. (This test's process takes the interrupt for good: each test runs alone.)
TEST(PortSession, AnInterruptBeforeTheRunBeginsSendsNoResetText) {
    testing::TestPty pty(true);
    OutputSettings quiet;
    quiet.verbosity = Verbosity::Quiet;
    CliOutput output(quiet, stdout, stderr);
    SessionSettings settings;
    settings.port = pty.name();
    settings.lockItems = std::pair{0, 0};
    PortSession session(settings, output);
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
    EXPECT_TRUE(session.Boards().empty());
}

}  // namespace
}  // namespace corvexia::cli
