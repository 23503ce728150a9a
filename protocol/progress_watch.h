// Whether a conversation moves on. Its steps are what only a target that hears the host
// sends: an information code the first time it comes, a request (a transfer begun or a
// memory refused, the lock bits), a record acknowledged, a transfer's end, each step of its
// verification, the application's start. Bytes that advance nothing (a line held low reads as an endless run
// of 0x00, a board at another speed as noise) are counted, but keep nothing alive.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>

#include "protocol/conversation_events.h"

namespace corvexia {

class ProgressWatch {
public:
    using Clock = std::chrono::steady_clock;

    // How long the conversation has not moved on, and the target's bytes meanwhile.
    struct Stall {
        Clock::duration since{};
        std::uint64_t bytes = 0;
    };

    // Watching starts with a step of its own: the conversation has just begun (or the
    // transfer the owner watches).
    void Start(Clock::time_point now);
    void Stop() { watching_ = false; }
    bool Watching() const { return watching_; }

    // Counts the target's bytes and takes each step; true when the event was a step.
    bool Note(const ConversationEvent& event, Clock::time_point now);

    // The stall, once no step has come for longer than limit.
    std::optional<Stall> Stalled(Clock::time_point now, Clock::duration limit) const;

private:
    bool isStep(const ConversationEvent& event);

    bool watching_ = false;
    Clock::time_point lastStep_{};
    std::uint64_t bytes_ = 0;
    std::bitset<256> infoSeen_;
};

}  // namespace corvexia
