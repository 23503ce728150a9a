#include "protocol/lock_bits.h"

namespace corvexia {

namespace {
// Bits 3, 2 (BLB02, BLB01) and 5, 4 (BLB12, BLB11) for Mode 1 to Mode 4. A bit that is 1
// is unprogrammed, so Mode 1 leaves every protection off.
constexpr std::array<std::uint8_t, 4> ApplicationModeBits{0x0C, 0x08, 0x00, 0x04};
constexpr std::array<std::uint8_t, 4> BootLoaderModeBits{0x30, 0x20, 0x00, 0x10};
// Bits 7 and 6 are unused, bits 1 and 0 (LB2, LB1) stay at no memory lock.
constexpr std::uint8_t FixedBits = 0xC3;

std::uint8_t modeBits(const std::array<std::uint8_t, 4>& table, int item) {
    return item >= 0 && item < static_cast<int>(table.size()) ? table[static_cast<std::size_t>(item)] : 0;
}
}  // namespace

LockBitsPairType ComputeLockBits(int applicationItem, int bootLoaderItem) {
    std::uint8_t lockByte = 0;
    lockByte += modeBits(ApplicationModeBits, applicationItem);
    lockByte += modeBits(BootLoaderModeBits, bootLoaderItem);
    lockByte |= FixedBits;
    return {lockByte, static_cast<std::uint8_t>(~lockByte)};
}

}  // namespace corvexia
