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
    EXPECT_EQ(rig.core.queue.length, 0u);
    EXPECT_EQ(staging.ReadBuffer[0], 0x42);
}

TEST(ReceiveQueue, BurstOfFiveComesOutInOrderAndResetsCounters) {
    RecordingCore rig;
    StagingArea staging;
    const std::array<std::uint8_t, 5> burst{1, 2, 3, 4, 5};
    std::copy(burst.begin(), burst.end(), staging.ReadBuffer.begin());
    staging.ReadCount = 5;
    rig.core.StoreReceivedBytes(staging);
    EXPECT_EQ(rig.core.queue.length, 5u);
    EXPECT_EQ(rig.core.queue.readPosition, 0u);
    EXPECT_EQ(staging.ReadCount, 5u) << "the caller owns the count";
    EXPECT_TRUE(std::all_of(staging.ReadBuffer.begin(), staging.ReadBuffer.end(), [](auto b) { return b == 0; }));
    for (std::uint8_t expected : burst) EXPECT_EQ(rig.core.NextReceivedByte(), expected);
    EXPECT_EQ(rig.core.queue.length, 0u);
    EXPECT_EQ(rig.core.queue.readPosition, 0u);

    rig.receive({9});
    EXPECT_EQ(rig.core.queue.bytes[0], 9) << "after draining, bytes are stored from index 0 again";
}

TEST(ReceiveQueue, FullQueueDropsTheRestAndStillClearsStaging) {
    RecordingCore rig;
    for (int i = 0; i < 1022; ++i) rig.receive({static_cast<std::uint8_t>(i)});
    StagingArea staging;
    for (std::uint8_t i = 0; i < 5; ++i) staging.ReadBuffer[i] = static_cast<std::uint8_t>(0xA0 + i);
    staging.ReadCount = 5;
    rig.core.StoreReceivedBytes(staging);
    EXPECT_EQ(rig.core.queue.length, 1024u);
    EXPECT_EQ(rig.core.queue.bytes[1022], 0xA0);
    EXPECT_EQ(rig.core.queue.bytes[1023], 0xA1);
    EXPECT_EQ(staging.ReadBuffer[2], 0);
}

TEST(SendBytes, HandsTheWholeRunOverInOneWriteAndReturnsCount) {
    RecordingCore rig;
    const std::uint8_t data[] = {0x10, 0x20, 0x30};
    EXPECT_EQ(rig.core.SendBytes(data, 3), 3u);
    EXPECT_EQ(rig.link.writes, 1);
    EXPECT_EQ(rig.link.sent, (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
    EXPECT_EQ(rig.core.SendBytes(data, 0), 0u);
    EXPECT_EQ(rig.link.writes, 1) << "an empty run writes nothing";
}

struct ResetCase {
    std::string resetString;
    std::vector<std::uint8_t> expected;
};

class ResetTarget : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetTarget, SendsAtMostFiveCharactersAndReturnsToIdle) {
    RecordingCore rig;
    rig.core.state.ResetString = GetParam().resetString;
    rig.core.state.FlashActive = true;
    rig.display.messages = {"old"};
    rig.display.gauge.SetShowText(true);
    rig.display.gauge.SetProgress(40);
    rig.core.ResetTarget();
    EXPECT_EQ(rig.link.sent, GetParam().expected);
    EXPECT_FALSE(rig.core.state.FlashActive);
    EXPECT_FALSE(rig.core.state.EepromActive);
    EXPECT_TRUE(rig.display.messages.empty());
    EXPECT_EQ(rig.display.status, "Ready, Waiting for target");
    EXPECT_FALSE(rig.display.gauge.ShowText());
    EXPECT_EQ(rig.display.gauge.Progress(), 0);
}

INSTANTIATE_TEST_SUITE_P(ResetTexts, ResetTarget,
                         ::testing::Values(ResetCase{"", {}}, ResetCase{"abc", {'a', 'b', 'c'}},
                                           ResetCase{"RESET", {0x52, 0x45, 0x53, 0x45, 0x54}},
                                           ResetCase{"RESETNOW", {0x52, 0x45, 0x53, 0x45, 0x54}}));

}  // namespace
}  // namespace corvexia
