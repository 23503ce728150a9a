#include "app/cli/board_tracker.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "protocol/commands.h"
#include "ui/display/conversation_view.h"

namespace corvexia::cli {

namespace {

std::string secondsText(Clock::duration duration) {
    return SecondsText(duration);
}

bool acknowledgesOrRepeats(std::uint8_t byte) {
    return byte == toByte(TargetCommand::Acknowledge) || byte == toByte(TargetCommand::Repeat) ||
           byte == toByte(TargetCommand::RepeatAlternate);
}

bool isInfoCode(std::uint8_t byte) {
    for (const TargetInfoCode& info : TargetInfoCodes)
        if (info.code == byte) return true;
    return false;
}

// A byte that no boot loader sends before its first request: neither an information code
// nor one of its commands. Text an application prints ("USART ready") has such bytes; so
// has a line held low (0x00) or a board at another speed, which are no text.
bool foreignByte(std::uint8_t byte) {
    if (isInfoCode(byte)) return false;
    for (const TargetCommand command :
         {TargetCommand::FlashSelect, TargetCommand::EepromSelect, TargetCommand::ProgrammingRequest,
          TargetCommand::Acknowledge, TargetCommand::Repeat, TargetCommand::RepeatAlternate,
          TargetCommand::LockBitsRequest, TargetCommand::Query, TargetCommand::ApplicationRunning,
          TargetCommand::AutoBaudPing})
        if (toByte(command) == byte) return false;
    return true;
}

}  // namespace

const char* memoryName(ConversationMemory memory) {
    switch (memory) {
        case ConversationMemory::Flash:
            return "Flash";
        case ConversationMemory::Eeprom:
            return "EEPROM";
        case ConversationMemory::None:
            break;
    }
    return "";
}

const char* resultName(BoardResult result) {
    switch (result) {
        case BoardResult::Programmed:
            return "programmed";
        case BoardResult::Failed:
            return "failed";
        case BoardResult::Interrupted:
            return "interrupted";
    }
    return "failed";
}

std::string BoardReport::device() const {
    const auto it = info.find(TargetField::Device);
    return it == info.end() ? std::string() : it->second;
}

std::optional<bool> BoardReport::verified() const {
    std::optional<bool> verified;
    for (const MemoryTally* memory : {&flash, &eeprom}) {
        if (memory->verify == VerifyOutcome::None) continue;
        verified = verified.value_or(true) && memory->verify == VerifyOutcome::Passed;
    }
    return verified;
}

void BoardTracker::Start(Clock::time_point now) {
    waitingSince_ = now;
    started_ = true;
}

MemoryTally& BoardTracker::tally(ConversationMemory memory) {
    return memory == ConversationMemory::Eeprom ? board_->eeprom : board_->flash;
}

void BoardTracker::begin(Clock::time_point now) {
    board_.emplace();
    board_->number = ended_ + 1;
    board_->started = now;
    board_->startedWallClock = std::chrono::system_clock::now();
    problem_.clear();
    problemFailure_ = BoardFailure::NotProgrammed;
    active_ = ConversationMemory::None;
    verifying_ = ConversationMemory::None;
    pastPing_ = false;
    pingInTransfer_.reset();
    progress_.Start(now);
    identified_ = false;
    identifiedTaken_ = false;
    begunTaken_ = false;
    foreign_ = false;
    binary_ = false;
    bytes_.clear();
    sameRecordAgain_ = 0;
}

std::optional<BoardReport> BoardTracker::dropChatter() {
    if (!bytes_.empty()) chatter_ = bytes_;
    board_.reset();
    active_ = ConversationMemory::None;
    pingInTransfer_.reset();
    progress_.Stop();
    return std::nullopt;
}

std::optional<std::string> BoardTracker::TakeChatter() {
    return std::exchange(chatter_, std::nullopt);
}

void BoardTracker::DropUnbegun() {
    if (board_ && !board_->conversationBegun) dropChatter();
}

bool BoardTracker::TakeConversationBegun() {
    if (!board_ || !board_->conversationBegun || begunTaken_) return false;
    begunTaken_ = true;
    return true;
}

void BoardTracker::beginAwaited(Clock::time_point now) {
    // A line lost before the run began was awaited for no time at all.
    if (!started_) waitingSince_ = now;
    begin(waitingSince_);
    board_->awaited = true;
    // Its time of day too is when the wait began, not when it was given up.
    board_->startedWallClock -= std::chrono::duration_cast<std::chrono::system_clock::duration>(now - waitingSince_);
}

BoardReport BoardTracker::finish(BoardResult result, BoardFailure failure, std::string reason, Clock::time_point now) {
    BoardReport report = std::move(*board_);
    board_.reset();
    report.result = result;
    report.failure = failure;
    report.reason = std::move(reason);
    report.ended = now;
    report.endedWallClock =
        report.startedWallClock + std::chrono::duration_cast<std::chrono::system_clock::duration>(now - report.started);
    ++ended_;
    active_ = ConversationMemory::None;
    verifying_ = ConversationMemory::None;
    pingInTransfer_.reset();
    progress_.Stop();
    waitingSince_ = now;
    last_ = report;
    return report;
}

BoardReport BoardTracker::restart(Clock::time_point pingAt, Clock::time_point now) {
    BoardReport restarted =
        finish(BoardResult::Failed, BoardFailure::TargetRestarted, "the target restarted " + whereText(), now);
    begin(pingAt);
    return restarted;
}

std::optional<BoardReport> BoardTracker::targetByte(std::uint8_t byte, Clock::time_point now) {
    const bool ping = byte == toByte(TargetCommand::AutoBaudPing);
    if (!board_) {
        // A board begins with its boot loader's ping; anything else between boards is
        // the last board's application talking.
        if (!ping) return std::nullopt;
        begin(now);
    }
    std::optional<BoardReport> restarted;
    if (pingInTransfer_) {
        const Clock::time_point pingAt = *std::exchange(pingInTransfer_, std::nullopt);
        // The transfer's acknowledgements go on: the ping was a stray byte on the line.
        if (acknowledgesOrRepeats(byte)) return std::nullopt;
        restarted = restart(pingAt, now);
    }
    // The start code and a fresh ping end the chatter; they are none of its text.
    const bool endsChatter = byte == toByte(TargetCommand::ApplicationRunning) || (ping && pastPing_);
    if (byte >= 0x20 && byte < 0x7F && !endsChatter && bytes_.size() < ChatterShown) bytes_ += static_cast<char>(byte);
    if (foreignByte(byte)) {
        const bool text = (byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n' || byte == '\t';
        (text ? foreign_ : binary_) = true;
    }
    lastByte_ = now;
    if (ping) {
        // Before its conversation the target pings until it hears the echo: alive, but not
        // yet talking.
        if (!pastPing_) {
            progress_.Start(now);
            return restarted;
        }
        if (active_ != ConversationMemory::None) {
            pingInTransfer_ = now;
            return restarted;
        }
        // A ping inside a conversation: the target has started again from its reset. What
        // came before it made no request: it was chatter, and the ping begins afresh.
        if (chatter()) {
            dropChatter();
            begin(now);
            bytes_.assign(1, 'U');
            return std::nullopt;
        }
        return restart(now, now);
    }
    if (!isInfoCode(byte)) {
        pastPing_ = true;
        if (!board_->info.empty()) identified_ = true;
    }
    return restarted;
}

std::optional<BoardReport> BoardTracker::recordSent(const conversation::RecordSent& sent, Clock::time_point now) {
    MemoryTally& memory = tally(sent.memory);
    // A record of a transfer that began before this board's ping is none of its own.
    if (!memory.started) return std::nullopt;
    const bool again = sent.repeat && sent.index == memory.current;
    memory.current = sent.index;
    if (sent.repeat) ++memory.repeats;
    memory.recordsSent = std::max(memory.recordsSent, sent.index + 1);
    memory.bytesSent += sent.memory == ConversationMemory::Flash ? PageRecordSize : ByteRecordSize;
    sameRecordAgain_ = again ? sameRecordAgain_ + 1 : 0;
    if (sameRecordAgain_ < SameRecordLimit) return std::nullopt;
    return finish(BoardResult::Failed, BoardFailure::RecordRepeatedTooOften,
                  "the target asked " + std::to_string(SameRecordLimit) + " times in a row for the same record " +
                      whereText() + " (a noisy line, or the two ends out of step)",
                  now);
}

std::optional<BoardReport> BoardTracker::Note(const ConversationEvent& event, Clock::time_point now) {
    if (board_) progress_.Note(event, now);
    if (const auto* byte = std::get_if<conversation::TargetByte>(&event)) {
        // A step of the loader's proof, a CRC byte that reads as a ping included, is no command.
        if (byte->proof) return std::nullopt;
        return targetByte(byte->byte, now);
    }
    if (!board_) return std::nullopt;
    // A request: the conversation has really begun.
    if (std::holds_alternative<conversation::TransferStarted>(event) ||
        std::holds_alternative<conversation::NotProgrammed>(event) ||
        std::holds_alternative<conversation::LockBitsSent>(event) ||
        std::holds_alternative<conversation::LockBitsRefused>(event))
        board_->conversationBegun = true;
    if (const auto* refused = std::get_if<conversation::MemoryRefused>(&event))
        if (refused->asked != ConversationMemory::None) board_->conversationBegun = true;
    if (const auto* info = std::get_if<conversation::TargetInfo>(&event)) {
        board_->info[info->code->field] = info->code->text;
    } else if (const auto* started = std::get_if<conversation::TransferStarted>(&event)) {
        MemoryTally& memory = tally(started->memory);
        memory = MemoryTally{};
        memory.started = true;
        memory.total = started->records;
        active_ = started->memory;
        sameRecordAgain_ = 0;
    } else if (const auto* sent = std::get_if<conversation::RecordSent>(&event)) {
        return recordSent(*sent, now);
    } else if (const auto* ended = std::get_if<conversation::TransferEnded>(&event)) {
        // Only a transfer that began within this board counts for it.
        MemoryTally& memory = tally(ended->memory);
        if (!memory.started) return std::nullopt;
        memory.ended = true;
        memory.elapsedMs = ended->elapsedMs;
        memory.recordsSent = ended->records;
        memory.bytesSent = ended->bytes;
        active_ = ConversationMemory::None;
    } else if (const auto* notProgrammed = std::get_if<conversation::NotProgrammed>(&event)) {
        // Asked for and ticked, but there was nothing good to send: only the end marker
        // went out, and the board fails with it.
        tally(notProgrammed->memory).ended = true;
        Problem(NotProgrammedStatus(*notProgrammed));
    } else if (const auto* lockBits = std::get_if<conversation::LockBitsSent>(&event)) {
        board_->lockByte = lockBits->lockByte;
    } else if (std::holds_alternative<conversation::ApplicationRunning>(event)) {
        return finishApplicationRunning(now);
    } else {
        return verification(event, now);
    }
    return std::nullopt;
}

std::optional<BoardReport> BoardTracker::verification(const ConversationEvent& event, Clock::time_point now) {
    if (const auto* accepted = std::get_if<conversation::VerifyAccepted>(&event)) {
        verifying_ = accepted->memory;
    } else if (const auto* passed = std::get_if<conversation::VerifyPassed>(&event)) {
        verifying_ = ConversationMemory::None;
        MemoryTally& memory = tally(passed->memory);
        memory.verify = VerifyOutcome::Passed;
        memory.crc = passed->crc;
    } else if (const auto* failed = std::get_if<conversation::VerifyFailed>(&event)) {
        // The conversation goes on (the next memory, the lock bits); the board fails at its end.
        verifying_ = ConversationMemory::None;
        MemoryTally& memory = tally(failed->memory);
        memory.verify = VerifyOutcome::Failed;
        memory.crc = failed->got;
        memory.expectedCrc = failed->expected;
        problem(BoardFailure::VerifyFailed, VerifyFailedText(*failed));
    } else if (const auto* notOffered = std::get_if<conversation::VerifyNotOffered>(&event)) {
        MemoryTally& memory = tally(notOffered->memory);
        if (memory.started) memory.verify = VerifyOutcome::NotOffered;
    } else if (const auto* aborted = std::get_if<conversation::VerifyAborted>(&event)) {
        // Only a proof under way in this board: a restart has already ended the board whose
        // proof it broke off.
        if (aborted->memory != verifying_) return std::nullopt;
        tally(aborted->memory).verify = VerifyOutcome::Failed;
        return finish(BoardResult::Failed, BoardFailure::VerifyFailed, VerifyAbortedText(*aborted), now);
    }
    return std::nullopt;
}

std::string BoardTracker::missingText() const {
    std::vector<const char*> missing;
    if (plan_.flash && !board_->flash.ended) missing.push_back("the Flash");
    if (plan_.eeprom && !board_->eeprom.ended) missing.push_back("the EEPROM");
    if (plan_.lockBits && !board_->lockByte) missing.push_back("the lock bits");
    std::string text;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) text += i + 1 == missing.size() ? " and " : ", ";
        text += missing[i];
    }
    return text;
}

std::optional<BoardReport> BoardTracker::finishApplicationRunning(Clock::time_point now) {
    // An application that prints '@' (0x40) after chatter that looked like a ping.
    if (chatter()) return dropChatter();
    if (active_ != ConversationMemory::None)
        return finish(BoardResult::Failed, BoardFailure::ApplicationInTransfer,
                      "the target started its application " + whereText(), now);
    const std::string missing = missingText();
    if (!missing.empty())
        return finish(BoardResult::Failed, BoardFailure::MemoryNotAskedFor,
                      "the target started its application without asking for " + missing, now);
    if (!problem_.empty()) return finish(BoardResult::Failed, problemFailure_, problem_, now);
    if (plan_.requireVerify && board_->verified() == false)
        return finish(BoardResult::Failed, BoardFailure::NotVerified,
                      "not verified: the boot loader cannot verify, and --require-verify asks for it", now);
    return finish(BoardResult::Programmed, BoardFailure::None, {}, now);
}

void BoardTracker::Problem(const std::string& text) {
    problem(BoardFailure::NotProgrammed, text);
}

void BoardTracker::problem(BoardFailure failure, const std::string& text) {
    if (!board_ || !problem_.empty()) return;
    problem_ = text;
    problemFailure_ = failure;
}

std::optional<BoardReport> BoardTracker::Fail(BoardFailure failure, const std::string& reason, Clock::time_point now) {
    if (!board_) return std::nullopt;
    return finish(BoardResult::Failed, failure, reason, now);
}

bool BoardTracker::TakeIdentified() {
    if (!board_ || !identified_ || identifiedTaken_) return false;
    identifiedTaken_ = true;
    return true;
}

std::string BoardTracker::whereText() const {
    if (active_ != ConversationMemory::None) {
        const MemoryTally& memory = active_ == ConversationMemory::Eeprom ? board_->eeprom : board_->flash;
        return std::string("in the ") + memoryName(active_) + " transfer at record " +
               std::to_string(memory.current + 1) + " of " + std::to_string(memory.total);
    }
    if (verifying_ != ConversationMemory::None) return std::string("while proving the ") + memoryName(verifying_);
    if (!pastPing_) return "after its ping";
    if (board_->eeprom.ended) return "after the EEPROM transfer";
    if (board_->flash.ended) return "after the Flash transfer";
    return "before its first request";
}

std::optional<BoardReport> BoardTracker::CheckSilence(Clock::time_point now) {
    const bool beforeLimitPassed =
        limits_.beforeConversation != Clock::duration::zero() && now - waitingSince_ > limits_.beforeConversation;
    if (board_) {
        // A target that only pings has not begun its conversation: its pings keep the line
        // busy, but without the echo reaching it (a broken wire towards the target) it
        // would ping for ever.
        if (!pastPing_ && board_->info.empty() && beforeLimitPassed)
            return finish(BoardResult::Failed, BoardFailure::EchoNotReachingTarget,
                          "no target went past its ping within " + secondsText(limits_.beforeConversation) +
                              ": the echo does not reach it",
                          now);
        const auto stall = progress_.Stalled(now, limits_.inConversation);
        if (!stall) return std::nullopt;
        // Bytes that stopped before any request were the application's, not a board's.
        if (chatter() && now - lastByte_ >= limits_.inConversation) return dropChatter();
        std::string reason = StallText(*stall, limits_.inConversation, active_ != ConversationMemory::None);
        if (stall->bytes == 0) reason.append(" ").append(whereText());
        return finish(BoardResult::Failed, BoardFailure::Silent, reason, now);
    }
    if (!beforeLimitPassed) return std::nullopt;
    beginAwaited(now);
    return finish(BoardResult::Failed, BoardFailure::NoTarget,
                  "no target answered within " + secondsText(limits_.beforeConversation), now);
}

BoardReport BoardTracker::LineLost(const std::string& reason, Clock::time_point now) {
    if (board_)
        return finish(BoardResult::Failed, BoardFailure::LineLost, "the line was lost " + whereText() + ": " + reason,
                      now);
    beginAwaited(now);
    return finish(BoardResult::Failed, BoardFailure::LineLost,
                  "the line was lost while waiting for a target: " + reason, now);
}

std::optional<BoardReport> BoardTracker::Interrupt(Clock::time_point now) {
    if (!board_) return std::nullopt;
    if (chatter()) return dropChatter();
    return finish(BoardResult::Interrupted, BoardFailure::Interrupted, "interrupted " + whereText(), now);
}

}  // namespace corvexia::cli
