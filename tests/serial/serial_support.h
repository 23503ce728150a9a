// What the serial-link tests share: a pseudo-terminal whose master side plays the target,
// a window stand-in that records the port box and the modal messages, a display that
// records what the core shows, and event-loop pumping while the test waits.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol/programmer.h"
#include "serial/port_connection.h"

namespace corvexia::testing {

using namespace std::chrono_literals;

// Runs the main thread's event loop (where the receive thread's calls run) until done()
// holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(200us);
    }
    return true;
}

inline void pumpFor(std::chrono::milliseconds span) {
    pumpUntil([] { return false; }, span);
}

// A pseudo-terminal. The test keeps a descriptor of the terminal side open all along, so
// that the master never reads EIO while the port is closed and reopened, and so that the
// terminal's settings and input queue can be looked at.
class Pty {
public:
    Pty() {
        int master = -1, terminal = -1;
        char name[128] = {};
        if (::openpty(&master, &terminal, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        master_ = master;
        terminal_ = terminal;
        name_ = name;
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~Pty() {
        closeMaster();
        if (terminal_ >= 0) ::close(terminal_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& name() const { return name_; }
    int terminal() const { return terminal_; }

    void write(const std::vector<std::uint8_t>& bytes) const {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads exactly count bytes from the master side, pumping events meanwhile.
    std::vector<std::uint8_t> read(std::size_t count, std::chrono::milliseconds limit = 5s) const {
        std::vector<std::uint8_t> bytes;
        pumpUntil(
            [&] {
                std::uint8_t buffer[512];
                const ssize_t got = ::read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
                if (got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
                return bytes.size() == count;
            },
            limit);
        return bytes;
    }

    // Whatever the master side has to read now, after events have run for a while.
    std::vector<std::uint8_t> readAll(std::chrono::milliseconds settle = 50ms) const {
        std::vector<std::uint8_t> bytes;
        pumpUntil(
            [&] {
                std::uint8_t buffer[512];
                ssize_t got;
                while ((got = ::read(master_, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
                return false;
            },
            settle);
        return bytes;
    }

    // Bytes written by the target that no one has read from the terminal side yet.
    int waitingInput() const {
        int count = 0;
        ::ioctl(terminal_, FIONREAD, &count);
        return count;
    }

    termios settings() const {
        termios t{};
        ::tcgetattr(terminal_, &t);
        return t;
    }

    // The target's side goes away: the terminal side then hangs up.
    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int terminal_ = -1;
    std::string name_;
};

struct ShownMessage {
    enum Kind { Captioned, ErrorDialog, Plain } kind;
    std::string text;
    std::string caption;
    bool operator==(const ShownMessage&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ShownMessage& m) {
    static const char* kinds[] = {"Captioned", "ErrorDialog", "Plain"};
    return out << kinds[m.kind] << "(\"" << m.text << "\", \"" << m.caption << "\")";
}

class RecordingView final : public PortView {
public:
    void SetPortItems(const std::vector<std::string>& newItems) override {
        items = newItems;
        selected = -1;
    }
    void SelectPortItem(int index) override { selected = index; }
    int BaudRateItemIndex() const override { return baudRateIndex; }
    void ShowCaptionedMessage(const std::string& text, const std::string& caption) override {
        messages.push_back({ShownMessage::Captioned, text, caption});
    }
    void ShowErrorDialog(const std::string& text) override { messages.push_back({ShownMessage::ErrorDialog, text, ""}); }
    void ShowPlainMessage(const std::string& text) override { messages.push_back({ShownMessage::Plain, text, ""}); }

    std::vector<std::string> items;
    int selected = -1;
    int baudRateIndex = DefaultBaudRateIndex;
    std::vector<ShownMessage> messages;
};

// What the core shows, with a hook into the target-information fields: the tests use
// information codes as bytes whose handling they can watch.
class WatchingDisplay final : public OperatorDisplay {
public:
    void AddMessage(const std::string& text) override { messages.push_back(text); }
    void ClearMessages() override { messages.clear(); }
    void SetStatusText(const std::string& text) override { status = text; }
    void SetStatusColor(std::uint32_t) override {}
    void SetGaugeShowText(bool) override {}
    void SetGaugeProgress(int) override {}
    void SetGaugeMaxValue(int) override {}
    void SetTargetInfo(TargetField field, const std::string& text) override {
        targetInfo.push_back(text);
        if (onTargetInfo) onTargetInfo(field, text);
    }
    std::string FileBoxText(FileBox box) const override { return box == FileBox::Flash ? flashBox : std::string(); }
    void ReportError(const std::string& text) override { errors.push_back(text); }

    std::vector<std::string> messages;
    std::string status;
    std::vector<std::string> targetInfo;
    std::function<void(TargetField, const std::string&)> onTargetInfo;
    std::string flashBox;
    std::vector<std::string> errors;
};

class NoLink final : public ByteLink {
public:
    void WriteBytes(const std::uint8_t*, std::size_t) override {}
};

class ClockAtZero final : public TickClock {
public:
    std::uint32_t GetTickCount() override { return 0; }
};

class FirstModes final : public LockBitsSelection {
public:
    int ApplicationItem() const override { return 0; }
    int BootLoaderItem() const override { return 0; }
};

// A core shared with the receive threads, as the window holds it, and the connection
// under test. The display, clock and lock-bits choice outlive every thread: the fixture
// detaches the core from them before they go.
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        core = std::make_shared<Programmer>(display, initialLink, clock, lockBits);
    }

    void TearDown() override {
        connection.reset();
        core->Detach();
        EXPECT_TRUE(receiveThreadsEnded()) << "a receive thread is still running";
    }

    // Connects through the given ports in place of the system's list.
    void makeConnection(std::vector<std::string> systemPorts, PortBackend backend = PortBackend::System()) {
        backend.systemPortNames = [systemPorts] { return systemPorts; };
        connection = std::make_unique<PortConnection>(core, view, std::move(backend));
    }

    // Threads hold a reference to the core until they have ended.
    bool receiveThreadsEnded() {
        const long owners = connection ? 2 : 1;
        return pumpUntil([&] { return core.use_count() <= owners; });
    }

    WatchingDisplay display;
    NoLink initialLink;
    ClockAtZero clock;
    FirstModes lockBits;
    RecordingView view;
    std::shared_ptr<Programmer> core;
    std::unique_ptr<PortConnection> connection;
};

// Device information codes: each one is a byte whose handling shows in the display.
inline const std::vector<std::uint8_t> InfoCodes{0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x4C, 0x4D};

}  // namespace corvexia::testing
