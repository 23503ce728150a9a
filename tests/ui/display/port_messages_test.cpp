// The message boxes of a port that could not be opened: the design's texts first, what the
// system can tell after them.
#include <gtest/gtest.h>

#include <cerrno>

#include "ui/display/port_messages.h"

namespace corvexia {
namespace {

using Boxes = std::vector<PortMessage>;
using Failure = OpenOutcome::Failure;

// The box that closes the sequence whenever a particular port failed to open or to take its
// settings. The outcomes NoPort and NoPings do without it.
const PortMessage PortInUse{PortMessage::Captioned, "Port already in use!", "Corvexia"};

// A port held by another process, with an invented process number and name for the text to
// mention.
OpenHint busyHint() {
    OpenHint hint;
    hint.kind = OpenHint::Kind::Busy;
    hint.device = "/dev/ttyUSB0";
    hint.holders = {{4242, "picocom"}};
    return hint;
}

// A port closed to the user, with the group that the hint can name; the device varies so that two
// hints differ.
OpenHint deniedHint(const std::string& device) {
    OpenHint hint;
    hint.kind = OpenHint::Kind::PermissionDenied;
    hint.device = device;
    hint.group = "dialout";
    return hint;
}

TEST(PortMessages, EachOutcomeShowsTheDesignsBoxesInOrder) {
    // The hint's wording comes from openHintText itself, so this test fixes where the hint stands
    // and not what it says. An empty hint would make the busy case equal to the one with nothing
    // to tell, hence the check.
    const std::string busy = openHintText(busyHint());
    ASSERT_FALSE(busy.empty());
    // The boxes are compared in order, with kind, text and caption. Where there is no hint, as for
    // COM7, the text ends after the port's name, without the blank line that otherwise leads to
    // the hint.
    const struct Case {
        const char* what;
        OpenOutcome outcome;
        Boxes boxes;
    } cases[] = {
        {"opened", OpenOutcome{}, {}},
        {"no port",
         OpenOutcome{.failure = Failure::NoPort},
         {{PortMessage::Captioned, "No fine port...... Please check port!", "Corvexia"}}},
        {"busy",
         OpenOutcome{.failure = Failure::CannotOpen, .port = "/dev/ttyUSB0", .error = EBUSY, .hint = busyHint()},
         {{PortMessage::ErrorDialog, "Error Opening /dev/ttyUSB0\n\n" + busy, ""}, PortInUse}},
        {"nothing to tell",
         OpenOutcome{.failure = Failure::CannotOpen, .port = "COM7", .error = EIO},
         {{PortMessage::ErrorDialog, "Error Opening COM7", ""}, PortInUse}},
        {"line settings unread",
         OpenOutcome{.failure = Failure::CannotGetState, .port = "/dev/null"},
         {{PortMessage::Plain, "Get COMM Port Status ERROR!", ""}, PortInUse}},
        {"line settings refused",
         OpenOutcome{.failure = Failure::CannotSetState, .port = "/dev/ttyS0"},
         {{PortMessage::Plain, "Set COMM Port Status ERROR!", ""}, PortInUse}},
        {"the speed refused",
         OpenOutcome{.failure = Failure::SpeedRefused, .port = "COM4", .baudRate = 2000000},
         {{PortMessage::Plain,
           "Set COMM Port Status ERROR!\n\nCOM4 does not take 2000000 bit/s: the system or the adapter's driver "
           "refuses that speed",
           ""},
          PortInUse}},
        {"no pings at any speed",
         OpenOutcome{.failure = Failure::NoPings, .port = "/dev/ttyUSB0"},
         {{PortMessage::Plain, "no boot loader's pings heard on /dev/ttyUSB0 at any speed from 9600 to 2000000 bit/s",
           ""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(PortMessages(c.outcome), c.boxes) << c.what;
}

// The hint in the middle has nothing to tell and must leave no trace: the two others are joined by
// a single blank line.
TEST(PortMessages, NoPortNamesWhyEachListedPortWouldNotOpen) {
    const OpenOutcome outcome{.failure = Failure::NoPort,
                              .unavailable = {deniedHint("/dev/ttyUSB0"), OpenHint{}, deniedHint("/dev/ttyUSB1")}};
    const std::string expected = "No fine port...... Please check port!\n\n" +
                                 openHintText(deniedHint("/dev/ttyUSB0")) + "\n\n" +
                                 openHintText(deniedHint("/dev/ttyUSB1"));
    EXPECT_EQ(PortMessages(outcome), (Boxes{{PortMessage::Captioned, expected, "Corvexia"}}));
}

// The system's reason is appended unchanged, with its own full stop.
TEST(PortMessages, ALostPortsLineNamesItAndWhy) {
    EXPECT_EQ(PortLostText("COM3", "The device does not recognize the command."),
              "Port COM3 lost: The device does not recognize the command.");
}

}  // namespace
}  // namespace corvexia
