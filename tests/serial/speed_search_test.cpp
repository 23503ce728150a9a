// Finding the boot loader's speed on a pseudo-terminal, which takes any speed and carries
// bytes at all of them: the test's target speaks only when the host's end is set to its own
// speed, and otherwise sends what a receiver at another speed would read of its pings.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "serial/speed_search.h"
#include "serial/terminal_speed.h"
#include "support/pty.h"
#include "support/speed_limited_port.h"

namespace corvexia::testing {
namespace {

using namespace std::chrono_literals;

class TargetAtOneSpeed {
public:
    // Every 30 ms: the ping at its own speed; at any other, the bytes given (none: silence).
    TargetAtOneSpeed(const TestPty& pty, std::int32_t speed, std::vector<std::uint8_t> elsewhere = {0x00, 0xF8})
        : thread_([this, &pty, speed, elsewhere] {
              while (!stop_.load()) {
                  const bool mine = terminalSpeed(pty.terminal()) == speed;
                  if (mine)
                      pty.send({0x55});
                  else if (!elsewhere.empty())
                      pty.send(elsewhere);
                  std::this_thread::sleep_for(30ms);
              }
          }) {}
    ~TargetAtOneSpeed() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::shared_ptr<SerialPort> openPort(const TestPty& pty) {
    auto port = openSerialPort(pty.name(), OpenPurpose::Use).port;
    if (!port) return nullptr;
    PortTimeouts timeouts;
    timeouts.ReadTotalTimeoutMultiplier = 1;
    timeouts.ReadTotalTimeoutConstant = 5;
    port->setTimeouts(timeouts);
    return port;
}

LineSettings line() {
    LineSettings settings;
    settings.BaudRate = 115200;
    return settings;
}

TEST(SpeedSearch, TheSpeedThatHearsThePingsIsFoundAndKept) {
    for (const std::int32_t speed : {115200, 250000, 2000000, 14400}) {
        SCOPED_TRACE(speed);
        TestPty pty(true);
        const auto port = openPort(pty);
        ASSERT_TRUE(port);
        TargetAtOneSpeed target(pty, speed);
        SpeedSearch search;
        search.limit = 10s;
        EXPECT_EQ(FindPingSpeed(*port, line(), search), speed);
        EXPECT_EQ(terminalSpeed(pty.terminal()), speed) << "the port is left at the speed found";
        EXPECT_EQ(pty.receive(1, 50ms), std::vector<std::uint8_t>{}) << "nothing is sent while listening";
    }
}

// An application that prints at every speed, and its U, is no boot loader.
TEST(SpeedSearch, NoSpeedHearsPingsWithinTheLimit) {
    for (const std::vector<std::uint8_t>& noise :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'U', 'S', 'A', 'R', 'T', ' ', 'U', 'p', '\n'}}) {
        TestPty pty(true);
        const auto port = openPort(pty);
        ASSERT_TRUE(port);
        std::atomic<bool> talking{true};
        std::thread application([&] {
            while (talking.load()) {
                if (!noise.empty()) pty.send(noise);
                std::this_thread::sleep_for(20ms);
            }
        });
        SpeedSearch search;
        search.limit = 1500ms;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(FindPingSpeed(*port, line(), search), std::nullopt);
        EXPECT_LT(std::chrono::steady_clock::now() - start, search.limit + 2 * PingSearchDwell);
        talking.store(false);
        application.join();
    }
}

TEST(SpeedSearch, AStopEndsTheSearchAtOnce) {
    TestPty pty(true);
    const auto port = openPort(pty);
    ASSERT_TRUE(port);
    const auto start = std::chrono::steady_clock::now();
    SpeedSearch search;
    search.stop = [&] { return std::chrono::steady_clock::now() - start > 150ms; };
    EXPECT_EQ(FindPingSpeed(*port, line(), search), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// A speed the adapter refuses is passed over; the search goes on with the others.
TEST(SpeedSearch, ASpeedThePortRefusesIsPassedOver) {
    TestPty pty(true);
    const auto real = openPort(pty);
    ASSERT_TRUE(real);
    SpeedLimitedPort port(real, 1000000);
    TargetAtOneSpeed target(pty, 9600);
    SpeedSearch search;
    search.limit = 10s;
    EXPECT_EQ(FindPingSpeed(port, line(), search), 9600);
}

}  // namespace
}  // namespace corvexia::testing
