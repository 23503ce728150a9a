// The serial ports on Linux and other POSIX systems: the devices the system reports
// (udev or /sys), by their path under /dev.
#include <QSerialPortInfo>

#include "serial/port_list.h"
#include "serial/serial_port.h"

namespace corvexia {

std::vector<PortInfo> systemPorts() {
    std::vector<PortInfo> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ports.push_back(
            {info.systemLocation().toStdString(), info.description().toStdString(), info.serialNumber().toStdString()});
    }
    return ports;
}

bool unlistedPortJoinsList(const std::string& name) {
    const auto port = openSerialPort(name, OpenPurpose::Probe);
    return port && port->isTerminal();
}

}  // namespace corvexia
