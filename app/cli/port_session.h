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

#include "app/cli/board_tracker.h"
#include "app/cli/cli_output.h"
#include "protocol/lock_bits.h"
#include "protocol/tick_clock.h"
#include "serial/port_connection.h"

namespace corvexia::cli {

struct SessionSettings {
    std::string port;
    std::int32_t baud = 115200;
    std::string flashFile;  // empty: the Flash is refused to the target
    std::string eepromFile;
    std::optional<std::pair<int, int>> lockItems;  // application and boot-loader items
    std::string resetText = DefaultResetString;
    unsigned boards = 1;  // 0: until interrupted
    SilenceLimits limits;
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
    // when it cannot be opened, and OpenProblem says why.
    bool Open();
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

    const std::string& Port() const { return settings_.port; }
    // How many boards have ended which way, and the last of them.
    BoardCounts Counts() const;
    std::optional<BoardReport> LastBoard() const;

private:
    class Handover;
    class Choice;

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

    SessionSettings settings_;
    CliOutput& output_;
    BoardPlan plan_;
    BoardTracker tracker_;
    std::unique_ptr<Choice> lockChoice_;
    SteadyTickClock clock_;
    std::shared_ptr<Programmer> core_;
    std::shared_ptr<Handover> handover_;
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
    mutable std::mutex boardsMutex_;
    BoardCounts counts_;
    std::optional<BoardReport> lastBoard_;
};

}  // namespace corvexia::cli
