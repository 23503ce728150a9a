// One port of the command line: its own protocol core, connection and receive thread,
// which owns the core (no hand-over between threads), and the board tracker that
// decides each board's result. Nothing is shared with the other ports but the output.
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
    int baudIndex = DefaultBaudRateIndex;
    std::string flashFile;  // empty: the Flash is refused to the target
    std::string eepromFile;
    std::optional<std::pair<int, int>> lockItems;  // application and boot-loader items
    std::string resetText = DefaultResetString;
    unsigned boards = 1;  // 0: until interrupted
    SilenceLimits limits;
};

class PortSession {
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
    // permission (with the group to join); else the system's reason, or the window's
    // first message for a device that is not a serial port.
    std::string OpenProblem() const;
    // Sends the reset text and serves boards until the count is reached, the line is
    // lost or Stop is called.
    void Begin();
    // Ends the session from any thread: the board under way counts as interrupted.
    void Stop() { stopRequested_.store(true); }
    bool Ended() const { return ended_.load(); }
    // Waits for the receive thread after Ended (or after Stop).
    bool WaitForEnd(std::chrono::milliseconds limit);

    const std::string& Port() const { return settings_.port; }
    // The boards that have ended; read once the session has ended.
    std::vector<BoardReport> Boards() const;

private:
    class Display;
    class View;
    class Handover;
    class Choice;

    // The first pass after Begin sends the reset text; true when this pass did.
    bool startRun();
    void afterPass();
    void problem(const std::string& text);
    void noteArrived(const ConversationNote& note);
    void boardEnded(BoardReport report, bool lineStillOpen);
    void progress(ConversationMemory memory, std::uint32_t record, std::uint32_t total, Clock::time_point now);
    void lineLost(const std::string& text);
    void closeAndEnd();

    SessionSettings settings_;
    CliOutput& output_;
    BoardPlan plan_;
    BoardTracker tracker_;
    std::unique_ptr<Display> display_;
    std::unique_ptr<View> view_;
    std::unique_ptr<Choice> lockChoice_;
    SteadyTickClock clock_;
    std::shared_ptr<Programmer> core_;
    std::shared_ptr<Handover> handover_;
    std::unique_ptr<PortConnection> connection_;
    std::string openMessage_;  // the window's last message while opening
    bool opened_ = false;      // main thread only
    std::atomic<bool> begun_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> ended_{false};
    // Used on the receive thread only.
    bool resetSent_ = false;
    bool finishPending_ = false;
    bool closed_ = false;
    mutable std::mutex boardsMutex_;
    std::vector<BoardReport> boards_;
};

}  // namespace corvexia::cli
