// The state the dispatcher, the transfers, the readers, the serial link and the window
// share. It lives as long as the program runs; every test starts from a fresh one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "protocol/commands.h"
#include "protocol/lock_bits.h"

namespace corvexia {

struct ProtocolState {
    bool PortOpen = false;
    // The one flag the receive thread reads directly: the port is read only while it is
    // set, that is, once the dispatcher has drained the receive queue.
    std::atomic<bool> ReadEnabled{false};
    bool FlashEnabled = false;
    bool EepromEnabled = false;
    bool LockBitsEnabled = false;
    // Never both true: whatever sets one clears the other.
    bool FlashActive = false;
    bool EepromActive = false;
    std::uint8_t MemorySelect = MemoryNone;  // MemoryNone, MemoryFlash or MemoryEeprom
    std::uint32_t TransferStartTick = 0;
    std::uint32_t FlashPageCount = 0;
    std::uint32_t FlashPageIndex = 0;
    std::uint32_t EepromRecordCount = 0;
    std::uint32_t EepromRecordIndex = 0;
    LockBitsPairType LockBitsPair{0, 0};
    std::string PortName;
    std::int32_t BaudRate = 0;
    std::string FlashFileName;
    std::string EepromFileName;
    std::string ResetString;
    const std::string VersionText = "Corvexia V1.02";
    std::uint32_t StatusDefaultColor = 0;
    // Board 1 chosen, board 2 chosen. Nothing reads it: the board changes no behaviour.
    std::array<bool, 2> TargetBoard{false, false};
};

// Bytes read from the port wait here until the dispatcher takes them, one per call. Not
// circular: when the last stored byte is taken both counters return to 0.
struct ReceiveQueue {
    std::array<std::uint8_t, ReceiveQueueSize> bytes{};
    std::uint32_t length = 0;
    std::uint32_t readPosition = 0;

    bool empty() const { return length == readPosition; }
};

// One receive thread's staging area: the bytes of its last read, before the main thread
// stores them in the queue. Each thread has its own.
struct StagingArea {
    std::array<std::uint8_t, ReadBufferSize> ReadBuffer{};
    std::uint32_t ReadCount = 0;
};

}  // namespace corvexia
