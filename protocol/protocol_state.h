// The conversation's state: the check boxes as the core sees them, the transfer flags and
// counters, the lock-bits answer, the two file names and the reset text. The core owns
// it; everything else reads it through the core and changes it through the core's
// operations. Every test starts from a fresh one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "protocol/commands.h"
#include "protocol/lock_bits.h"

namespace corvexia {

struct ProtocolState {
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
    std::string FlashFileName;
    std::string EepromFileName;
    std::string ResetString;
};

}  // namespace corvexia
