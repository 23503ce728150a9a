// The window's message boxes for a port that could not be opened, in the design's words,
// with what the system can tell after them.
#pragma once

#include <string>
#include <vector>

#include "serial/port_connection.h"

namespace corvexia {

struct PortMessage {
    enum Kind {
        Captioned,    // a message box with the caption given and no icon
        ErrorDialog,  // the platform's error dialog
        Plain,        // a plain message box with the application's title
    } kind;
    std::string text;
    std::string caption;
    bool operator==(const PortMessage&) const = default;
};

// The boxes an open's outcome shows, in order; none for a port that opened.
std::vector<PortMessage> PortMessages(const OpenOutcome& outcome);

// "COM5 does not take 2000000 bit/s: the system or the adapter's driver refuses that speed".
std::string SpeedRefusedText(const OpenOutcome& outcome);
// "no boot loader's pings heard on COM5 at any speed from 9600 to 2000000 bit/s".
std::string NoPingsText(const OpenOutcome& outcome);

// "Port NAME lost: REASON", the message-list line of a port that has gone away.
std::string PortLostText(const std::string& port, const std::string& reason);

}  // namespace corvexia
