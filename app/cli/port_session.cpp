#include "app/cli/port_session.h"

#include <cerrno>
#include <cstring>

#include "app/cli/cli_platform.h"
#include "protocol/stand_ins.h"
#include "serial/open_hint.h"

namespace corvexia::cli {

namespace {
SilentLink noLinkYet;
}  // namespace

// What the core shows, turned into the tracker's steps and the output's lines.
class PortSession::Display final : public OperatorDisplay {
public:
    explicit Display(PortSession& session) : session_(session) {}

    void AddMessage(const std::string& text) override { session_.output_.Message(session_.Port(), text); }
    void ClearMessages() override {}
    void SetStatusText(const std::string& text) override {
        if (errorColor_) session_.problem(text);
    }
    void SetStatusColor(StatusColor color) override { errorColor_ = color == StatusColor::Error; }
    void SetGaugeShowText(bool) override {}
    void SetGaugeProgress(int) override {}
    void SetGaugeMaxValue(int) override {}
    void SetTargetInfo(TargetField field, const std::string& text) override {
        session_.tracker_.TargetInfo(field, text);
    }
    std::string FileBoxText(FileBox box) const override {
        return box == FileBox::Flash ? session_.settings_.flashFile : session_.settings_.eepromFile;
    }
    void ReportError(const std::string& text) override { session_.problem(text); }
    void ConversationChanged(const ConversationNote& note) override { session_.noteArrived(note); }

private:
    PortSession& session_;
    bool errorColor_ = false;
};

// The port code's questions and messages: the speed chosen on the command line, the
// last open failure kept for the caller, a lost line handed to the tracker.
class PortSession::View final : public PortView {
public:
    explicit View(PortSession& session) : session_(session) {}

    void SetPortItems(const std::vector<PortInfo>&) override {}
    void SelectPortItem(int) override {}
    int BaudRateItemIndex() const override { return session_.settings_.baudIndex; }
    // The first message of a failed open says what went wrong; "Port already in use!"
    // follows every failure, whatever it was.
    void ShowCaptionedMessage(const std::string& text, const std::string&) override { keep(text); }
    void ShowErrorDialog(const std::string& text) override { keep(text); }
    void ShowPlainMessage(const std::string& text) override { keep(text); }
    void ReportPortLost(const std::string& text) override { session_.lineLost(text); }

private:
    void keep(const std::string& text) {
        if (session_.openMessage_.empty()) session_.openMessage_ = text;
    }

    PortSession& session_;
};

// The receive thread owns the core: each pass runs where it is read, then the session's
// own checks. Once the session has gone, a pass still under way finds nothing to run and
// the thread ends.
class PortSession::Handover final : public DirectHandover {
public:
    explicit Handover(PortSession& session) : session_(&session) {}

    bool Run(const std::function<void()>& work) override {
        std::lock_guard lock(mutex_);
        if (!session_) return false;
        // Until the run begins nothing is answered, and the reset text goes out before any
        // answer: the target's bytes from before it belong to no board of this run.
        if (!session_->begun_.load() || session_->startRun()) {
            AfterPass();
            return true;
        }
        return DirectHandover::Run(work);
    }
    void ReceiveEnded() override {
        {
            std::lock_guard lock(mutex_);
            if (session_) session_->ended_.store(true);
        }
        DirectHandover::ReceiveEnded();
    }
    void Detach() {
        std::lock_guard lock(mutex_);
        session_ = nullptr;
    }

protected:
    void AfterPass() override { session_->afterPass(); }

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
      display_(std::make_unique<Display>(*this)),
      view_(std::make_unique<View>(*this)),
      lockChoice_(std::make_unique<Choice>(settings_.lockItems.value_or(std::pair{0, 0}))),
      core_(std::make_shared<Programmer>(*display_, noLinkYet, clock_, *lockChoice_)),
      handover_(std::make_shared<Handover>(*this)) {
    // The port asked for is the only one this session ever opens: the system's list is
    // not consulted, so a missing port is never replaced by another board's.
    const std::string port = settings_.port;
    backend.systemPorts = [port] { return std::vector<PortInfo>{{port, {}, {}}}; };
    connection_ = std::make_unique<PortConnection>(core_, *view_, handover_, std::move(backend));
    core_->SetFlashEnabled(plan_.flash);
    core_->SetEepromEnabled(plan_.eeprom);
    core_->SetLockBitsEnabled(plan_.lockBits);
    core_->SetResetString(settings_.resetText);
}

PortSession::~PortSession() {
    handover_->Detach();
    connection_.reset();
    core_->Detach();
}

bool PortSession::LoadImages() {
    return !plan_.flash || core_->LoadFlashHex(false);
}

bool PortSession::Open() {
    connection_->SetPortName(settings_.port);
    connection_->ConnectPort();
    opened_ = connection_->PortOpen();
    return opened_;
}

std::string PortSession::OpenProblem() const {
    const std::string& name = settings_.port;
    // The back end's reason for the failed open, on this (the opening) thread.
    const int error = lastOpenError();
    if (error == ENOENT) return "no such port: " + name + " (" + std::strerror(error) + ")";
    const std::string hint = openHintText(explainOpenFailure(name, error));
    if (!hint.empty()) return "cannot open " + name + ": " + hint;
    if (error == EACCES) return "no permission to open " + name;
    if (error == EBUSY) return "port " + name + " is busy: another program holds it";
    if (error != 0) return "cannot open " + name + ": " + std::strerror(error);
    // Opened, but the line settings could not be read or written: not a serial port (a
    // file, /dev/null), or one that refuses them.
    return "cannot use " + name +
           " as a serial port: " + (openMessage_.empty() ? std::string("it cannot be opened") : openMessage_);
}

void PortSession::Begin() {
    begun_.store(true);
}

bool PortSession::WaitForEnd(std::chrono::milliseconds limit) {
    // A port that never opened has no receive thread to wait for.
    return !opened_ || handover_->WaitForReceiveEnd(limit);
}

std::vector<BoardReport> PortSession::Boards() const {
    std::lock_guard lock(boardsMutex_);
    return boards_;
}

void PortSession::problem(const std::string& text) {
    tracker_.Problem(text);
    output_.Error(Port(), text);
}

void PortSession::noteArrived(const ConversationNote& note) {
    const Clock::time_point now = Clock::now();
    if (auto ended = tracker_.Note(note, now)) boardEnded(std::move(*ended), true);
    if (tracker_.TakeIdentified()) output_.Identified(Port(), tracker_.Current());
    switch (note.step) {
        case ConversationStep::TransferStarted:
            progress(note.memory, 0, note.count, now);
            break;
        case ConversationStep::RecordSent:
            if (!note.repeat) progress(note.memory, note.index + 1, note.count, now);
            break;
        default:
            break;
    }
}

void PortSession::progress(ConversationMemory memory, std::uint32_t record, std::uint32_t total,
                           Clock::time_point now) {
    if (!tracker_.InConversation()) return;
    const BoardReport& board = tracker_.Current();
    output_.Progress(Port(), {board.number, board.device(), memory, record, total, now - board.started}, now);
}

void PortSession::boardEnded(BoardReport report, bool lineStillOpen) {
    output_.BoardEnded(Port(), report);
    {
        std::lock_guard lock(boardsMutex_);
        boards_.push_back(std::move(report));
    }
    if (settings_.boards != 0 && tracker_.BoardsEnded() >= settings_.boards)
        finishPending_ = true;
    else if (lineStillOpen)
        output_.Waiting(Port());
}

void PortSession::lineLost(const std::string& text) {
    output_.Error(Port(), text);
    // The connection closes the port right after; the boards still to come are not served.
    boardEnded(tracker_.LineLost(text, Clock::now()), false);
    closed_ = true;
}

void PortSession::closeAndEnd() {
    if (closed_) return;
    closed_ = true;
    connection_->ClosePort();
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
        if (stopRequested_.load() || interruptRequested()) closeAndEnd();
        return;
    }
    const Clock::time_point now = Clock::now();
    if (finishPending_ || closed_) {
        closeAndEnd();
        return;
    }
    if (stopRequested_.load() || interruptRequested()) {
        if (auto interrupted = tracker_.Interrupt(now)) {
            output_.BoardEnded(Port(), *interrupted);
            std::lock_guard lock(boardsMutex_);
            boards_.push_back(std::move(*interrupted));
        }
        closeAndEnd();
        return;
    }
    if (auto silent = tracker_.CheckSilence(now)) {
        boardEnded(std::move(*silent), true);
        if (finishPending_) closeAndEnd();
    }
}

}  // namespace corvexia::cli
