// The lock byte the target's boot loader programs, from the two protection modes.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/commands.h"

namespace corvexia {

using LockBitsPairType = std::array<std::uint8_t, LockBitsPairSize>;

// Items 0 to 3 of the application and boot-loader protection groups (Mode 1 to Mode 4).
// Returns the lock byte and its one's complement. An item outside 0 to 3 adds no bits.
LockBitsPairType ComputeLockBits(int applicationItem, int bootLoaderItem);

// Where the dispatcher finds the operator's choice at the moment the target asks.
class LockBitsSelection {
public:
    virtual ~LockBitsSelection() = default;
    virtual int ApplicationItem() const = 0;
    virtual int BootLoaderItem() const = 0;
};

}  // namespace corvexia
