#include "protocol/receive_queue.h"

#include <algorithm>

namespace corvexia {

void ReceiveQueue::StoreReceivedBytes(StagingArea& staging) {
    if (staging.ReadCount == 0) return;
    const std::uint32_t count = std::min<std::uint32_t>(staging.ReadCount, ReadBufferSize);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (length_ >= ReceiveQueueSize) break;
        bytes_[length_++] = staging.ReadBuffer[i];
    }
    staging.ReadBuffer.fill(0);
}

std::uint8_t ReceiveQueue::NextReceivedByte() {
    const std::uint8_t byte = bytes_[readPosition_++];
    if (readPosition_ == length_) {
        length_ = 0;
        readPosition_ = 0;
    }
    return byte;
}

}  // namespace corvexia
