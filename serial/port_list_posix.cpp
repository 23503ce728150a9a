// The serial ports on Linux and other POSIX systems: the devices the system reports
// (udev or /sys), by their path under /dev, with the links udev keeps for them.
#include <sys/stat.h>

#include <QSerialPortInfo>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "serial/port_list.h"
#include "serial/serial_port.h"

namespace corvexia {

namespace {

// udev names each serial device after the adapter (by-id: vendor, model, serial number)
// and after the socket it is plugged into (by-path); both survive a re-plug that gives
// the device another ttyUSB number.
const std::vector<std::string> StableNameFolders{"/dev/serial/by-id", "/dev/serial/by-path"};

// What changes when a serial device comes or goes: the kernel's tty devices with the
// devices behind them, and udev's links, which come a moment after their device. Reading
// them takes under a millisecond; asking udev for the ports takes some 15 ms, too long for
// the window's main thread every second.
std::vector<std::string> deviceStamp() {
    namespace fs = std::filesystem;
    std::vector<std::string> stamp;
    std::vector<std::string> folders{"/sys/class/tty"};
    folders.insert(folders.end(), StableNameFolders.begin(), StableNameFolders.end());
    for (const std::string& folder : folders) {
        std::error_code error;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            std::error_code linkError;
            stamp.push_back(entry->path().string() + " " + fs::read_symlink(entry->path(), linkError).string());
        }
    }
    std::sort(stamp.begin(), stamp.end());
    return stamp;
}

std::vector<PortInfo> listedPorts() {
    std::vector<PortInfo> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const std::string name = info.systemLocation().toStdString();
        ports.push_back({name, info.description().toStdString(), info.serialNumber().toStdString(),
                         linksTo(name, StableNameFolders)});
    }
    return ports;
}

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

// The last answer stands for as long as no device has come or gone.
std::vector<PortInfo> systemPorts() {
    static std::mutex mutex;
    static std::vector<std::string> lastStamp;
    static std::vector<PortInfo> lastPorts;
    std::vector<std::string> stamp = deviceStamp();
    const std::lock_guard lock(mutex);
    if (stamp.empty() || stamp != lastStamp) {
        lastPorts = listedPorts();
        lastStamp = std::move(stamp);
    }
    return lastPorts;
}

// A character device, as a terminal is, that nothing is seen to hold; not opened to ask,
// since the open of a real port would reset its board.
bool unlistedPortJoinsList(const std::string& name) {
    struct stat status {};
    return ::stat(name.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && checkPortWithoutOpening(name) == 0;
}

}  // namespace corvexia
