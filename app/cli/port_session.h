// One port of the command line: its own protocol core, connection and receive thread,
// which owns the core (no hand-over between threads), and the board tracker that
// decides each board's result from the core's events. Nothing is shared with the other
// ports but the output.
//
// Threads: the main thread makes the session, opens it, begins it and waits for its end;
// the connection is used on that thread only (it is opened there and closed there once
// the receive thread has ended). Everything the core and the link tell (the listeners
// below) and the tracker run on the receive thread, which ends the session by leaving its
// loop.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/board_ledger.h"
#include "app/cli/board_tracker.h"
#include "app/cli/cli_output.h"
#include "app/cli/reset_choice.h"
#include "protocol/lock_bits.h"
#include "protocol/tick_clock.h"
#include "serial/port_connection.h"
#include "serial/usb_ports.h"

namespace corvexia::cli {

struct SessionSettings {
    std::string port;
    std::int32_t baud = 115200;
    bool baudAuto = false;  // the port opens at the speed the boot loader's pings are heard at
    std::string flashFile;  // empty: the Flash is refused to the target
    std::string eepromFile;
    std::optional<std::pair<int, int>> lockItems;  // application and boot-loader items
    std::string resetText = DefaultResetString;
    unsigned boards = 1;  // 0: until interrupted
    SilenceLimits limits;
    ResetChoice reset;
    // The run's record of its boards and their serial numbers; null for none.
    BoardLedger* ledger = nullptr;
    // The adapter, where the port was found by its USB identity (or is a USB adapter's):
    // its serial number is recorded, and a port that goes away between boards is found
    // again by it.
    std::optional<UsbSerialPort> adapter;
    bool awaitByIdentity = false;  // the port was named by its USB identity
    // Where the system's USB adapters are looked up (a test gives a fake tree).
    UsbPortSource usbSource;
    bool requireVerify = false;
};

class PortSession final : private ConversationListener, private LinkListener {
public:
    PortSession(SessionSettings settings, CliOutput& output, PortBackend backend = PortBackend::System());
    ~PortSession();
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    // Reads the Flash image into this port's core; false when the file fails to read.
    bool LoadImages();
    // Opens the port (the receive thread starts, but serves no board until Begin); false
    // when it cannot be opened, and OpenProblem says why. With baudAuto it first listens for
    // the boot loader's pings, for as long as a target may take to begin.
    bool Open();
    // The speed the port is open at: the one found, with baudAuto.
    std::int32_t Baud() const { return connection_->Settings().baudRate; }
    // The open failed because no speed heard the boot loader: no target came.
    bool NoPingsHeard() const { return openOutcome_.failure == OpenOutcome::Failure::NoPings; }
    // Missing, busy (with the programs that hold it, where the system tells) or no
    // permission (with the group to join); else the system's reason, or what the window
    // says of a device that is not a serial port.
    std::string OpenProblem() const;
    // Sends the reset text and serves boards until the count is reached, the line is
    // lost or Stop is called.
    void Begin();
    // Ends the session from any thread: the board under way counts as interrupted.
    void Stop() { stopRequested_.store(true); }
    bool Ended() const { return ended_.load(); }
    // Waits for the receive thread after Ended (or after Stop), then closes the port.
    bool WaitForEnd(std::chrono::milliseconds limit);
    // On the main thread, between its waits: a port that went away between boards (a USB
    // adapter re-enumerated, a target restarted per board) is closed, waited for by its
    // path or its USB identity, and opened again when it is back. True while the session
    // waits for its port: it has not ended.
    bool Service();

    const std::string& Port() const { return settings_.port; }
    // How many boards have ended which way, and the last of them.
    BoardCounts Counts() const;
    std::optional<BoardReport> LastBoard() const;

private:
    class Handover;
    class Choice;
    class OpenedPort;
    static PortBackend keepingOpenedPort(PortBackend backend, const std::shared_ptr<OpenedPort>& opened);

    // ConversationListener and LinkListener, on the receive thread.
    void Notify(const ConversationEvent& event) override;
    void PortLost(const std::string& port, const std::string& reason) override;
    void PassFailed(const std::string& what) override;

    // The first pass after Begin sends the reset text; true when this pass did.
    bool startRun();
    void afterPass();
    void problem(const std::string& text);
    void boardEnded(BoardReport report, bool lineStillOpen);
    // Told and counted; the receive thread's.
    void record(BoardReport report);
    void progress(ConversationMemory memory, std::uint32_t record, std::uint32_t total, Clock::time_point now);
    void lineLost(const std::string& text);
    void finish();
    // The board's conversation has begun (its first request is about to be answered): its
    // row is made and its serial number laid into its image.
    void beginRecord(Clock::time_point now);
    // The row completed, or made and completed for a board that never began one; false,
    // with the board failed, when the database refused it.
    void endRecord(BoardReport& report);
    // The port that went away is back: its device now, or nothing.
    std::optional<std::string> portBack();
    bool boardsRemain() const { return settings_.boards == 0 || tracker_.BoardsEnded() < settings_.boards; }

    SessionSettings settings_;
    CliOutput& output_;
    BoardPlan plan_;
    BoardTracker tracker_;
    std::unique_ptr<Choice> lockChoice_;
    SteadyTickClock clock_;
    std::shared_ptr<Programmer> core_;
    std::shared_ptr<Handover> handover_;
    // The port the connection last opened for use: the reset pulse goes to it.
    std::shared_ptr<OpenedPort> openedPort_;
    std::unique_ptr<PortConnection> connection_;
    OpenOutcome openOutcome_;  // main thread only
    bool opened_ = false;      // main thread only
    std::atomic<bool> begun_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> ended_{false};
    // Used on the receive thread only.
    bool resetSent_ = false;
    bool finishPending_ = false;
    // The session is over: the receive thread leaves its loop after this pass.
    bool finished_ = false;
    // The line went away between boards, or after a board, with boards still to serve: the
    // main thread waits for the port (set on the receive thread before it ends).
    std::atomic<bool> awaitingPort_{false};
    Clock::time_point lostAt_{};  // main thread, while awaiting
    // The board database refused a row: no further board is served (receive thread).
    bool stopAfterBoard_ = false;
    std::optional<records::BoardHandle> record_;

    mutable std::mutex boardsMutex_;
    BoardCounts counts_;
    std::optional<BoardReport> lastBoard_;
};

}  // namespace corvexia::cli
