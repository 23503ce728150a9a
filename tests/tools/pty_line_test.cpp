#include "pty_line.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace corvexia::target {
namespace {

using namespace std::chrono_literals;

// The hand-over time is what the program did, not what the timing model planned.
TEST(PtyLine, HandedOverAtIsWhenTheLastWrittenByteWasWritten) {
    Nanos clock{0};
    PtyLine line([&clock] { return clock; }, 1ms);
    ASSERT_TRUE(line.error().empty()) << line.error();
    const std::array<std::uint8_t, 2> command{0x41, 0x52};
    const Nanos due = line.send(command, 0ms);
    ASSERT_EQ(due, 2ms);
    EXPECT_EQ(line.handedOverAt(due), due) << "not written yet";

    clock = 2300us;  // the program woke 0.3 ms late
    ASSERT_TRUE(line.writeDue(clock));
    EXPECT_FALSE(line.outputPending());
    EXPECT_EQ(line.handedOverAt(due), 2300us);
    EXPECT_EQ(line.handedOverAt(1ms), 1ms) << "an earlier byte keeps its due time";

    const std::array<std::uint8_t, 1> next{0x7E};
    const Nanos nextDue = line.send(next, 5ms);
    clock = nextDue;  // on time
    ASSERT_TRUE(line.writeDue(clock));
    EXPECT_EQ(line.handedOverAt(nextDue), nextDue);
}

}  // namespace
}  // namespace corvexia::target
