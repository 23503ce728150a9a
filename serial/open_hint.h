// Why a serial port could not be opened, as far as the system can tell, and what the
// operator can do about it. The window and the command line add the same hint after
// their own message. One implementation per operating system; Windows gives none.
#pragma once

#include <string>
#include <vector>

namespace corvexia {

// The command name of the modem manager that opens new serial devices to probe them.
inline constexpr const char* ModemManagerProgram = "ModemManager";

// A process that has the device open.
struct PortHolder {
    int pid = 0;
    std::string program;  // its command name
    bool operator==(const PortHolder&) const = default;
};

struct OpenHint {
    enum class Kind {
        None,              // nothing the system can tell
        PermissionDenied,  // the device's mode keeps this user out
        Busy,              // another program has the port to itself
    };
    Kind kind = Kind::None;
    std::string device;  // the device itself, links followed
    // PermissionDenied: the device's group when its members may read and write it
    // (dialout, uucp, ...), else empty; and its owner.
    std::string group;
    std::string owner;
    // Busy: the processes other than this one that have the device open, where they can
    // be seen; and whether ModemManager runs, which opens new serial devices to probe
    // them for modems.
    std::vector<PortHolder> holders;
    bool modemManagerRunning = false;
    bool operator==(const OpenHint&) const = default;
};

// What can be told about a failed open of name that ended with error (an errno value).
OpenHint explainOpenFailure(const std::string& name, int error);

// The hint in the operator's words; empty for Kind::None.
std::string openHintText(const OpenHint& hint);

}  // namespace corvexia
