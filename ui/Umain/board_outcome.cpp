#include "ui/Umain/board_outcome.h"

#include <type_traits>
#include <variant>

#include "ui/display/conversation_view.h"

namespace corvexia {

std::optional<BoardEnd> BoardOutcome::Note(const ConversationEvent& event) {
    return std::visit(
        [this](const auto& e) -> std::optional<BoardEnd> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, conversation::NotProgrammed>) {
                if (failure_.empty()) failure_ = NotProgrammedStatus(e);
                underWay_ = true;
            } else if constexpr (std::is_same_v<E, conversation::VerifyFailed>) {
                if (failure_.empty()) failure_ = VerifyFailedText(e);
            } else if constexpr (std::is_same_v<E, conversation::VerifyAborted>) {
                if (failure_.empty()) failure_ = VerifyAbortedText(e);
            } else if constexpr (std::is_same_v<E, conversation::TransferStarted> ||
                                 std::is_same_v<E, conversation::MemoryRefused> ||
                                 std::is_same_v<E, conversation::LockBitsSent> ||
                                 std::is_same_v<E, conversation::LockBitsRefused>) {
                underWay_ = true;
            } else if constexpr (std::is_same_v<E, conversation::ApplicationRunning>) {
                // An application that restarts on its own, with no request before, is no board.
                if (!underWay_) return std::nullopt;
                BoardEnd end{failure_.empty(), failure_};
                underWay_ = false;
                failure_.clear();
                return end;
            }
            return std::nullopt;
        },
        event);
}

std::optional<BoardEnd> BoardOutcome::PortLost(const std::string& text) {
    if (!underWay_) return std::nullopt;
    underWay_ = false;
    failure_.clear();
    return BoardEnd{false, text};
}

}  // namespace corvexia
