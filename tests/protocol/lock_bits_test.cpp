#include <gtest/gtest.h>

#include "protocol/lock_bits.h"

namespace corvexia {
namespace {

struct LockCase {
    int applicationMode;  // 1 to 4
    int bootLoaderMode;   // 1 to 4
    std::uint8_t lockByte;
};

// The lock byte for every pair of protection modes, as the ATmega data sheets define
// BLB0 and BLB1 (a 1 bit is unprogrammed).
const LockCase lockCases[] = {
    {1, 1, 0xFF}, {1, 2, 0xEF}, {1, 3, 0xCF}, {1, 4, 0xDF}, {2, 1, 0xFB}, {2, 2, 0xEB}, {2, 3, 0xCB}, {2, 4, 0xDB},
    {3, 1, 0xF3}, {3, 2, 0xE3}, {3, 3, 0xC3}, {3, 4, 0xD3}, {4, 1, 0xF7}, {4, 2, 0xE7}, {4, 3, 0xC7}, {4, 4, 0xD7},
};

TEST(ComputeLockBits, EveryModePairGivesItsLockByteAndComplement) {
    for (const LockCase& c : lockCases) {
        const auto pair = ComputeLockBits(c.applicationMode - 1, c.bootLoaderMode - 1);
        EXPECT_EQ(pair[0], c.lockByte) << "modes " << c.applicationMode << ", " << c.bootLoaderMode;
        EXPECT_EQ(pair[1], static_cast<std::uint8_t>(~c.lockByte));
    }
}

TEST(ComputeLockBits, AnItemOutsideTheGroupAddsNoProtectionBits) {
    EXPECT_EQ(ComputeLockBits(-1, 7)[0], 0xC3);
}

}  // namespace
}  // namespace corvexia
