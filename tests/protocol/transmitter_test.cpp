#include <gtest/gtest.h>

#include "protocol/transmitter.h"
#include "support/recording_core.h"

namespace corvexia {
namespace {

using testing::RecordingCore;

TEST(SendBytes, HandsTheWholeRunOverInOneWriteAndReturnsCount) {
    testing::RecordingLink link;
    Transmitter transmitter(link);
    const std::uint8_t data[] = {0x10, 0x20, 0x30};
    EXPECT_EQ(transmitter.SendBytes(data), 3u);
    EXPECT_EQ(link.writes, 1);
    EXPECT_EQ(link.sent, (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
    EXPECT_EQ(transmitter.SendBytes({data, 0}), 0u);
    EXPECT_EQ(link.writes, 1) << "an empty run writes nothing";
}

struct ResetCase {
    std::string resetString;
    std::vector<std::uint8_t> expected;
};

class ResetTarget : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetTarget, SendsAtMostFiveCharactersAndReturnsToIdle) {
    RecordingCore rig;
    rig.core.SetResetString(GetParam().resetString);
    rig.core.SetFlashEnabled(true);
    rig.core.LoadFlashHex(std::string(CORVEXIA_TEST_DATA) + "/flash_two_pages.hex", false);
    rig.feed({0x28, 0x3F});
    ASSERT_TRUE(rig.core.Transfer().FlashActive());
    rig.link.take();
    rig.core.ResetTarget();
    EXPECT_EQ(rig.link.take(), GetParam().expected);
    EXPECT_FALSE(rig.core.Transfer().FlashActive());
    EXPECT_FALSE(rig.core.Transfer().EepromActive());
    EXPECT_EQ(rig.listener.last<conversation::TargetReset>(),
              conversation::TargetReset{static_cast<std::uint32_t>(GetParam().expected.size())});
    rig.feed({0x7E});
    EXPECT_TRUE(rig.link.sent.empty()) << "the transfer no longer moves on";
}

INSTANTIATE_TEST_SUITE_P(ResetTexts, ResetTarget,
                         ::testing::Values(ResetCase{"", {}}, ResetCase{"abc", {'a', 'b', 'c'}},
                                           ResetCase{"RESET", {0x52, 0x45, 0x53, 0x45, 0x54}},
                                           ResetCase{"RESETNOW", {0x52, 0x45, 0x53, 0x45, 0x54}}));

// Pings that may have left the target before the reset text took effect get no echo.
TEST(ResetTargetPings, NoEchoForAPingJustAfterTheResetText) {
    struct Case {
        const char* what;
        std::string resetText;
        std::uint32_t resetAt;
        std::vector<std::uint32_t> pingsAt;
        std::vector<std::uint8_t> echoed;
    };
    const std::uint32_t wrap = 0xFFFFFFF0u;
    const Case cases[] = {
        {"at once and 24 ms later: no echo", "RESET", 1000, {1000, 1024}, {}},
        {"25 ms later: echoed", "RESET", 1000, {1001, 1025}, {0x55}},
        {"once trusted, every ping is echoed", "RESET", 1000, {1030, 1031, 1032}, {0x55, 0x55, 0x55}},
        {"no reset text was sent: echoed at once", "", 1000, {1000}, {0x55}},
        {"across the tick count's wrap", "RESET", wrap, {wrap + 10, wrap + 30}, {0x55}},
    };
    for (const auto& c : cases) {
        RecordingCore rig;
        rig.core.SetResetString(c.resetText);
        rig.clock.now = c.resetAt;
        rig.core.ResetTarget();
        rig.link.take();
        for (std::uint32_t at : c.pingsAt) {
            rig.clock.now = at;
            rig.feed({0x55});
        }
        EXPECT_EQ(rig.link.sent, c.echoed) << c.what;
    }
}

TEST(ResetTargetPings, OtherBytesAreEchoedAsEver) {
    RecordingCore rig;
    rig.core.ResetTarget();
    rig.link.take();
    rig.feed({0x00, 0x6A});
    EXPECT_EQ(rig.link.sent, (std::vector<std::uint8_t>{0x00, 0x6A}));
}

}  // namespace
}  // namespace corvexia
