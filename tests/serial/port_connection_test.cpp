// Choosing, opening and closing the port: the port list, how each open went, a change of
// port or speed, on pseudo-terminals in place of the system's ports.
#include <sys/file.h>

#include <algorithm>
#include <filesystem>

#include "serial/link_timing.h"
#include "serial/open_hint.h"
#include "support/forwarding_port.h"
#include "support/temp_dir.h"
#include "support/without_file_override.h"
#include "tests/serial/serial_support.h"

namespace corvexia::testing {
namespace {

using Failure = OpenOutcome::Failure;

// A port whose driver fails one of the line-setting calls.
class FailingPort final : public ForwardingPort {
public:
    FailingPort(std::shared_ptr<SerialPort> port, bool failGet, bool failSet)
        : ForwardingPort(std::move(port)), failGet_(failGet), failSet_(failSet) {}
    bool getLineSettings(LineSettings& s) override { return !failGet_ && port_->getLineSettings(s); }
    bool setLineSettings(const LineSettings& s) override { return !failSet_ && port_->setLineSettings(s); }

private:
    bool failGet_, failSet_;
};

using PortConnectionTest = SerialTest;

TEST_F(PortConnectionTest, APortHeldByAnotherProgramIsNotListedAndTheNextIsChosen) {
    Pty held, free;
    const int other = ::open(held.name().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    makeConnection({held.name(), free.name()});

    connect();

    EXPECT_EQ(view.items, std::vector<std::string>{free.name()});
    EXPECT_EQ(view.selected, 0);
    EXPECT_EQ(connection->Settings().portName, free.name());
    EXPECT_TRUE(connection->PortOpen());
    EXPECT_TRUE(view.failures.empty());
    ::close(other);
}

// The port box: the system's ports that open, in the system's order, then a saved name the
// system does not list when it opens as a terminal (pseudo-terminals and their links are
// never in the system's list).
TEST_F(PortConnectionTest, ThePortBoxAndTheChoiceFollowTheSavedName) {
    Pty first, second, virtualPort;
    char notATerminal[] = "/tmp/corvexia-plain-file-XXXXXX";
    ::close(::mkstemp(notATerminal));
    const std::string upperCase = [&] {
        std::string s = second.name();
        std::transform(s.begin(), s.end(), s.begin(), ::toupper);
        return s;
    }();
    struct Case {
        std::string saved;
        std::vector<std::string> items;
        int selected;
    };
    const std::vector<Case> cases{
        {"", {second.name(), first.name()}, 0},
        {first.name(), {second.name(), first.name()}, 1},
        // Byte for byte: another case of letters is another name.
        {upperCase, {second.name(), first.name()}, 0},
        {virtualPort.name(), {second.name(), first.name(), virtualPort.name()}, 2},
        {notATerminal, {second.name(), first.name()}, 0},
        {"/dev/corvexia-no-such-port", {second.name(), first.name()}, 0},
    };
    makeConnection({second.name(), first.name()});
    for (const Case& c : cases) {
        SCOPED_TRACE("saved name " + c.saved);
        setPort(c.saved);
        connect();
        EXPECT_EQ(view.items, c.items);
        EXPECT_EQ(view.selected, c.selected);
        EXPECT_EQ(connection->Settings().portName, c.items[c.selected]);
        EXPECT_TRUE(connection->PortOpen());
        EXPECT_TRUE(view.failures.empty());
        connection->ClosePort();
    }
    ::unlink(notATerminal);
}

TEST_F(PortConnectionTest, NoPortAndNoSavedNameIsNoPortToOpen) {
    makeConnection({});
    const ConnectOutcome outcome = connect();
    EXPECT_TRUE(view.items.empty());
    EXPECT_EQ(outcome.open.failure, Failure::NoPort);
    EXPECT_TRUE(outcome.open.unavailable.empty());
    EXPECT_FALSE(connection->PortOpen());
    EXPECT_FALSE(core->ReadEnabled());
}

TEST_F(PortConnectionTest, APortTakenBeforeTheOpenSaysWhoHasIt) {
    Pty pty;
    makeConnection({});
    setPort(pty.name());
    // Taken between the listing and the open: the open itself fails, with the same outcome
    // whether the port is listed first or opened as it is named.
    const int other = ::open(pty.name().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    for (const OpenOutcome& outcome : {connection->OpenPort(), connect().open}) {
        EXPECT_EQ(outcome.failure, Failure::CannotOpen);
        EXPECT_EQ(outcome.port, pty.name());
        EXPECT_EQ(outcome.error, EBUSY);
        EXPECT_EQ(outcome.hint.kind, OpenHint::Kind::Busy);
    }
    ::close(other);
    EXPECT_FALSE(connection->PortOpen());
    EXPECT_EQ(connection->Settings().portName, pty.name());
}

TEST_F(PortConnectionTest, ASecondCorvexiaCannotHaveTheSamePort) {
    Pty pty;
    makeConnection({pty.name()});
    connect();
    ASSERT_TRUE(connection->PortOpen());

    WatchingListener otherEvents;
    RecordingLinkListener otherLink;
    auto otherCore = std::make_shared<Programmer>(otherEvents, initialLink, clock, lockBits);
    {
        PortBackend backend = PortBackend::System();
        backend.systemPorts = [] { return std::vector<PortInfo>{}; };
        PortConnection other(otherCore, otherLink, handover, backend);
        other.SetSettings({pty.name(), 115200});
        const ConnectOutcome outcome = other.ConnectPort();
        EXPECT_TRUE(outcome.listing.items.empty());
        EXPECT_EQ(outcome.open.failure, Failure::CannotOpen);
        EXPECT_EQ(outcome.open.hint.kind, OpenHint::Kind::Busy);
        EXPECT_FALSE(other.PortOpen());
    }
    otherCore->Detach();
}

TEST_F(PortConnectionTest, ADriverThatRefusesItsSettingsIsReportedAndLetGo) {
    Pty pty;
    struct Case {
        bool failGet, failSet;
        Failure failure;
    };
    for (const Case& c : {Case{true, false, Failure::CannotGetState}, Case{false, true, Failure::CannotSetState}}) {
        SCOPED_TRACE(c.failGet);
        PortBackend backend = PortBackend::System();
        backend.openSerialPort = [c](const std::string& name, OpenPurpose purpose) {
            PortOpenResult opened = openSerialPort(name, purpose);
            if (!opened || purpose == OpenPurpose::Probe) return opened;
            opened.port = std::make_shared<FailingPort>(opened.port, c.failGet, c.failSet);
            return opened;
        };
        makeConnection({pty.name()}, backend);
        EXPECT_EQ(connect().open.failure, c.failure);
        EXPECT_FALSE(connection->PortOpen());
        // The port was closed before the operator hears of it: it can be had again.
        EXPECT_TRUE(portAvailable(pty.name()));
    }
}

TEST_F(PortConnectionTest, ThePortOpensAtTheSetSpeed) {
    Pty pty;
    makeConnection({pty.name()});
    for (const auto& [bitsPerSecond, speed] :
         {std::pair<int, speed_t>{9600, B9600}, std::pair<int, speed_t>{57600, B57600}}) {
        SCOPED_TRACE(bitsPerSecond);
        connection->SetSettings({pty.name(), bitsPerSecond});
        connect();
        ASSERT_TRUE(connection->PortOpen());
        const termios t = pty.settings();
        EXPECT_EQ(::cfgetospeed(&t), speed);
        connection->ClosePort();
    }
}

TEST_F(PortConnectionTest, ClosePortClosesOnceAndLeavesTheNameAndSpeed) {
    Pty pty;
    makeConnection({pty.name()});
    connection->SetSettings({"", 38400});
    connect();
    ASSERT_TRUE(connection->PortOpen());
    EXPECT_TRUE(core->ReadEnabled());
    connection->ClosePort();
    EXPECT_FALSE(connection->PortOpen());
    EXPECT_FALSE(core->ReadEnabled());
    EXPECT_EQ(connection->Settings().portName, pty.name());
    EXPECT_EQ(connection->Settings().baudRate, 38400);
    EXPECT_TRUE(portAvailable(pty.name()));
    connection->ClosePort();  // already closed: nothing happens
    EXPECT_FALSE(connection->PortOpen());
    // Nothing goes out on a closed port.
    const std::uint8_t byte = 0x55;
    core->SendBytes({&byte, 1});
    EXPECT_TRUE(pty.readAll(20ms).empty());
}

TEST_F(PortConnectionTest, AChangeOfSpeedReopensThePortAndLeavesTheProtocolAsItWas) {
    Pty pty;
    core->SetFlashEnabled(true);
    core->SetLockBitsEnabled(true);
    core->LoadFlashHex(CORVEXIA_TEST_DATA "/flash_two_pages.hex", false);
    makeConnection({pty.name()});
    connect();
    ASSERT_TRUE(connection->PortOpen());
    // A Flash transfer under way, a lock pair sent and a Flash select waiting for its
    // request (the query's answer shows that the select has been taken).
    pty.write({0x28, 0x3F});
    ASSERT_EQ(pty.read(PageRecordSize).size(), PageRecordSize);
    pty.write({0x26, 0x28, 0x5E});
    ASSERT_EQ(pty.read(3), (std::vector<std::uint8_t>{0xFF, 0x00, 0x24}));
    // And a burst of which one byte is still queued. The receive thread touches the core
    // only inside its hand-over, which this thread is not serving now.
    StagingArea burst;
    burst.ReadBuffer[0] = 0x41;
    burst.ReadBuffer[1] = 0x42;
    burst.ReadCount = 2;
    core->StoreReceivedBytes(burst);
    core->ProcessTargetByte();
    ASSERT_EQ(events.targetInfo, std::vector<std::string>{"ATmega8"});
    events.targetInfo.clear();

    const auto start = std::chrono::steady_clock::now();
    reconnect({pty.name(), 19200});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ReconnectDelayMs));

    EXPECT_TRUE(connection->PortOpen());
    EXPECT_TRUE(core->ReadEnabled());
    EXPECT_EQ(connection->Settings().baudRate, 19200);
    const termios t = pty.settings();
    EXPECT_EQ(::cfgetospeed(&t), speed_t{B19200});
    EXPECT_TRUE(view.failures.empty());
    EXPECT_TRUE(core->Transfer().FlashActive());
    EXPECT_EQ(core->Transfer().FlashPageIndex(), 0u);
    EXPECT_EQ(core->Flash().ActivePageCount(), 2u);
    EXPECT_EQ(core->MemorySelect(), MemoryFlash);
    EXPECT_EQ(core->LockBitsPair(), (LockBitsPairType{0xFF, 0x00}));
    // The queued byte is the next one handled, and the transfer goes on where it was.
    ASSERT_TRUE(pumpUntil([&] { return !events.targetInfo.empty(); }));
    EXPECT_EQ(events.targetInfo, std::vector<std::string>{"ATmega16"});
    pty.write({0x7E});
    const auto second = pty.read(PageRecordSize);
    ASSERT_EQ(second.size(), PageRecordSize);
    EXPECT_EQ(second[1], 0x01);
}

// The old receive thread may still be waiting for the main thread when the port opens
// again; it must take no byte of the new port, and the new one must miss none.
TEST_F(PortConnectionTest, ChoosingTheOpenPortAgainReopensItAndNoByteIsLostOrDoubled) {
    Pty pty;
    makeConnection({pty.name()});
    connect();
    ASSERT_TRUE(connection->PortOpen());
    pumpFor(20ms);
    reconnect({pty.name(), connection->Settings().baudRate});
    ASSERT_TRUE(connection->PortOpen());
    EXPECT_EQ(view.items, std::vector<std::string>{pty.name()});
    EXPECT_TRUE(view.failures.empty());

    pty.write(InfoCodes);
    ASSERT_TRUE(pumpUntil([&] { return events.targetInfo.size() >= InfoCodes.size(); }));
    pumpFor(30ms);
    EXPECT_EQ(events.targetInfo, (std::vector<std::string>{"ATmega8", "ATmega16", "ATmega64", "ATmega128", "ATmega32",
                                                           "ATmega162", "ATmega48", "ATmega88"}));
}

TEST_F(PortConnectionTest, ChoosingAnotherPortMovesTheLinkThere) {
    Pty first, second;
    makeConnection({first.name(), second.name()});
    connect();
    ASSERT_EQ(connection->Settings().portName, first.name());
    reconnect({second.name(), connection->Settings().baudRate});
    EXPECT_EQ(connection->Settings().portName, second.name());
    EXPECT_EQ(view.selected, 1);
    ASSERT_TRUE(connection->PortOpen());
    EXPECT_TRUE(portAvailable(first.name()));
    EXPECT_FALSE(portAvailable(second.name()));
    const std::uint8_t byte = 0x55;
    core->SendBytes({&byte, 1});
    EXPECT_EQ(second.read(1), std::vector<std::uint8_t>{0x55});
    EXPECT_TRUE(first.readAll(20ms).empty());
}

}  // namespace
}  // namespace corvexia::testing

namespace corvexia::testing {
namespace {

// A system list the test changes while the connection runs, a count of the opens and of
// the looks at a port that open nothing.
struct ChangingSystem {
    std::vector<PortInfo> ports;
    int opens = 0;
    int checks = 0;

    PortBackend backend() {
        PortBackend backend = PortBackend::System();
        backend.systemPorts = [this] { return ports; };
        backend.openSerialPort = [this](const std::string& name, OpenPurpose purpose) {
            ++opens;
            return openSerialPort(name, purpose);
        };
        backend.checkPort = [this](const std::string& name) {
            ++checks;
            return checkPortWithoutOpening(name);
        };
        return backend;
    }
};

class PortRefreshTest : public SerialTest {
protected:
    void start() { connection = std::make_unique<PortConnection>(core, linkListener, handover, system.backend()); }
    ChangingSystem system;
};

// Adapters come and go while the port is open: the list follows, the open port stays open
// and selected, also once the system no longer lists it.
TEST_F(PortRefreshTest, PortsComeAndGoButTheSelectionAndTheOpenPortStay) {
    Pty first, second, third;
    const PortInfo firstInfo{first.name(), "FT232R USB UART", "A50285BI"};
    system.ports = {firstInfo};
    start();
    connect();
    ASSERT_TRUE(connection->PortOpen());
    ASSERT_EQ(view.items, std::vector<std::string>{first.name()});

    struct Step {
        std::vector<std::string> system;
        std::vector<std::string> items;
    };
    const Step steps[] = {
        {{second.name(), first.name()}, {second.name(), first.name()}},
        {{second.name(), first.name(), third.name()}, {second.name(), first.name(), third.name()}},
        {{third.name()}, {third.name(), first.name()}},
        {{}, {first.name()}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(step.system));
        system.ports = portsNamed(step.system);
        for (PortInfo& port : system.ports)
            if (port.name == first.name()) port = firstInfo;
        refresh(PortListRefresh::WhenSystemChanged);
        EXPECT_EQ(view.items, step.items);
        ASSERT_GE(view.selected, 0);
        EXPECT_EQ(view.items[view.selected], first.name());
        EXPECT_TRUE(connection->PortOpen());
        EXPECT_EQ(connection->Settings().portName, first.name());
        EXPECT_TRUE(view.failures.empty());
    }
    // The port that has gone keeps what the system told of it.
    EXPECT_EQ(view.ports.back(), firstInfo);
    // Still the open port: what is sent reaches it.
    const std::uint8_t byte = 0x55;
    core->SendBytes({&byte, 1});
    EXPECT_EQ(first.read(1), std::vector<std::uint8_t>{0x55});
}

// With nothing to choose at start, a port that comes is listed but not chosen: the
// operator chooses it.
TEST_F(PortRefreshTest, APortThatComesToAnEmptyListIsNotChosen) {
    Pty pty;
    start();
    connect();
    ASSERT_FALSE(connection->PortOpen());
    system.ports = portsNamed({pty.name()});
    refresh(PortListRefresh::WhenSystemChanged);
    EXPECT_EQ(view.items, std::vector<std::string>{pty.name()});
    EXPECT_EQ(view.selected, -1);
    EXPECT_EQ(connection->Settings().portName, "");
    EXPECT_FALSE(connection->PortOpen());
}

// A virtual port that the system does not list (a pseudo-terminal's link, made by the
// program behind it) comes and goes under its saved name.
TEST_F(PortRefreshTest, ASavedVirtualPortComesAndGoesWithItsProgram) {
    Pty pty;
    TempDir dir;
    const std::string link = (dir.path() / "target").string();
    start();
    setPort(link);
    connect();
    ASSERT_FALSE(connection->PortOpen());
    view.failures.clear();

    std::filesystem::create_symlink(pty.name(), link);
    refresh(PortListRefresh::WhenSystemChanged);
    EXPECT_EQ(view.items, std::vector<std::string>{link});
    EXPECT_EQ(view.selected, -1);
    std::filesystem::remove(link);
    refresh(PortListRefresh::WhenSystemChanged);
    EXPECT_TRUE(view.items.empty());
    EXPECT_EQ(connection->Settings().portName, link);
    EXPECT_TRUE(view.failures.empty());
}

// No listing opens a port: an open would reset a board on DTR or RTS. The timer's refresh
// does not even look at the ports while the system's list stays the same; a port that
// another program has let go meanwhile shows when the operator opens the list.
TEST_F(PortRefreshTest, OnlyAFullRefreshLooksAtAnUnchangedListAndNoListingOpensAPort) {
    Pty open, held;
    const int other = ::open(held.name().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    system.ports = portsNamed({open.name(), held.name()});
    start();
    connect();
    ASSERT_EQ(view.items, std::vector<std::string>{open.name()});
    EXPECT_EQ(system.opens, 1) << "only the chosen port is opened";
    const int changes = view.itemChanges;

    system.opens = 0;
    system.checks = 0;
    for (int i = 0; i < 5; ++i) refresh(PortListRefresh::WhenSystemChanged);
    EXPECT_EQ(system.checks, 0);
    ::close(other);
    refresh(PortListRefresh::WhenSystemChanged);
    EXPECT_EQ(view.items, std::vector<std::string>{open.name()});

    refresh(PortListRefresh::Full);
    EXPECT_EQ(system.checks, 1) << "the open port is never looked at";
    EXPECT_EQ(system.opens, 0);
    EXPECT_EQ(view.items, (std::vector<std::string>{open.name(), held.name()}));
    EXPECT_EQ(view.selected, 0);
    refresh(PortListRefresh::Full);
    EXPECT_EQ(view.itemChanges, changes + 1) << "a list that has not changed is left alone";
    EXPECT_TRUE(connection->PortOpen());
}

// A saved /dev/serial/by-id name stands in the list for its device, is chosen and kept:
// the setting keeps the name that survives a re-plug.
TEST_F(PortRefreshTest, ASavedStableNameStandsForItsDevice) {
    Pty other, device;
    TempDir dir;
    const std::string byId = (dir.path() / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
    std::filesystem::create_symlink(device.name(), byId);
    system.ports = {{other.name(), {}, {}}, {device.name(), "FT232R USB UART", "A50285BI", {byId}}};
    start();
    setPort(byId);
    connect();

    EXPECT_EQ(view.items, (std::vector<std::string>{other.name(), byId}));
    EXPECT_EQ(view.selected, 1);
    EXPECT_EQ(view.ports[1].aliases, std::vector<std::string>{device.name()});
    EXPECT_EQ(connection->Settings().portName, byId);
    ASSERT_TRUE(connection->PortOpen());
    const std::uint8_t byte = 0x55;
    core->SendBytes({&byte, 1});
    EXPECT_EQ(device.read(1), std::vector<std::uint8_t>{0x55});
}

TEST_F(PortRefreshTest, APortThisUserMayNotOpenIsExplained) {
    Pty pty;
    ASSERT_EQ(::chmod(pty.name().c_str(), 0060), 0);
    const OpenHint hint = explainOpenFailure(pty.name(), EACCES);
    ASSERT_EQ(hint.kind, OpenHint::Kind::PermissionDenied);
    const WithoutFileOverride asAnOrdinaryUser;

    // Listed by the system but not openable: nothing to choose, and the reason.
    system.ports = portsNamed({pty.name()});
    start();
    const OpenOutcome none = connect().open;
    EXPECT_EQ(none.failure, Failure::NoPort);
    ASSERT_EQ(none.unavailable.size(), 1u);
    EXPECT_EQ(none.unavailable[0], hint);

    // A saved name opened directly.
    system.ports = {};
    setPort(pty.name());
    const OpenOutcome denied = connect().open;
    EXPECT_EQ(denied.failure, Failure::CannotOpen);
    EXPECT_EQ(denied.error, EACCES);
    EXPECT_EQ(denied.hint, hint);
    EXPECT_FALSE(connection->PortOpen());
}

}  // namespace
}  // namespace corvexia::testing
