#include "app/cli/port_session.h"

#include <cerrno>
#include <cstring>

#include "app/cli/cli_platform.h"
#include "protocol/stand_ins.h"
#include "serial/open_hint.h"
#include "ui/display/conversation_view.h"
#include "ui/display/port_messages.h"

namespace corvexia::cli {

namespace {
SilentLink noLinkYet;
}  // namespace

// The receive thread owns the core: each pass runs where it is read, then the session's
// own checks. Once the session has gone, or has finished, the thread leaves its loop.
class PortSession::Handover final : public DirectHandover {
public:
    explicit Handover(PortSession& session) : session_(&session) {}

    bool Run(const std::function<void()>& work) override {
        std::lock_guard lock(mutex_);
        if (!session_) return false;
        // Until the run begins nothing is answered, and the reset text goes out before any
        // answer: the target's bytes from before it belong to no board of this run.
        if (session_->begun_.load() && !session_->startRun()) work();
        session_->afterPass();
        return !session_->finished_;
    }
    void ReceiveEnded() override {
        {
            std::lock_guard lock(mutex_);
            if (session_) session_->ended_.store(true);
        }
        DirectHandover::ReceiveEnded();
    }
    // Waits for a pass under way to end; no pass runs after.
    void Detach() {
        std::lock_guard lock(mutex_);
        session_ = nullptr;
    }

private:
    std::mutex mutex_;
    PortSession* session_;
};

class PortSession::Choice final : public LockBitsSelection {
public:
    explicit Choice(std::pair<int, int> items) : items_(items) {}
    int ApplicationItem() const override { return items_.first; }
    int BootLoaderItem() const override { return items_.second; }

private:
    std::pair<int, int> items_;
};

PortSession::PortSession(SessionSettings settings, CliOutput& output, PortBackend backend)
    : settings_(std::move(settings)),
      output_(output),
      plan_{!settings_.flashFile.empty(), !settings_.eepromFile.empty(), settings_.lockItems.has_value()},
      tracker_(plan_, settings_.limits),
      lockChoice_(std::make_unique<Choice>(settings_.lockItems.value_or(std::pair{0, 0}))),
      core_(std::make_shared<Programmer>(static_cast<ConversationListener&>(*this), noLinkYet, clock_, *lockChoice_)),
      handover_(std::make_shared<Handover>(*this)),
      connection_(
          std::make_unique<PortConnection>(core_, static_cast<LinkListener&>(*this), handover_, std::move(backend))) {
    // The port asked for is the only one this session ever opens: the system's list is
    // not consulted, so a missing port is never replaced by another board's.
    connection_->SetSettings({settings_.port, settings_.baud});
    core_->SetFlashEnabled(plan_.flash);
    core_->SetEepromEnabled(plan_.eeprom);
    core_->SetLockBitsEnabled(plan_.lockBits);
    core_->SetResetString(settings_.resetText);
    core_->SetEepromFilePath(settings_.eepromFile);
}

PortSession::~PortSession() {
    handover_->Detach();
    connection_.reset();
    core_->Detach();
}

bool PortSession::LoadImages() {
    if (!plan_.flash) return true;
    const auto outcome = core_->LoadFlashHex(settings_.flashFile, false);
    return outcome && outcome->ok();
}

bool PortSession::Open() {
    openOutcome_ = connection_->OpenPort();
    opened_ = openOutcome_.ok();
    return opened_;
}

std::string PortSession::OpenProblem() const {
    const std::string& name = settings_.port;
    if (openOutcome_.failure != OpenOutcome::Failure::CannotOpen) {
        // Opened, but the line settings could not be read or written: not a serial port (a
        // file, /dev/null), or one that refuses them.
        const std::vector<PortMessage> messages = PortMessages(openOutcome_);
        return "cannot use " + name +
               " as a serial port: " + (messages.empty() ? std::string("it cannot be opened") : messages.front().text);
    }
    const int error = openOutcome_.error;
    if (error == ENOENT) return "no such port: " + name + " (" + std::strerror(error) + ")";
    const std::string hint = openHintText(openOutcome_.hint);
    if (!hint.empty()) return "cannot open " + name + ": " + hint;
    if (error == EACCES) return "no permission to open " + name;
    if (error == EBUSY) return "port " + name + " is busy: another program holds it";
    if (error != 0) return "cannot open " + name + ": " + std::strerror(error);
    return "cannot use " + name + " as a serial port: it cannot be opened";
}

void PortSession::Begin() {
    begun_.store(true);
}

bool PortSession::WaitForEnd(std::chrono::milliseconds limit) {
    // A port that never opened has no receive thread to wait for.
    if (!opened_) return true;
    const bool ended = handover_->WaitForReceiveEnd(limit);
    // Closed on this thread, the connection's own, once no pass can write to it.
    if (ended) connection_->ClosePort();
    return ended;
}

BoardCounts PortSession::Counts() const {
    std::lock_guard lock(boardsMutex_);
    return counts_;
}

std::optional<BoardReport> PortSession::LastBoard() const {
    std::lock_guard lock(boardsMutex_);
    return lastBoard_;
}

void PortSession::record(BoardReport report) {
    output_.BoardEnded(Port(), report);
    std::lock_guard lock(boardsMutex_);
    counts_.count(report.result);
    lastBoard_ = std::move(report);
}

void PortSession::problem(const std::string& text) {
    tracker_.Problem(text);
    output_.Error(Port(), text);
}

void PortSession::Notify(const ConversationEvent& event) {
    const Clock::time_point now = Clock::now();
    if (auto ended = tracker_.Note(event, now)) boardEnded(std::move(*ended), true);
    if (tracker_.TakeIdentified()) output_.Identified(Port(), tracker_.Current());
    if (const auto line = MessageLine(event)) output_.Message(Port(), *line);
    if (const auto* started = std::get_if<conversation::TransferStarted>(&event)) {
        progress(started->memory, 0, started->records, now);
    } else if (const auto* sent = std::get_if<conversation::RecordSent>(&event)) {
        if (!sent->repeat) progress(sent->memory, sent->index + 1, sent->records, now);
    } else if (const auto* read = std::get_if<conversation::HexFileRead>(&event)) {
        // A file that is there but cannot be read: the memory's transfer does not happen.
        const HexFileStatus status = read->outcome.status;
        if (status == HexFileStatus::CannotOpen || status == HexFileStatus::CannotRead)
            problem(HexFileFailureText(read->outcome));
    } else if (const auto* notProgrammed = std::get_if<conversation::NotProgrammed>(&event)) {
        // The tracker has taken it as the board's problem.
        output_.Error(Port(), NotProgrammedStatus(*notProgrammed));
    }
}

void PortSession::PortLost(const std::string& port, const std::string& reason) {
    lineLost(PortLostText(port, reason));
}

void PortSession::PassFailed(const std::string& what) {
    // The board's reason is the cause: the target's answer may never have gone out, and
    // its silence afterwards is no news.
    const std::string text = "Answering the target failed: " + what;
    output_.Error(Port(), text);
    if (auto failed = tracker_.Fail(BoardFailure::PassFailed, text, Clock::now())) boardEnded(std::move(*failed), true);
}

void PortSession::progress(ConversationMemory memory, std::uint32_t record, std::uint32_t total,
                           Clock::time_point now) {
    if (!tracker_.InConversation()) return;
    const BoardReport& board = tracker_.Current();
    output_.Progress(Port(), {board.number, board.device(), memory, record, total, now - board.started}, now);
}

void PortSession::boardEnded(BoardReport report, bool lineStillOpen) {
    record(std::move(report));
    if (settings_.boards != 0 && tracker_.BoardsEnded() >= settings_.boards)
        finishPending_ = true;
    else if (lineStillOpen)
        output_.Waiting(Port());
}

void PortSession::lineLost(const std::string& text) {
    output_.Error(Port(), text);
    // The receive thread ends with the loss; the boards still to come are not served.
    boardEnded(tracker_.LineLost(text, Clock::now()), false);
    finished_ = true;
}

void PortSession::finish() {
    finished_ = true;
}

bool PortSession::startRun() {
    if (resetSent_) return false;
    // Broken off before any board began: the boards on the line are not restarted.
    if (stopRequested_.load() || interruptRequested()) return true;
    resetSent_ = true;
    tracker_.Start(Clock::now());
    // As the Reset button does; an empty reset text sends nothing.
    core_->ResetTarget();
    return true;
}

void PortSession::afterPass() {
    // Gated by this thread's own view of the start, not by begun_, which the main thread
    // may set between this pass's look at it and here.
    if (!resetSent_) {
        if (stopRequested_.load() || interruptRequested()) finish();
        return;
    }
    const Clock::time_point now = Clock::now();
    if (finishPending_ || finished_) {
        finish();
        return;
    }
    if (stopRequested_.load() || interruptRequested()) {
        if (auto interrupted = tracker_.Interrupt(now)) record(std::move(*interrupted));
        finish();
        return;
    }
    if (auto silent = tracker_.CheckSilence(now)) {
        boardEnded(std::move(*silent), true);
        if (finishPending_) finish();
    }
}

}  // namespace corvexia::cli
