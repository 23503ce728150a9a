// The serial ports on Linux and other POSIX systems: the devices the system reports
// (udev or /sys), by their path under /dev.
#include <QSerialPortInfo>

#include "serial/port_list.h"
#include "serial/serial_port.h"

namespace corvexia {

std::vector<std::string> systemPortNames() {
    std::vector<std::string> names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.push_back(info.systemLocation().toStdString());
    return names;
}

bool unlistedPortJoinsList(const std::string& name) {
    const auto port = openSerialPort(name, OpenPurpose::Probe);
    return port && port->isTerminal();
}

}  // namespace corvexia
