#include "protocol/progress_watch.h"

namespace corvexia {

void ProgressWatch::Start(Clock::time_point now) {
    watching_ = true;
    lastStep_ = now;
    bytes_ = 0;
    infoSeen_.reset();
}

bool ProgressWatch::isStep(const ConversationEvent& event) {
    if (const auto* info = std::get_if<conversation::TargetInfo>(&event)) {
        const bool first = !infoSeen_.test(info->code->code);
        infoSeen_.set(info->code->code);
        return first;
    }
    if (const auto* sent = std::get_if<conversation::RecordSent>(&event)) return !sent->repeat;
    return std::holds_alternative<conversation::TransferStarted>(event) ||
           std::holds_alternative<conversation::TransferEnded>(event) ||
           std::holds_alternative<conversation::MemoryRefused>(event) ||
           std::holds_alternative<conversation::NotProgrammed>(event) ||
           std::holds_alternative<conversation::LockBitsSent>(event) ||
           std::holds_alternative<conversation::LockBitsRefused>(event) ||
           std::holds_alternative<conversation::VerifyAccepted>(event) ||
           std::holds_alternative<conversation::VerifyPageRead>(event) ||
           std::holds_alternative<conversation::VerifyPassed>(event) ||
           std::holds_alternative<conversation::VerifyFailed>(event) ||
           std::holds_alternative<conversation::ApplicationRunning>(event);
}

bool ProgressWatch::Note(const ConversationEvent& event, Clock::time_point now) {
    if (std::holds_alternative<conversation::TargetByte>(event)) {
        ++bytes_;
        return false;
    }
    if (!isStep(event)) return false;
    lastStep_ = now;
    bytes_ = 0;
    return true;
}

std::optional<ProgressWatch::Stall> ProgressWatch::Stalled(Clock::time_point now, Clock::duration limit) const {
    if (!watching_ || now - lastStep_ <= limit) return std::nullopt;
    return Stall{now - lastStep_, bytes_};
}

}  // namespace corvexia
