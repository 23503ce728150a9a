// What the serial-link tests share: a pseudo-terminal whose master side plays the target,
// a port box filled from the connection's listings, recorders of what the core and the
// link tell, and event-loop pumping while the test waits.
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
#include "support/event_pump.h"
#include "support/pty.h"
#include "ui/main_thread_handover.h"

namespace corvexia::testing {

using namespace std::chrono_literals;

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

// The system's list as a test gives it: names only.
inline std::vector<PortInfo> portsNamed(const std::vector<std::string>& names) {
    std::vector<PortInfo> ports;
    for (const std::string& name : names) ports.push_back({name, {}, {}});
    return ports;
}

// The port box as the window would fill it from the connection's listings, and every open
// that failed.
struct RecordingView {
    void show(const PortListing& listing) {
        ports = listing.items;
        items.clear();
        for (const PortInfo& port : listing.items) items.push_back(port.name);
        selected = listing.selected;
        ++itemChanges;
    }
    void show(const ConnectOutcome& outcome) {
        show(outcome.listing);
        if (!outcome.open.ok()) failures.push_back(outcome.open);
    }

    std::vector<PortInfo> ports;
    std::vector<std::string> items;  // the names of ports
    int selected = -1;
    int itemChanges = 0;
    std::vector<OpenOutcome> failures;
};

// What the link told: lost ports (as the window's line says it) and failed passes.
class RecordingLinkListener final : public LinkListener {
public:
    void PortLost(const std::string& port, const std::string& reason) override {
        lost.push_back("Port " + port + " lost: " + reason);
        if (onLost) onLost();
    }
    void PassFailed(const std::string& what) override { failed.push_back(what); }

    std::vector<std::string> lost;
    std::vector<std::string> failed;
    // What the owner does about a lost port: the window closes it.
    std::function<void()> onLost;
};

// What the core told, with a hook into the target-information codes: the tests use
// information codes as bytes whose handling they can watch.
class WatchingListener final : public ConversationListener {
public:
    void Notify(const ConversationEvent& event) override {
        events.push_back(event);
        if (const auto* info = std::get_if<conversation::TargetInfo>(&event)) {
            targetInfo.push_back(info->code->text);
            if (onTargetInfo) onTargetInfo(info->code->field, info->code->text);
        }
    }
    template <class Event>
    std::size_t count() const {
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [](const ConversationEvent& e) { return std::holds_alternative<Event>(e); }));
    }

    std::vector<ConversationEvent> events;
    std::vector<std::string> targetInfo;
    std::function<void(TargetField, const std::string&)> onTargetInfo;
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
// under test. The listeners, clock and lock-bits choice outlive every thread: the fixture
// detaches the core from them before they go.
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        core = std::make_shared<Programmer>(events, initialLink, clock, lockBits);
        linkListener.onLost = [this] { connection->ClosePort(); };
    }

    void TearDown() override {
        connection.reset();
        core->Detach();
        EXPECT_TRUE(receiveThreadsEnded()) << "a receive thread is still running";
    }

    // Connects through the given ports in place of the system's list.
    void makeConnection(std::vector<std::string> systemPorts, PortBackend backend = PortBackend::System()) {
        backend.systemPorts = [systemPorts] { return portsNamed(systemPorts); };
        connection = std::make_unique<PortConnection>(core, linkListener, handover, std::move(backend));
    }

    // The connection's calls, shown in the port box as the window shows them.
    ConnectOutcome connect() {
        ConnectOutcome outcome = connection->ConnectPort();
        view.show(outcome);
        return outcome;
    }
    void reconnect(LinkSettings settings) { view.show(connection->Reconnect(std::move(settings))); }
    void refresh(PortListRefresh how) {
        if (const auto listing = connection->RefreshPortList(how)) view.show(*listing);
    }
    void setPort(const std::string& name) { connection->SetSettings({name, connection->Settings().baudRate}); }

    // Threads hold a reference to the core until they have ended.
    bool receiveThreadsEnded() {
        const long owners = connection ? 2 : 1;
        return pumpUntil([&] { return core.use_count() <= owners; });
    }

    WatchingListener events;
    RecordingLinkListener linkListener;
    NoLink initialLink;
    ClockAtZero clock;
    FirstModes lockBits;
    RecordingView view;
    std::shared_ptr<PassHandover> handover = std::make_shared<MainThreadHandover>();
    std::shared_ptr<Programmer> core;
    std::unique_ptr<PortConnection> connection;
};

// Whether a port can be had now.
inline bool portAvailable(const std::string& name) {
    return static_cast<bool>(openSerialPort(name, OpenPurpose::Probe));
}

// Device information codes: each one is a byte whose handling shows in the display.
inline const std::vector<std::uint8_t> InfoCodes{0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x4C, 0x4D};

}  // namespace corvexia::testing
