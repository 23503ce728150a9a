// The system's list of serial ports, one implementation per operating system.
#pragma once

#include <string>
#include <vector>

namespace corvexia {

struct PortInfo {
    std::string name;          // what the port's open call accepts
    std::string description;   // the adapter or driver, where the system tells
    std::string serialNumber;  // a USB adapter's serial number, where the system knows it
    // Other names of the same device that its open call accepts and that outlast a
    // re-plug, such as /dev/serial/by-id links (none on Windows).
    std::vector<std::string> aliases = {};
    bool operator==(const PortInfo&) const = default;
};

// The serial ports the system knows, in the order in which it gives them.
std::vector<PortInfo> systemPorts();

inline std::vector<std::string> systemPortNames() {
    std::vector<std::string> names;
    for (const PortInfo& port : systemPorts()) names.push_back(port.name);
    return names;
}

// The symbolic links in folders that lead to device, folder by folder and
// in name order (the POSIX lister's aliases; Windows has none).
std::vector<std::string> linksTo(const std::string& device, const std::vector<std::string>& folders);

// Whether a saved port name that the system's list lacks may still be offered: where
// virtual ports (pseudo-terminals, their links) never appear in that list, a saved name
// that opens as a terminal joins it, or the operator could never choose one.
bool unlistedPortJoinsList(const std::string& name);

}  // namespace corvexia
