// The receive queue through which the target's bytes reach the dispatcher, and the
// staging area a receive thread fills with one burst before the queue takes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvexia {

constexpr std::size_t ReceiveQueueSize = 1024;
constexpr std::size_t ReadBufferSize = 128;

// One receive thread's staging area: the bytes of its last read, before they are stored
// in the queue. Each thread has its own.
struct StagingArea {
    std::array<std::uint8_t, ReadBufferSize> ReadBuffer{};
    std::uint32_t ReadCount = 0;
};

// Bytes read from the port wait here until the dispatcher takes them, one per call. Not
// circular: when the last stored byte is taken both counters return to 0.
class ReceiveQueue {
public:
    // Appends the staged burst (at most ReadBufferSize bytes); a full queue drops the rest
    // of it. The staging area's buffer is cleared.
    void StoreReceivedBytes(StagingArea& staging);
    // The next byte; only when the queue is not empty.
    std::uint8_t NextReceivedByte();

    bool Empty() const { return length_ == readPosition_; }
    std::uint32_t Length() const { return length_; }
    std::uint32_t ReadPosition() const { return readPosition_; }

private:
    std::array<std::uint8_t, ReceiveQueueSize> bytes_{};
    std::uint32_t length_ = 0;
    std::uint32_t readPosition_ = 0;
};

}  // namespace corvexia
