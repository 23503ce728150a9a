#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/receive_queue.h"

namespace corvexia {
namespace {

StagingArea burst(std::initializer_list<std::uint8_t> bytes) {
    StagingArea staging;
    std::copy(bytes.begin(), bytes.end(), staging.ReadBuffer.begin());
    staging.ReadCount = static_cast<std::uint32_t>(bytes.size());
    return staging;
}

TEST(ReceiveQueue, EmptyReadAppendsNothingAndLeavesStagingUntouched) {
    ReceiveQueue queue;
    StagingArea staging;
    staging.ReadBuffer[0] = 0x42;
    staging.ReadCount = 0;
    queue.StoreReceivedBytes(staging);
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Length(), 0u);
    EXPECT_EQ(staging.ReadBuffer[0], 0x42);
}

TEST(ReceiveQueue, BurstOfFiveComesOutInOrderAndResetsCounters) {
    ReceiveQueue queue;
    StagingArea staging = burst({1, 2, 3, 4, 5});
    queue.StoreReceivedBytes(staging);
    EXPECT_EQ(queue.Length(), 5u);
    EXPECT_EQ(queue.ReadPosition(), 0u);
    EXPECT_EQ(staging.ReadCount, 5u) << "the caller owns the count";
    EXPECT_TRUE(std::all_of(staging.ReadBuffer.begin(), staging.ReadBuffer.end(), [](auto b) { return b == 0; }));
    for (std::uint8_t expected : {1, 2, 3, 4}) {
        EXPECT_EQ(queue.NextReceivedByte(), expected);
        EXPECT_FALSE(queue.Empty());
    }
    EXPECT_EQ(queue.NextReceivedByte(), 5);
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Length(), 0u) << "the last byte taken returns both counters to 0";
    EXPECT_EQ(queue.ReadPosition(), 0u);

    StagingArea next = burst({9});
    queue.StoreReceivedBytes(next);
    EXPECT_EQ(queue.Length(), 1u) << "after draining, bytes are stored from index 0 again";
    EXPECT_EQ(queue.NextReceivedByte(), 9);
}

TEST(ReceiveQueue, FullQueueDropsTheRestAndStillClearsStaging) {
    ReceiveQueue queue;
    for (int i = 0; i < 1022; ++i) {
        StagingArea one = burst({static_cast<std::uint8_t>(i)});
        queue.StoreReceivedBytes(one);
    }
    StagingArea staging = burst({0xA0, 0xA1, 0xA2, 0xA3, 0xA4});
    queue.StoreReceivedBytes(staging);
    EXPECT_EQ(queue.Length(), 1024u);
    EXPECT_EQ(staging.ReadBuffer[2], 0);
    for (int i = 0; i < 1022; ++i) ASSERT_EQ(queue.NextReceivedByte(), static_cast<std::uint8_t>(i));
    EXPECT_EQ(queue.NextReceivedByte(), 0xA0);
    EXPECT_EQ(queue.NextReceivedByte(), 0xA1);
    EXPECT_TRUE(queue.Empty()) << "the rest of the burst was dropped";
}

}  // namespace
}  // namespace corvexia
