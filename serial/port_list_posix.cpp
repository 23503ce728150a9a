// The serial ports on Linux and other POSIX systems: the devices the system reports
// (udev or /sys), by their path under /dev, with the links udev keeps for them.
#include <QSerialPortInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "serial/port_list.h"
#include "serial/serial_port.h"

namespace corvexia {

namespace {

// udev names each serial device after the adapter (by-id: vendor, model, serial number)
// and after the socket it is plugged into (by-path); both survive a re-plug that gives
// the device another ttyUSB number.
const std::vector<std::string> StableNameFolders{"/dev/serial/by-id", "/dev/serial/by-path"};

}  // namespace

std::vector<std::string> linksTo(const std::string& device, const std::vector<std::string>& folders) {
    namespace fs = std::filesystem;
    std::vector<std::string> links;
    std::error_code error;
    const fs::path target = fs::canonical(device, error);
    if (error) return links;
    for (const std::string& folder : folders) {
        std::vector<std::string> found;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            std::error_code linkError;
            if (!entry->is_symlink(linkError)) continue;
            if (fs::canonical(entry->path(), linkError) == target && !linkError)
                found.push_back(entry->path().string());
        }
        std::sort(found.begin(), found.end());
        links.insert(links.end(), found.begin(), found.end());
        error.clear();
    }
    return links;
}

std::vector<PortInfo> systemPorts() {
    std::vector<PortInfo> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const std::string name = info.systemLocation().toStdString();
        ports.push_back({name, info.description().toStdString(), info.serialNumber().toStdString(),
                         linksTo(name, StableNameFolders)});
    }
    return ports;
}

bool unlistedPortJoinsList(const std::string& name) {
    const auto port = openSerialPort(name, OpenPurpose::Probe);
    return port && port->isTerminal();
}

}  // namespace corvexia
