// The POSIX port back end on pseudo-terminals: line settings, exclusive use, reads with a
// time-out, whole writes, and a port whose other side has gone.
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "serial/link_timing.h"
#include "serial/serial_port.h"
#include "serial/terminal_speed.h"
#include "tests/serial/serial_support.h"

namespace corvexia::testing {
namespace {

LineSettings linkSettings(std::int32_t speed) {
    LineSettings settings;
    settings.BaudRate = speed;
    return settings;  // 8 data bits, no parity, one stop bit, no flow control, RTS off
}

std::shared_ptr<SerialPort> openConfigured(const Pty& pty, std::int32_t speed = 115200) {
    auto port = openSerialPort(pty.name(), OpenPurpose::Use).port;
    if (!port) return nullptr;
    LineSettings settings;
    if (!port->getLineSettings(settings) || !port->setLineSettings(linkSettings(speed))) return nullptr;
    PortTimeouts timeouts;
    timeouts.ReadTotalTimeoutMultiplier = ReadTotalTimeoutMultiplier;
    timeouts.ReadTotalTimeoutConstant = ReadTotalTimeoutConstant;
    port->setTimeouts(timeouts);
    return port;
}

class LineSettingsTest : public ::testing::TestWithParam<std::pair<std::int32_t, speed_t>> {};

TEST_P(LineSettingsTest, RawEightNoneOneAtTheChosenSpeedWithoutFlowControl) {
    Pty pty;
    // Start from a terminal set up for something else entirely.
    termios busy = pty.settings();
    busy.c_cflag = (busy.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    busy.c_iflag |= IXON | IXOFF | ICRNL;
    busy.c_lflag |= ICANON | ECHO | ISIG;
    busy.c_oflag |= OPOST | ONLCR;
    ::cfsetspeed(&busy, B1200);
    ASSERT_EQ(::tcsetattr(pty.terminal(), TCSANOW, &busy), 0);

    const auto port = openConfigured(pty, GetParam().first);
    ASSERT_TRUE(port);
    const termios t = pty.settings();
    EXPECT_EQ(::cfgetospeed(&t), GetParam().second);
    EXPECT_EQ(::cfgetispeed(&t), GetParam().second);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

INSTANTIATE_TEST_SUITE_P(BaudRateTable, LineSettingsTest,
                         ::testing::Values(std::pair{9600, speed_t{B9600}}, std::pair{19200, speed_t{B19200}},
                                           std::pair{38400, speed_t{B38400}}, std::pair{57600, speed_t{B57600}},
                                           std::pair{115200, speed_t{B115200}}));

// Any speed is set as a number (a pseudo-terminal takes every one), and read back as set.
TEST(SerialPortTest, AnySpeedIsSetAsItsNumber) {
    Pty pty;
    auto port = openSerialPort(pty.name(), OpenPurpose::Use).port;
    ASSERT_TRUE(port);
    LineSettings settings;
    ASSERT_TRUE(port->getLineSettings(settings));
    for (const std::int32_t speed : {250000, 12345, 2000000, 14400}) {
        EXPECT_TRUE(port->setLineSettings(linkSettings(speed))) << speed;
        EXPECT_FALSE(port->speedRefused());
        EXPECT_EQ(terminalSpeed(pty.terminal()), speed);
        ASSERT_TRUE(port->getLineSettings(settings));
        EXPECT_EQ(settings.BaudRate, speed);
        const termios t = pty.settings();
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << "the rest of the line as before";
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    }
    EXPECT_FALSE(port->setLineSettings(linkSettings(0)));
    EXPECT_TRUE(port->speedRefused()) << "a speed of no bits is none the driver takes";
}

// A driver rounds a speed its divider cannot make exactly; one that reports another
// speed altogether has put a substitute in its place (often 9600).
TEST(SerialPortTest, ARoundedSpeedIsTheSpeedASubstituteIsNot) {
    EXPECT_TRUE(SameLineSpeed(250000, 250000));
    EXPECT_TRUE(SameLineSpeed(250000, 249600)) << "a CP210x's nearest";
    EXPECT_TRUE(SameLineSpeed(115200, 118000));
    EXPECT_FALSE(SameLineSpeed(115200, 118100));
    EXPECT_FALSE(SameLineSpeed(2000000, 9600));
    EXPECT_FALSE(SameLineSpeed(250000, 230400));
    EXPECT_FALSE(SameLineSpeed(0, 0));
}

TEST(SerialPortTest, AFileThatIsNoTerminalHasNoLineSettings) {
    char path[] = "/tmp/corvexia-not-a-port-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        auto port = openSerialPort(path, OpenPurpose::Use).port;
        ASSERT_TRUE(port);
        EXPECT_FALSE(port->isTerminal());
        LineSettings settings;
        EXPECT_FALSE(port->getLineSettings(settings));
    }
    ::unlink(path);
}

// Another program holds the port: with a lock, or with the terminal's exclusive flag
// (which does not stop root from opening it, but must still keep Corvexia out).
struct Holder {
    const char* name;
    std::function<void(int fd)> take;
    std::function<void(int fd)> release;
};

class HeldPortTest : public ::testing::TestWithParam<Holder> {};

TEST_P(HeldPortTest, IsNeitherProbedNorOpenedUntilReleased) {
    Pty pty;
    const int other = ::open(pty.name().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    GetParam().take(other);
    EXPECT_FALSE(openSerialPort(pty.name(), OpenPurpose::Probe));
    EXPECT_FALSE(openSerialPort(pty.name(), OpenPurpose::Use));
    GetParam().release(other);
    EXPECT_TRUE(openSerialPort(pty.name(), OpenPurpose::Probe));
    ::close(other);
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldPortTest,
                         ::testing::Values(Holder{"flock", [](int fd) { ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0); },
                                                  [](int fd) { ::flock(fd, LOCK_UN); }},
                                           Holder{"exclusive", [](int fd) { ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0); },
                                                  [](int fd) { ::ioctl(fd, TIOCNXCL); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A late echo of a ping, or anything else the line carried while nobody had the port
// open, would put the next conversation one byte out of step.
TEST(SerialPortTest, WhatArrivedBeforeTheOpenIsThrownAwayForUseButNotByAProbe) {
    Pty pty;
    // Raw from the start, so that the bytes count as waiting without a line end.
    termios raw = pty.settings();
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(pty.terminal(), TCSANOW, &raw), 0);
    pty.write({0x55, 0x7E});
    ASSERT_TRUE(pumpUntil([&] { return pty.waitingInput() == 2; }));
    EXPECT_TRUE(openSerialPort(pty.name(), OpenPurpose::Probe));
    EXPECT_EQ(pty.waitingInput(), 2) << "a probe reads nothing and throws nothing away";
    const auto port = openConfigured(pty);
    ASSERT_TRUE(port);
    EXPECT_EQ(pty.waitingInput(), 0);
    std::uint8_t byte = 0;
    EXPECT_EQ(port->read(&byte, 1, ReadWait::UpToTimeout).count, 0u);
    pty.write({0x41});
    EXPECT_EQ(port->read(&byte, 1, ReadWait::UpToTimeout).count, 1u);
    EXPECT_EQ(byte, 0x41);
}

TEST(SerialPortTest, AnOpenPortKeepsASecondOpenOutAndCloseLetsItIn) {
    Pty pty;
    auto port = openSerialPort(pty.name(), OpenPurpose::Use).port;
    ASSERT_TRUE(port);
    EXPECT_FALSE(openSerialPort(pty.name(), OpenPurpose::Probe));
    // Still owned (as by a receive thread that has not ended yet), but closed: the port
    // can be had again at once.
    port->close();
    EXPECT_TRUE(openSerialPort(pty.name(), OpenPurpose::Use));
}

TEST(SerialPortTest, AClosedPortNeitherReadsNorWrites) {
    Pty pty;
    auto port = openConfigured(pty);
    ASSERT_TRUE(port);
    port->close();
    pty.write({1, 2, 3});
    std::uint8_t buffer[4];
    EXPECT_EQ(port->read(buffer, 3, ReadWait::UpToTimeout).status, IoStatus::Closed);
    const std::uint8_t data[] = {9, 9};
    EXPECT_EQ(port->write(data, 2).status, IoStatus::Closed);
    EXPECT_TRUE(pty.readAll(10ms).empty());
    EXPECT_TRUE(pumpUntil([&] { return pty.waitingInput() == 3; }));
}

TEST(SerialPortTest, ATimedReadTakesWhatCameWithinItsTimeOut) {
    Pty pty;
    auto port = openConfigured(pty);
    ASSERT_TRUE(port);
    pty.write({0x11});
    ASSERT_TRUE(pumpUntil([&] { return pty.waitingInput() == 1; }));
    std::uint8_t buffer[4] = {};
    const auto start = std::chrono::steady_clock::now();
    const IoResult result = port->read(buffer, FollowUpReadSize, ReadWait::UpToTimeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status, IoStatus::Ok);
    ASSERT_EQ(result.count, 1u);
    EXPECT_EQ(buffer[0], 0x11);
    // Fewer bytes than asked for: the read waits out 5 ms + 1 ms per byte asked for.
    EXPECT_GE(waited,
              std::chrono::milliseconds(ReadTotalTimeoutConstant + FollowUpReadSize * ReadTotalTimeoutMultiplier));
}

TEST(SerialPortTest, AReadOfWaitingBytesTakesAtMostWhatWasAskedFor) {
    Pty pty;
    auto port = openConfigured(pty);
    ASSERT_TRUE(port);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(port->read(buffer, 4, ReadWait::WaitingOnly).count, 0u);
    pty.write({1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(pumpUntil([&] { return pty.waitingInput() == 6; }));
    const IoResult result = port->read(buffer, 4, ReadWait::WaitingOnly);
    EXPECT_EQ(result.status, IoStatus::Ok);
    ASSERT_EQ(result.count, 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(pty.waitingInput(), 2);
}

TEST(SerialPortTest, ALongRunGoesOutWholeAndInOrder) {
    Pty pty;
    auto port = openConfigured(pty);
    ASSERT_TRUE(port);
    // More than the terminal's buffer holds: the write must wait for the target to read.
    std::vector<std::uint8_t> run(64 * 1024);
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    IoResult result;
    std::thread writer([&] { result = port->write(run.data(), run.size()); });
    const std::vector<std::uint8_t> received = pty.read(run.size(), 20s);
    writer.join();
    EXPECT_EQ(result.status, IoStatus::Ok);
    EXPECT_EQ(result.count, run.size());
    EXPECT_TRUE(received == run) << "received " << received.size() << " bytes";
}

TEST(SerialPortTest, APortWhoseOtherSideHasGoneIsLostWithTheSystemsReason) {
    Pty pty;
    auto port = openConfigured(pty);
    ASSERT_TRUE(port);
    pty.closeMaster();
    std::uint8_t buffer[1];
    EXPECT_EQ(port->read(buffer, 1, ReadWait::UpToTimeout).status, IoStatus::Lost);
    EXPECT_TRUE(port->lost());
    EXPECT_EQ(port->lostReason(), "Input/output error");
    const std::uint8_t data[] = {1};
    EXPECT_EQ(port->write(data, 1).status, IoStatus::Lost);
}

// A target that stops reading: the terminal's buffer fills, and the write that no longer
// fits ends after its bound (one second plus twice its line time), the port lost.
TEST(SerialPortTest, AWriteTheTargetNeverTakesEndsAndThePortCountsAsLost) {
    Pty pty;
    auto port = openConfigured(pty);
    ASSERT_TRUE(port);
    const std::vector<std::uint8_t> record(PageRecordSize, 0x5A);
    std::future<IoResult> last;
    std::size_t written = 0;
    for (int i = 0; i < 1000; ++i) {
        auto writing = std::async(std::launch::async, [&] { return port->write(record.data(), record.size()); });
        ASSERT_EQ(writing.wait_for(30s), std::future_status::ready) << "a write that never ends";
        const IoResult result = writing.get();
        written += result.count;
        if (result.status != IoStatus::Ok) {
            EXPECT_EQ(result.status, IoStatus::Lost);
            break;
        }
    }
    EXPECT_TRUE(port->lost());
    EXPECT_EQ(port->lostReason(), std::strerror(ETIMEDOUT));
    EXPECT_EQ(static_cast<std::size_t>(pty.readAll(10ms).size()), written) << "what the driver took went out";
    EXPECT_EQ(port->write(record.data(), 1).status, IoStatus::Lost) << "nothing waits on a lost port";
}

// The end of the program ends a write's wait at once, also one whose bound is minutes
// away. Run in a process of its own: the request holds for the rest of the process.
TEST(SerialPortDeathTest, TheEndOfTheProgramEndsAWritesWait) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Pty pty;
            auto port = openConfigured(pty, 9600);
            if (!port) std::_Exit(2);
            // 64 KB at 9600 bit/s: a bound of over two minutes.
            const std::vector<std::uint8_t> run(64 * 1024, 0xA5);
            auto writing = std::async(std::launch::async, [&] { return port->write(run.data(), run.size()); });
            std::this_thread::sleep_for(100ms);
            EndPortWaitsForShutdown();
            if (writing.wait_for(10s) != std::future_status::ready) std::_Exit(3);
            const IoResult result = writing.get();
            std::_Exit(result.status == IoStatus::Closed && !port->lost() && result.count < run.size() ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SerialPortTest, CloseEndsAReadThatIsWaiting) {
    Pty pty;
    PortTimeouts longWait;
    longWait.ReadTotalTimeoutConstant = 10000;
    auto port = openConfigured(pty);
    ASSERT_TRUE(port);
    port->setTimeouts(longWait);
    IoResult result;
    std::thread reader([&] {
        std::uint8_t buffer[1];
        result = port->read(buffer, 1, ReadWait::UpToTimeout);
    });
    std::this_thread::sleep_for(20ms);
    port->close();
    reader.join();
    EXPECT_EQ(result.status, IoStatus::Closed);
}

}  // namespace
}  // namespace corvexia::testing
