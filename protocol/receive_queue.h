// The receive queue through which the target's bytes reach the dispatcher, and the
// staging area a receive thread fills with one burst before the queue takes it.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/commands.h"

namespace corvexia {

// Bytes read from the port wait here until the dispatcher takes them, one per call. Not
// circular: when the last stored byte is taken both counters return to 0.
struct ReceiveQueue {
    std::array<std::uint8_t, ReceiveQueueSize> bytes{};
    std::uint32_t length = 0;
    std::uint32_t readPosition = 0;

    bool empty() const { return length == readPosition; }
};

// One receive thread's staging area: the bytes of its last read, before they are stored
// in the queue. Each thread has its own.
struct StagingArea {
    std::array<std::uint8_t, ReadBufferSize> ReadBuffer{};
    std::uint32_t ReadCount = 0;
};

}  // namespace corvexia
