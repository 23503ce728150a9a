#include "app/cli/board_tracker.h"

#include <vector>

#include "protocol/commands.h"

namespace corvexia::cli {

namespace {

std::string secondsText(Clock::duration duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    std::string text = std::to_string(seconds);
    // At most one decimal, none for whole seconds.
    const auto point = text.find('.');
    if (point != std::string::npos) text.resize(point + 2);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text + " s";
}

bool isInfoCode(std::uint8_t byte) {
    for (const TargetInfoCode& info : TargetInfoCodes)
        if (info.code == byte) return true;
    return false;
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
    active_ = ConversationMemory::None;
    pastPing_ = false;
    identified_ = false;
    identifiedTaken_ = false;
    sameRecordAgain_ = 0;
}

void BoardTracker::beginAwaited(Clock::time_point now) {
    // A line lost before the run began was awaited for no time at all.
    if (!started_) waitingSince_ = now;
    begin(waitingSince_);
    // Its time of day too is when the wait began, not when it was given up.
    board_->startedWallClock -= std::chrono::duration_cast<std::chrono::system_clock::duration>(now - waitingSince_);
}

BoardReport BoardTracker::finish(BoardResult result, std::string reason, Clock::time_point now) {
    BoardReport report = std::move(*board_);
    board_.reset();
    report.result = result;
    report.reason = std::move(reason);
    report.ended = now;
    ++ended_;
    active_ = ConversationMemory::None;
    waitingSince_ = now;
    last_ = report;
    return report;
}

std::optional<BoardReport> BoardTracker::Note(const ConversationNote& note, Clock::time_point now) {
    if (note.step == ConversationStep::TargetByte) {
        const bool ping = note.byte == toByte(TargetCommand::AutoBaudPing);
        if (!board_) {
            // A board begins with its boot loader's ping; anything else between boards is
            // the last board's application talking.
            if (!ping) return std::nullopt;
            begin(now);
        }
        lastByte_ = now;
        if (ping) {
            if (!pastPing_) return std::nullopt;
            // A ping inside a conversation: the target has started again from its reset.
            BoardReport restarted = finish(BoardResult::Failed, "the target restarted " + whereText(), now);
            begin(now);
            return restarted;
        }
        if (!isInfoCode(note.byte)) {
            pastPing_ = true;
            if (!board_->info.empty()) identified_ = true;
        }
        return std::nullopt;
    }
    if (!board_) return std::nullopt;
    switch (note.step) {
        case ConversationStep::TransferStarted: {
            MemoryTally& memory = tally(note.memory);
            memory = MemoryTally{};
            memory.started = true;
            memory.total = note.count;
            active_ = note.memory;
            sameRecordAgain_ = 0;
            break;
        }
        case ConversationStep::RecordSent: {
            MemoryTally& memory = tally(note.memory);
            const bool again = note.repeat && note.index == memory.current;
            memory.current = note.index;
            if (note.repeat) ++memory.repeats;
            sameRecordAgain_ = again ? sameRecordAgain_ + 1 : 0;
            if (sameRecordAgain_ >= SameRecordLimit)
                return finish(BoardResult::Failed,
                              "the target asked " + std::to_string(SameRecordLimit) + " times in a row for the same record " +
                                  whereText() + " (a noisy line, or the two ends out of step)",
                              now);
            break;
        }
        case ConversationStep::TransferEnded: {
            MemoryTally& memory = tally(note.memory);
            memory.ended = true;
            memory.elapsedMs = note.elapsed;
            active_ = ConversationMemory::None;
            break;
        }
        case ConversationStep::NotProgrammed: {
            // Asked for and ticked, but there was nothing good to send: only the end marker
            // went out, and the board fails with it.
            tally(note.memory).ended = true;
            Problem(std::string(note.memory == ConversationMemory::Flash ? "the Flash was not programmed: "
                                                                         : "the EEPROM was not programmed: ") +
                    note.reason);
            break;
        }
        case ConversationStep::LockBitsSent:
            board_->lockByte = note.byte;
            break;
        case ConversationStep::ApplicationRunning:
            return finishApplicationRunning(now);
        case ConversationStep::MemoryRefused:
        case ConversationStep::LockBitsRefused:
        case ConversationStep::TargetByte:
            break;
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

BoardReport BoardTracker::finishApplicationRunning(Clock::time_point now) {
    if (active_ != ConversationMemory::None)
        return finish(BoardResult::Failed, "the target started its application " + whereText(), now);
    const std::string missing = missingText();
    if (!missing.empty())
        return finish(BoardResult::Failed, "the target started its application without asking for " + missing, now);
    if (!problem_.empty()) return finish(BoardResult::Failed, problem_, now);
    return finish(BoardResult::Programmed, {}, now);
}

void BoardTracker::TargetInfo(TargetField field, const std::string& text) {
    if (board_) board_->info[field] = text;
}

void BoardTracker::Problem(const std::string& text) {
    if (board_ && problem_.empty()) problem_ = text;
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
            return finish(BoardResult::Failed,
                          "no target went past its ping within " + secondsText(limits_.beforeConversation) +
                              ": the echo does not reach it",
                          now);
        if (now - lastByte_ <= limits_.inConversation) return std::nullopt;
        return finish(BoardResult::Failed,
                      "the target was silent for " + secondsText(limits_.inConversation) + " " + whereText(), now);
    }
    if (!beforeLimitPassed) return std::nullopt;
    beginAwaited(now);
    return finish(BoardResult::Failed, "no target answered within " + secondsText(limits_.beforeConversation), now);
}

BoardReport BoardTracker::LineLost(const std::string& reason, Clock::time_point now) {
    if (board_) return finish(BoardResult::Failed, "the line was lost " + whereText() + ": " + reason, now);
    beginAwaited(now);
    return finish(BoardResult::Failed, "the line was lost while waiting for a target: " + reason, now);
}

std::optional<BoardReport> BoardTracker::Interrupt(Clock::time_point now) {
    if (!board_) return std::nullopt;
    return finish(BoardResult::Interrupted, "interrupted " + whereText(), now);
}

}  // namespace corvexia::cli
