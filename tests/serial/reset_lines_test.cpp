// The board's reset by its line: the pulse on DTR, RTS or both, seen through a recording
// port, since a pseudo-terminal has no modem lines.
#include <gtest/gtest.h>

#include "serial/reset_lines.h"
#include "support/pty.h"
#include "support/recording_port.h"

namespace corvexia::testing {
namespace {

using namespace std::chrono_literals;

TEST(ResetLines, TheNamedLinesAreAssertedForTheLengthAndDroppedAgain) {
    const struct Case {
        const char* text;
        ModemLines lines;
    } cases[] = {{"dtr", ModemLines::Dtr}, {"rts", ModemLines::Rts}, {"dtr+rts", ModemLines::DtrAndRts}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto lines = ParseModemLines(c.text);
        ASSERT_EQ(lines, c.lines);
        RecordingPort port;
        EXPECT_TRUE(PulseModemLines(port, *lines, 30ms));
        const std::vector<LineChange> changes = port.changes();
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[0].lines, c.lines);
        EXPECT_TRUE(changes[0].asserted);
        EXPECT_EQ(changes[1].lines, c.lines);
        EXPECT_FALSE(changes[1].asserted);
        EXPECT_GE(changes[1].at - changes[0].at, 30ms);
    }
    for (const char* other : {"", "text", "DTR", "dtr+", "none"}) EXPECT_FALSE(ParseModemLines(other)) << other;
}

// A port without modem lines says so, and nothing is left asserted.
TEST(ResetLines, APortWithoutModemLinesFailsThePulse) {
    RecordingPort refusing(nullptr, false);
    EXPECT_FALSE(PulseModemLines(refusing, ModemLines::Dtr, 1ms));
    ASSERT_FALSE(refusing.changes().empty());
    EXPECT_FALSE(refusing.changes().back().asserted);

    // A pseudo-terminal is such a port.
    TestPty pty(true);
    auto opened = openSerialPort(pty.name(), OpenPurpose::Use);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(PulseModemLines(*opened.port, ModemLines::Rts, 1ms));
}

}  // namespace
}  // namespace corvexia::testing
