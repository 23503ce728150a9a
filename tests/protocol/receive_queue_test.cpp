#include <gtest/gtest.h>

#include "support/recording_core.h"

namespace corvexia {
namespace {

using testing::RecordingCore;

TEST(ReceiveQueue, EmptyReadAppendsNothingAndLeavesStagingUntouched) {
    RecordingCore rig;
    StagingArea staging;
    staging.ReadBuffer[0] = 0x42;
    staging.ReadCount = 0;
    rig.core.StoreReceivedBytes(staging);
    EXPECT_EQ(rig.core.Queue().length, 0u);
    EXPECT_EQ(staging.ReadBuffer[0], 0x42);
}

TEST(ReceiveQueue, BurstOfFiveComesOutInOrderAndResetsCounters) {
    RecordingCore rig;
    StagingArea staging;
    const std::array<std::uint8_t, 5> burst{1, 2, 3, 4, 5};
    std::copy(burst.begin(), burst.end(), staging.ReadBuffer.begin());
    staging.ReadCount = 5;
    rig.core.StoreReceivedBytes(staging);
    EXPECT_EQ(rig.core.Queue().length, 5u);
    EXPECT_EQ(rig.core.Queue().readPosition, 0u);
    EXPECT_EQ(staging.ReadCount, 5u) << "the caller owns the count";
    EXPECT_TRUE(std::all_of(staging.ReadBuffer.begin(), staging.ReadBuffer.end(), [](auto b) { return b == 0; }));
    for (std::uint8_t expected : burst) EXPECT_EQ(rig.core.NextReceivedByte(), expected);
    EXPECT_EQ(rig.core.Queue().length, 0u);
    EXPECT_EQ(rig.core.Queue().readPosition, 0u);

    rig.receive({9});
    EXPECT_EQ(rig.core.Queue().bytes[0], 9) << "after draining, bytes are stored from index 0 again";
}

TEST(ReceiveQueue, FullQueueDropsTheRestAndStillClearsStaging) {
    RecordingCore rig;
    for (int i = 0; i < 1022; ++i) rig.receive({static_cast<std::uint8_t>(i)});
    StagingArea staging;
    for (std::uint8_t i = 0; i < 5; ++i) staging.ReadBuffer[i] = static_cast<std::uint8_t>(0xA0 + i);
    staging.ReadCount = 5;
    rig.core.StoreReceivedBytes(staging);
    EXPECT_EQ(rig.core.Queue().length, 1024u);
    EXPECT_EQ(rig.core.Queue().bytes[1022], 0xA0);
    EXPECT_EQ(rig.core.Queue().bytes[1023], 0xA1);
    EXPECT_EQ(staging.ReadBuffer[2], 0);
}

}  // namespace
}  // namespace corvexia
