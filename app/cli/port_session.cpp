#include "app/cli/port_session.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "app/cli/cli_platform.h"
#include "protocol/stand_ins.h"
#include "serial/open_hint.h"
#include "serial/reset_lines.h"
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

class PortSession::OpenedPort {
public:
    void Set(std::shared_ptr<SerialPort> port) {
        std::lock_guard lock(mutex_);
        port_ = std::move(port);
    }
    std::shared_ptr<SerialPort> Get() {
        std::lock_guard lock(mutex_);
        return port_;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<SerialPort> port_;
};

PortBackend PortSession::keepingOpenedPort(PortBackend backend, const std::shared_ptr<OpenedPort>& opened) {
    auto open = backend.openSerialPort;
    backend.openSerialPort = [open, opened](const std::string& name, OpenPurpose purpose) {
        PortOpenResult result = open(name, purpose);
        if (result && purpose == OpenPurpose::Use) opened->Set(result.port);
        return result;
    };
    return backend;
}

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
      plan_{!settings_.flashFile.empty(), !settings_.eepromFile.empty(), settings_.lockItems.has_value(),
            settings_.requireVerify},
      tracker_(plan_, settings_.limits),
      lockChoice_(std::make_unique<Choice>(settings_.lockItems.value_or(std::pair{0, 0}))),
      core_(std::make_shared<Programmer>(static_cast<ConversationListener&>(*this), noLinkYet, clock_, *lockChoice_)),
      handover_(std::make_shared<Handover>(*this)),
      openedPort_(std::make_shared<OpenedPort>()),
      connection_(std::make_unique<PortConnection>(core_, static_cast<LinkListener&>(*this), handover_,
                                                   keepingOpenedPort(std::move(backend), openedPort_))) {
    // The port asked for is the only one this session ever opens: the system's list is
    // not consulted, so a missing port is never replaced by another board's.
    connection_->SetSettings({settings_.port, settings_.baud});
    core_->SetFlashEnabled(plan_.flash);
    core_->SetEepromEnabled(plan_.eeprom);
    core_->SetLockBitsEnabled(plan_.lockBits);
    // The reset text goes out only where it is the reset asked for.
    core_->SetResetString(settings_.reset.kind == ResetChoice::Kind::Text ? settings_.resetText : std::string());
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
    std::optional<SpeedSearch> search;
    if (settings_.baudAuto) {
        search.emplace();
        search->limit = settings_.limits.beforeConversation;
        search->stop = [this] { return stopRequested_.load() || interruptRequested(); };
    }
    openOutcome_ = connection_->OpenPort(search ? &*search : nullptr);
    opened_ = openOutcome_.ok();
    return opened_;
}

std::string PortSession::OpenProblem() const {
    const std::string& name = settings_.port;
    if (openOutcome_.failure == OpenOutcome::Failure::SpeedRefused) return SpeedRefusedText(openOutcome_);
    if (openOutcome_.failure == OpenOutcome::Failure::NoPings)
        return NoPingsText(openOutcome_) + " within " + SecondsText(settings_.limits.beforeConversation);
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
    endRecord(report);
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
    // A request is about to be answered: the board's row and its number come first, so
    // that the number is in the first record that goes out.
    if (const auto* byte = std::get_if<conversation::TargetByte>(&event); byte && !byte->proof) {
        const bool request =
            (byte->byte == toByte(TargetCommand::ProgrammingRequest) && core_->MemorySelect() != MemoryNone) ||
            byte->byte == toByte(TargetCommand::LockBitsRequest);
        if (request && tracker_.InConversation() && !record_) beginRecord(now);
    }
    if (auto ended = tracker_.Note(event, now)) boardEnded(std::move(*ended), true);
    if (auto chatter = tracker_.TakeChatter())
        output_.Note(Port(), "the application's bytes between boards, not a board: \"" + *chatter + "\"");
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
    const bool recordLost = report.failure == BoardFailure::RecordNotWritten;
    record(std::move(report));
    // A board must not go out untracked: once the database refuses a row, no further
    // board is served.
    if (!boardsRemain() || recordLost || stopAfterBoard_)
        finishPending_ = true;
    else if (lineStillOpen)
        output_.Waiting(Port());
}

void PortSession::lineLost(const std::string& text) {
    output_.Error(Port(), text);
    const Clock::time_point now = Clock::now();
    // Bytes that began no conversation were no board.
    tracker_.DropUnbegun();
    if (tracker_.InConversation()) {
        // Lost in the middle of a board: the board fails, and the boards still to come on
        // this port are not served.
        boardEnded(tracker_.LineLost(text, now), false);
    } else if (boardsRemain() && !finishPending_ && !stopRequested_.load() && !interruptRequested()) {
        // Between boards, with boards still to serve: the port is awaited. A USB adapter
        // that re-enumerates, or a target restarted per board, comes back.
        awaitingPort_.store(true);
    }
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
    if (settings_.reset.kind == ResetChoice::Kind::Lines) {
        const auto port = openedPort_->Get();
        if (!port || !PulseModemLines(*port, settings_.reset.lines, settings_.reset.pulse))
            output_.Error(Port(), std::string("cannot pulse ") + ModemLinesName(settings_.reset.lines) +
                                      " to reset the board: the port has no such line (a pseudo-terminal?) or "
                                      "refuses it; reset the board by hand");
    }
    // As the Reset button does; an empty reset text sends nothing (the other resets send
    // none).
    core_->ResetTarget();
    return true;
}

void PortSession::beginRecord(Clock::time_point) {
    if (!settings_.ledger || !settings_.ledger->Recording()) return;
    records::BoardHandle handle;
    const records::DbResult made = settings_.ledger->Begin(
        Port(), settings_.adapter ? settings_.adapter->serialNumber : std::string(), tracker_.Current(), handle);
    if (!made) {
        // Nothing is programmed into a board that has no row: every request is refused,
        // the board fails with the reason, and the loop ends after it.
        core_->SetFlashEnabled(false);
        core_->SetEepromEnabled(false);
        core_->SetLockBitsEnabled(false);
        stopAfterBoard_ = true;
        problem("the board's record could not be written, so it is not programmed: " + made.error);
        return;
    }
    record_ = handle;
    core_->SetBoardPatch(settings_.ledger->PatchFor(handle));
    tracker_.SetSerialNumber(handle.serialNumber);
}

void PortSession::endRecord(BoardReport& report) {
    core_->SetBoardPatch(std::nullopt);
    const std::optional<records::BoardHandle> handle = std::exchange(record_, std::nullopt);
    if (!settings_.ledger || !settings_.ledger->Recording() || stopAfterBoard_) return;
    records::DbResult written;
    records::BoardHandle made;
    if (handle) {
        written = settings_.ledger->End(*handle, report);
    } else {
        // A board that never began its conversation (none came, or its line went) has its
        // row too.
        written = settings_.ledger->Begin(Port(), settings_.adapter ? settings_.adapter->serialNumber : std::string(),
                                          report, made);
        if (written) written = settings_.ledger->End(made, report);
    }
    if (written) {
        report.recorded = true;
        return;
    }
    const std::string text = "the board's record could not be written: " + written.error;
    output_.Error(Port(), text);
    report.result = BoardResult::Failed;
    report.failure = BoardFailure::RecordNotWritten;
    report.reason = report.reason.empty() ? text : text + " (and " + report.reason + ")";
}

std::optional<std::string> PortSession::portBack() {
    if (settings_.awaitByIdentity && settings_.adapter) {
        // By its USB identity: re-enumerated, it may come back under another device name.
        for (const UsbSerialPort& port : usbSerialPorts(settings_.usbSource))
            if (port.vendorId == settings_.adapter->vendorId && port.productId == settings_.adapter->productId &&
                port.serialNumber == settings_.adapter->serialNumber && checkPortWithoutOpening(port.device) == 0)
                return port.device;
        return std::nullopt;
    }
    if (checkPortWithoutOpening(settings_.port) == 0) return settings_.port;
    return std::nullopt;
}

bool PortSession::Service() {
    if (!awaitingPort_.load() || !ended_.load()) return false;
    if (opened_) {
        // The receive thread has left its loop: the port is closed on this thread.
        handover_->WaitForReceiveEnd(std::chrono::seconds(5));
        connection_->ClosePort();
        opened_ = false;
        lostAt_ = Clock::now();
        output_.Note(Port(), "waiting for the port to come back");
    }
    const Clock::duration limit = settings_.limits.beforeConversation;
    if (stopRequested_.load() || interruptRequested() ||
        (limit != Clock::duration::zero() && Clock::now() - lostAt_ > limit)) {
        if (!stopRequested_.load() && !interruptRequested()) {
            // The awaited board never came: it fails as one whose line was lost.
            BoardReport gone =
                tracker_.LineLost("the port did not come back within " + SecondsText(limit), Clock::now());
            boardEnded(std::move(gone), false);
        }
        awaitingPort_.store(false);
        return false;
    }
    const auto device = portBack();
    if (!device) return true;
    // Back: the same session goes on, on a new receive thread.
    const std::string name = settings_.awaitByIdentity ? *device : settings_.port;
    connection_->SetSettings({name, settings_.baud});
    // The receive thread's own state, set before it starts again.
    resetSent_ = false;
    finished_ = false;
    finishPending_ = false;
    ended_.store(false);
    awaitingPort_.store(false);
    if (!Open()) {
        // Not yet to be had (udev still setting its mode, say): a moment later.
        ended_.store(true);
        awaitingPort_.store(true);
        return true;
    }
    output_.Note(Port(), "the port is back");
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
