// The receive thread over a pseudo-terminal: bursts of at most five bytes, the read gate,
// a whole Flash conversation with the core, closing under a running read, a port that
// goes away, and a window that goes while the thread waits for it.
#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <utility>

#include "tests/serial/serial_support.h"

#ifndef CORVEXIA_TEST_DATA
#error "CORVEXIA_TEST_DATA must name the test data folder"
#endif

namespace corvexia::testing {
namespace {

class ReceiveThreadTest : public SerialTest {
protected:
    // Bytes already in the receive queue, as a burst stored earlier leaves them. The
    // receive thread touches the core only inside its hand-over, which this thread is not
    // serving now.
    void queue(const std::vector<std::uint8_t>& bytes) {
        StagingArea staging;
        std::copy(bytes.begin(), bytes.end(), staging.ReadBuffer.begin());
        staging.ReadCount = static_cast<std::uint32_t>(bytes.size());
        core->StoreReceivedBytes(staging);
    }

    void open(const Pty& pty) {
        makeConnection({pty.name()});
        connect();
        ASSERT_TRUE(connection->PortOpen());
        ASSERT_TRUE(view.failures.empty());
    }
};

TEST_F(ReceiveThreadTest, SevenWaitingBytesArriveAsABurstOfFiveThenTwo) {
    Pty pty;
    open(pty);
    // Bytes still waiting in the port as each one is handled: the two the burst of five
    // left there, until the thread reads again.
    std::vector<int> stillInThePort;
    // The bytes are all waiting before the thread may read again: the gate is held shut
    // by a byte in the queue until they are.
    pumpFor(10ms);
    queue({0x46});
    bool written = false;
    events.onTargetInfo = [&](TargetField, const std::string&) {
        if (!written) {
            written = true;
            pty.write({0x41, 0x42, 0x43, 0x44, 0x45, 0x4C, 0x4D});
            ASSERT_TRUE(pumpUntil([&] { return pty.waitingInput() == 7; }));
            return;
        }
        stillInThePort.push_back(pty.waitingInput());
    };
    ASSERT_TRUE(pumpUntil([&] { return stillInThePort.size() == 7; }));
    EXPECT_EQ(stillInThePort, (std::vector<int>{2, 2, 2, 2, 2, 0, 0}));
    EXPECT_EQ(events.targetInfo, (std::vector<std::string>{"ATmega162", "ATmega8", "ATmega16", "ATmega64", "ATmega128",
                                                           "ATmega32", "ATmega48", "ATmega88"}));
}

TEST_F(ReceiveThreadTest, NothingIsReadWhileTheGateIsShut) {
    Pty pty;
    open(pty);
    pumpFor(10ms);
    // Three bytes left in the queue (as after a reconnection): each pass handles one and
    // keeps the gate shut, so the target's two new bytes wait in the port meanwhile.
    queue({0x41, 0x42, 0x43});
    std::vector<int> waitingInPort;
    events.onTargetInfo = [&](TargetField, const std::string& text) {
        if (text == "ATmega8") {
            pty.write({0x4C, 0x4D});
            pumpUntil([&] { return pty.waitingInput() == 2; });
        }
        waitingInPort.push_back(pty.waitingInput());
    };
    ASSERT_TRUE(pumpUntil([&] { return events.targetInfo.size() == 5; }));
    EXPECT_EQ(events.targetInfo, (std::vector<std::string>{"ATmega8", "ATmega16", "ATmega64", "ATmega48", "ATmega88"}));
    EXPECT_EQ(waitingInPort, (std::vector<int>{2, 2, 2, 0, 0}));
}

std::vector<std::uint8_t> pageRecord(std::uint16_t page, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> record(2 + FlashPageSize, 0xFF);
    record[0] = static_cast<std::uint8_t>(page >> 8);
    record[1] = static_cast<std::uint8_t>(page);
    std::copy(data.begin(), data.end(), record.begin() + 2);
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < record.size(); ++i) sum = static_cast<std::uint8_t>(sum + record[i]);
    record.push_back(sum);
    return record;
}

TEST_F(ReceiveThreadTest, AWholeFlashConversationRunsOverThePort) {
    Pty pty;
    core->SetFlashEnabled(true);
    core->LoadFlashHex(CORVEXIA_TEST_DATA "/flash_two_pages.hex", false);
    ASSERT_EQ(core->Flash().ActivePageCount(), 2u);
    open(pty);

    std::vector<std::uint8_t> page0{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                    0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    std::vector<std::uint8_t> page1{0xA5, 0x5A, 0x00, 0xFF, 0x12, 0x34, 0x56, 0x78};

    pty.write({toByte(TargetCommand::AutoBaudPing)});
    EXPECT_EQ(pty.read(1), std::vector<std::uint8_t>{0x55});
    pty.write({toByte(TargetCommand::FlashSelect), toByte(TargetCommand::ProgrammingRequest)});
    EXPECT_EQ(pty.read(PageRecordSize), pageRecord(0, page0));
    // The target asks for the page again, then takes it.
    pty.write({toByte(TargetCommand::Repeat)});
    EXPECT_EQ(pty.read(PageRecordSize), pageRecord(0, page0));
    pty.write({toByte(TargetCommand::Acknowledge)});
    EXPECT_EQ(pty.read(PageRecordSize), pageRecord(1, page1));
    pty.write({toByte(TargetCommand::Acknowledge)});
    EXPECT_EQ(pty.read(2), (std::vector<std::uint8_t>{EndMarker.begin(), EndMarker.end()}));
    pty.write({toByte(TargetCommand::ApplicationRunning)});
    pumpFor(30ms);
    EXPECT_TRUE(pty.readAll(10ms).empty());
    EXPECT_FALSE(core->Transfer().FlashActive());
    EXPECT_EQ(events.count<conversation::TransferEnded>(), 1u);
    EXPECT_EQ(events.count<conversation::RecordSent>(), 3u);
    EXPECT_EQ(events.count<conversation::ApplicationRunning>(), 1u);
}

// The core's owner is the receive thread itself, as for a front end with no event loop:
// the conversation runs while this thread serves no events at all. When it is asked to
// stop, the receive thread leaves its loop after its pass, and the connection's own thread
// closes the port once it has ended.
class ReceiveThreadOwner final : public DirectHandover {
public:
    bool Run(const std::function<void()>& work) override {
        DirectHandover::Run(work);
        offMainThread = std::this_thread::get_id() != mainThread_;
        return !stop;
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> offMainThread{false};

private:
    const std::thread::id mainThread_ = std::this_thread::get_id();
};

TEST_F(ReceiveThreadTest, WithTheCoreOnTheReceiveThreadNoEventLoopIsNeeded) {
    Pty pty;
    core->SetFlashEnabled(true);
    core->LoadFlashHex(CORVEXIA_TEST_DATA "/flash_two_pages.hex", false);
    auto owner = std::make_shared<ReceiveThreadOwner>();
    PortBackend backend = PortBackend::System();
    backend.systemPorts = [&] { return portsNamed({pty.name()}); };
    connection = std::make_unique<PortConnection>(core, linkListener, owner, backend);
    connect();
    ASSERT_TRUE(connection->PortOpen());

    const auto within = [&](std::size_t count) { return pty.receive(count, 5s); };
    ASSERT_TRUE(pty.send({0x55}));
    EXPECT_EQ(within(1), std::vector<std::uint8_t>{0x55});
    ASSERT_TRUE(pty.send({0x28, 0x3F}));
    EXPECT_EQ(within(PageRecordSize).size(), PageRecordSize);
    ASSERT_TRUE(pty.send({0x7E}));
    const auto second = within(PageRecordSize);
    ASSERT_EQ(second.size(), PageRecordSize);
    EXPECT_EQ(second[1], 0x01);
    ASSERT_TRUE(pty.send({0x7E}));
    EXPECT_EQ(within(2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
    EXPECT_TRUE(owner->offMainThread);

    owner->stop = true;
    ASSERT_TRUE(owner->WaitForReceiveEnd(5s));
    connection->ClosePort();
    EXPECT_FALSE(connection->PortOpen());
    EXPECT_EQ(events.count<conversation::TransferEnded>(), 1u);
}

// A failure thrown while a byte is handled (memory running out while a file is read, say)
// is told once and the thread goes on: with the window's hand-over to the main thread and
// with the core on the receive thread alike.
TEST_F(ReceiveThreadTest, AFailureInsideAPassIsToldOnceAndReceptionGoesOn) {
    for (const bool onReceiveThread : {false, true}) {
        SCOPED_TRACE(onReceiveThread ? "core on the receive thread" : "core on the main thread");
        Pty pty;
        std::atomic<int> failures{0};
        linkListener.failed.clear();
        // Two failing bytes in one burst are one run of failing passes.
        events.onTargetInfo = [&](TargetField, const std::string& text) {
            if (text == "ATmega8" || text == "ATmega16") {
                ++failures;
                throw std::bad_alloc();
            }
        };
        auto owner = std::make_shared<ReceiveThreadOwner>();
        if (onReceiveThread) {
            PortBackend backend = PortBackend::System();
            backend.systemPorts = [&] { return portsNamed({pty.name()}); };
            connection = std::make_unique<PortConnection>(core, linkListener, owner, backend);
            connect();
        } else {
            open(pty);
        }
        ASSERT_TRUE(connection->PortOpen());
        const auto pump = [&] {
            return onReceiveThread
                       ? std::function<void()>([] {})
                       : std::function<void()>([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); });
        }();
        ASSERT_TRUE(pty.send({0x41, 0x42}));
        ASSERT_TRUE(pumpUntil([&] { return failures == 2; }));
        ASSERT_TRUE(pty.send({0x55}));
        EXPECT_EQ(pty.receive(1, 5s, pump), std::vector<std::uint8_t>{0x55}) << "the next byte is answered";
        ASSERT_TRUE(pty.send({0x41}));
        ASSERT_TRUE(pumpUntil([&] { return failures == 3; }));
        ASSERT_TRUE(pty.send({0x55}));
        EXPECT_EQ(pty.receive(1, 5s, pump), std::vector<std::uint8_t>{0x55});
        EXPECT_TRUE(connection->PortOpen());
        if (onReceiveThread) {
            owner->stop = true;
            ASSERT_TRUE(owner->WaitForReceiveEnd(5s));
        } else {
            pumpFor(10ms);
        }
        connection->ClosePort();
        EXPECT_EQ(linkListener.failed, (std::vector<std::string>(2, "std::bad_alloc")));
        EXPECT_TRUE(linkListener.lost.empty());
        events.onTargetInfo = nullptr;
        connection.reset();
        ASSERT_TRUE(receiveThreadsEnded());
    }
}

// Close while the thread may be anywhere in its pass, many times: nothing is read after
// the close, nothing breaks, and every thread ends.
TEST_F(ReceiveThreadTest, ClosingWhileAReadIsUnderWayIsSafeAndReadsNothingMore) {
    Pty pty;
    makeConnection({pty.name()});
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        connect();
        ASSERT_TRUE(connection->PortOpen());
        pumpFor(std::chrono::milliseconds(round % 8));
        connection->ClosePort();
        pty.write({0x41});
        ASSERT_TRUE(receiveThreadsEnded());
        EXPECT_TRUE(pumpUntil([&] { return pty.waitingInput() == 1; }));
        ::tcflush(pty.terminal(), TCIFLUSH);
    }
    EXPECT_TRUE(events.targetInfo.empty());
    EXPECT_TRUE(view.failures.empty());
}

TEST_F(ReceiveThreadTest, APortThatGoesAwayIsReportedOnceAndClosed) {
    Pty pty;
    open(pty);
    pumpFor(10ms);
    pty.closeMaster();
    ASSERT_TRUE(pumpUntil([&] { return !connection->PortOpen(); }));
    EXPECT_FALSE(core->ReadEnabled());
    // Later writes to the lost port change nothing.
    const std::uint8_t byte = 0x55;
    core->SendBytes({&byte, 1});
    pumpFor(50ms);
    EXPECT_EQ(linkListener.lost, std::vector<std::string>{"Port " + pty.name() + " lost: Input/output error"});
    EXPECT_TRUE(view.failures.empty());
    EXPECT_TRUE(events.events.empty()) << "the loss is the link's news, not the core's";
    EXPECT_TRUE(receiveThreadsEnded());
}

TEST_F(ReceiveThreadTest, AWriteThatFindsThePortGoneIsReportedOnceToo) {
    Pty pty;
    open(pty);
    // The thread is held in its call to the main thread while the port goes and the
    // core writes to it.
    pty.write({0x41});
    ASSERT_TRUE(pumpUntil([&] { return events.targetInfo.size() == 1; }));
    events.onTargetInfo = [&](TargetField, const std::string&) {
        pty.closeMaster();
        const std::uint8_t byte = 0x55;
        core->SendBytes({&byte, 1});
        core->SendBytes({&byte, 1});
    };
    pty.write({0x42});
    ASSERT_TRUE(pumpUntil([&] { return !connection->PortOpen(); }));
    pumpFor(50ms);
    EXPECT_EQ(linkListener.lost, std::vector<std::string>{"Port " + pty.name() + " lost: Input/output error"});
}

TEST_F(ReceiveThreadTest, APortClosedByTheOperatorBeforeItsLossIsNotReported) {
    Pty pty;
    open(pty);
    events.onTargetInfo = [&](TargetField, const std::string&) {
        pty.closeMaster();
        connection->ClosePort();
    };
    pty.write({0x41});
    ASSERT_TRUE(receiveThreadsEnded());
    EXPECT_TRUE(linkListener.lost.empty());
}

// The nice values of this process's threads other than the main thread.
std::vector<int> otherThreadsNiceValues() {
    std::vector<int> values;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return values;
    const std::string self = std::to_string(::getpid());
    while (const dirent* entry = ::readdir(tasks)) {
        const std::string id = entry->d_name;
        if (id == "." || id == ".." || id == self) continue;
        std::ifstream stat("/proc/self/task/" + id + "/stat");
        std::string line;
        std::getline(stat, line);
        // The fields after the command name in parentheses: state is field 3, nice 19.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i)
            if (i == 19) values.push_back(std::stoi(field));
    }
    ::closedir(tasks);
    return values;
}

// A machine busy compiling must not make the target wait: the thread wakes only for
// bytes and runs at the process's own priority.
TEST_F(ReceiveThreadTest, TheThreadRunsAtTheProcessPriority) {
    Pty pty;
    const auto before = otherThreadsNiceValues();
    const int processNice = ::getpriority(PRIO_PROCESS, 0);
    open(pty);
    // At least the receive thread; the race detector starts a thread of its own with the
    // first one a test starts.
    ASSERT_TRUE(pumpUntil([&] { return otherThreadsNiceValues().size() > before.size(); }));
    const auto after = otherThreadsNiceValues();
    EXPECT_EQ(std::count(after.begin(), after.end(), processNice), static_cast<long>(after.size()));
}

// The window and the connection go while the thread waits for a call into the main
// thread: the call runs later on what the thread itself keeps alive.
TEST_F(ReceiveThreadTest, TheWindowMayGoWhileTheThreadWaitsForIt) {
    Pty pty;
    auto lateLink = std::make_unique<RecordingLinkListener>();
    auto lateEvents = std::make_unique<WatchingListener>();
    auto lateCore = std::make_shared<Programmer>(*lateEvents, initialLink, clock, lockBits);
    auto lateConnection = std::make_unique<PortConnection>(lateCore, *lateLink, handover);
    lateConnection->SetSettings({pty.name(), 115200});
    ASSERT_TRUE(lateConnection->OpenPort().ok());
    pty.write({0x41, 0x55});
    // Give the thread time to read and to post its call; nothing runs it yet.
    std::this_thread::sleep_for(30ms);
    lateConnection.reset();
    lateCore->Detach();
    lateLink.reset();
    lateEvents.reset();
    EXPECT_TRUE(pumpUntil([&] { return lateCore.use_count() == 1; })) << "the receive thread has ended";
    EXPECT_TRUE(pty.readAll(20ms).empty());
}

}  // namespace
}  // namespace corvexia::testing
