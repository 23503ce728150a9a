// Serial ports found by what is plugged in: the USB identity of each adapter (vendor and
// product id, serial number) and the device its port opens as, and the port patterns that
// name adapters by it ("usb:0403:6001:A50285BI", "usb:0403:6001:*", "usb-serial:A50285BI").
// One reader per system: Linux's sysfs (usb_ports_posix.cpp), the Windows registry
// (usb_ports_win32.cpp). Knows nothing of Qt.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvexia {

struct UsbSerialPort {
    std::string device;     // what the port's open call accepts: /dev/ttyUSB0, COM5
    std::string vendorId;   // four lower-case hex digits, "0403"
    std::string productId;  // "6001"
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
    // Names of the device that outlast a re-plug (/dev/serial/by-id links); none on Windows.
    std::vector<std::string> stableNames = {};
    bool operator==(const UsbSerialPort&) const = default;
};

// Where the system keeps what it knows of its devices: on Linux the sysfs and /dev trees
// (a test gives a fake tree of its own); the Windows reader asks the registry.
struct UsbPortSource {
    std::string sysRoot = "/sys";
    std::string devRoot = "/dev";
};

// The USB serial adapters that are there now, in device order.
std::vector<UsbSerialPort> usbSerialPorts(const UsbPortSource& source = {});

// A port as the operator names it: a device path, or an adapter by its identity. A field
// may hold '*', which stands for any run of characters.
struct PortPattern {
    enum class Kind { Path, UsbIdentity, UsbSerialNumber };
    Kind kind = Kind::Path;
    std::string text;  // as given
    std::string vendorId, productId;
    std::string serialNumber;  // empty with UsbIdentity: any adapter of that id
    // The pattern takes every adapter that matches, each as a port of its own.
    bool takesEvery() const;
    bool byUsb() const { return kind != Kind::Path; }
};

// "usb:VID:PID[:SERIAL]" or "usb-serial:SERIAL"; anything else is a path. Nothing, with the
// reason in error, for a malformed usb pattern.
std::optional<PortPattern> ParsePortPattern(const std::string& text, std::string& error);

bool PortMatches(const PortPattern& pattern, const UsbSerialPort& port);

// The adapters among ports that the pattern names, in their order. A pattern without '*'
// must name exactly one: otherwise nothing, with the reason in error.
std::vector<UsbSerialPort> ResolvePortPattern(const PortPattern& pattern, const std::vector<UsbSerialPort>& ports,
                                              std::string& error);

// A saved port name as the port's open takes it: a usb: or usb-serial: name that picks one
// adapter stands for that adapter's stable name (/dev/serial/by-id/...), or its device where
// it has none; any other name, and one that picks no single adapter, as it is.
std::string PortNameForSaved(const std::string& saved, const std::vector<UsbSerialPort>& ports);

// The identity as the port list shows it: "0403:6001 A50285BI".
std::string UsbIdentityText(const UsbSerialPort& port);

}  // namespace corvexia
