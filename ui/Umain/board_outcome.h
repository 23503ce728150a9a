// When a board has ended and how, from the conversation's events: a board is under way
// from the target's first request, and ends when the target starts its application
// (programmed, unless a memory it asked for could not be sent or does not hold what was
// sent) or when its line goes (failed). The window tells the desktop of it while the operator looks elsewhere.
#pragma once

#include <optional>
#include <string>

#include "protocol/conversation_events.h"

namespace corvexia {

struct BoardEnd {
    bool programmed = false;
    std::string reason;  // why it failed; empty when programmed
    bool operator==(const BoardEnd&) const = default;
};

class BoardOutcome {
public:
    // The board that has just ended, if one has.
    std::optional<BoardEnd> Note(const ConversationEvent& event);
    std::optional<BoardEnd> PortLost(const std::string& text);

private:
    bool underWay_ = false;
    // Why the first memory that was asked for was not sent, or did not verify.
    std::string failure_;
};

}  // namespace corvexia
