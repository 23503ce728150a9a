// What the serial-link tests share: a pseudo-terminal whose master side plays the target,
// a window stand-in that records the port box and the modal messages, a display that
// records what the core shows, and event-loop pumping while the test waits.
#pragma once

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol/programmer.h"
#include "serial/port_connection.h"
#include "support/pty.h"
#include "ui/main_thread_handover.h"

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

// The test's pseudo-terminal, read while the main thread's events run.
class Pty : public TestPty {
public:
    void write(const std::vector<std::uint8_t>& bytes) const { ASSERT_TRUE(send(bytes)); }

    // Reads exactly count bytes from the master side, pumping events meanwhile.
    std::vector<std::uint8_t> read(std::size_t count, std::chrono::milliseconds limit = 5s) const {
        return receive(count, limit, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); });
    }

    // Whatever the master side has to read now, after events have run for a while.
    std::vector<std::uint8_t> readAll(std::chrono::milliseconds settle = 50ms) const {
        return receive(std::numeric_limits<std::size_t>::max(), settle,
                       [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); });
    }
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

// The system's list as a test gives it: names only.
inline std::vector<PortInfo> portsNamed(const std::vector<std::string>& names) {
    std::vector<PortInfo> ports;
    for (const std::string& name : names) ports.push_back({name, {}, {}});
    return ports;
}

class RecordingView final : public PortView {
public:
    void SetPortItems(const std::vector<PortInfo>& newItems) override {
        ports = newItems;
        items.clear();
        for (const PortInfo& port : newItems) items.push_back(port.name);
        selected = -1;
        ++itemChanges;
    }
    void SelectPortItem(int index) override { selected = index; }
    int BaudRateItemIndex() const override { return baudRateIndex; }
    void ShowCaptionedMessage(const std::string& text, const std::string& caption) override {
        messages.push_back({ShownMessage::Captioned, text, caption});
    }
    void ShowErrorDialog(const std::string& text) override {
        messages.push_back({ShownMessage::ErrorDialog, text, ""});
    }
    void ShowPlainMessage(const std::string& text) override { messages.push_back({ShownMessage::Plain, text, ""}); }
    void ReportPortLost(const std::string& text) override { lost.push_back(text); }

    std::vector<PortInfo> ports;
    std::vector<std::string> items;  // the names of ports
    int selected = -1;
    int itemChanges = 0;
    int baudRateIndex = DefaultBaudRateIndex;
    std::vector<ShownMessage> messages;
    std::vector<std::string> lost;
};

// What the core shows, with a hook into the target-information fields: the tests use
// information codes as bytes whose handling they can watch.
class WatchingDisplay final : public OperatorDisplay {
public:
    void AddMessage(const std::string& text) override { messages.push_back(text); }
    void ClearMessages() override { messages.clear(); }
    void SetStatusText(const std::string& text) override { status = text; }
    void SetStatusColor(StatusColor) override {}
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
    void WriteBytes(std::span<const std::uint8_t>) override {}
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
    void SetUp() override { core = std::make_shared<Programmer>(display, initialLink, clock, lockBits); }

    void TearDown() override {
        connection.reset();
        core->Detach();
        EXPECT_TRUE(receiveThreadsEnded()) << "a receive thread is still running";
    }

    // Connects through the given ports in place of the system's list.
    void makeConnection(std::vector<std::string> systemPorts, PortBackend backend = PortBackend::System()) {
        backend.systemPorts = [systemPorts] { return portsNamed(systemPorts); };
        connection = std::make_unique<PortConnection>(core, view, handover, std::move(backend));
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
    std::shared_ptr<PassHandover> handover = std::make_shared<MainThreadHandover>();
    std::shared_ptr<Programmer> core;
    std::unique_ptr<PortConnection> connection;
};

// Device information codes: each one is a byte whose handling shows in the display.
inline const std::vector<std::uint8_t> InfoCodes{0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x4C, 0x4D};

}  // namespace corvexia::testing
