#include <algorithm>

#include "protocol/programmer.h"

namespace corvexia {

void Programmer::StoreReceivedBytes(StagingArea& staging) {
    if (staging.ReadCount == 0) return;
    const std::uint32_t count = std::min<std::uint32_t>(staging.ReadCount, ReadBufferSize);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A full queue drops the rest of the burst.
        if (queue_.length >= ReceiveQueueSize) break;
        queue_.bytes[queue_.length++] = staging.ReadBuffer[i];
    }
    staging.ReadBuffer.fill(0);
}

std::uint8_t Programmer::NextReceivedByte() {
    const std::uint8_t byte = queue_.bytes[queue_.readPosition++];
    if (queue_.readPosition == queue_.length) {
        queue_.length = 0;
        queue_.readPosition = 0;
    }
    return byte;
}

}  // namespace corvexia
