// USB serial adapters on Windows, from the registry: each device instance under
// SYSTEM\CurrentControlSet\Enum\USB (and FTDIBUS, where FTDI's driver keeps its ports)
// whose Device Parameters name a port, kept when the port is one the system has now
// (HARDWARE\DEVICEMAP\SERIALCOMM): the Enum key remembers adapters long unplugged.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>

#include "serial/port_list.h"
#include "serial/usb_ports.h"

namespace corvexia {

namespace {

class Key {
public:
    Key(HKEY parent, const std::string& path) {
        if (::RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (key_) ::RegCloseKey(key_);
    }
    explicit operator bool() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

    std::vector<std::string> subkeys() const {
        std::vector<std::string> names;
        char name[256];
        for (DWORD index = 0;; ++index) {
            DWORD length = sizeof name;
            if (::RegEnumKeyExA(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.emplace_back(name, length);
        }
        return names;
    }

    std::string text(const char* value) const {
        char data[512];
        DWORD length = sizeof data - 1, type = 0;
        if (::RegQueryValueExA(key_, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &length) != ERROR_SUCCESS ||
            type != REG_SZ)
            return {};
        data[length] = 0;
        return data;
    }

private:
    HKEY key_ = nullptr;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The four hex digits after tag ("VID_", "PID_") in a hardware id.
std::string idAfter(const std::string& hardwareId, const char* tag) {
    const auto at = hardwareId.find(tag);
    return at == std::string::npos ? std::string() : lower(hardwareId.substr(at + 4, 4));
}

bool upperCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::vector<UsbSerialPort> usbSerialPorts(const UsbPortSource&) {
    std::vector<UsbSerialPort> found;
    const std::vector<PortInfo> present = systemPorts();
    for (const char* bus : {"USB", "FTDIBUS"}) {
        const std::string busPath = std::string("SYSTEM\\CurrentControlSet\\Enum\\") + bus;
        const Key busKey(HKEY_LOCAL_MACHINE, busPath);
        if (!busKey) continue;
        for (const std::string& hardwareId : busKey.subkeys()) {
            const Key idKey(busKey.get(), hardwareId);
            for (const std::string& instance : idKey.subkeys()) {
                const Key instanceKey(idKey.get(), instance);
                const Key parameters(instanceKey.get(), "Device Parameters");
                const std::string portName = parameters ? parameters.text("PortName") : std::string();
                if (portName.empty()) continue;
                const bool there = std::any_of(present.begin(), present.end(),
                                               [&](const PortInfo& port) { return upperCase(port.name, portName); });
                if (!there) continue;
                UsbSerialPort port;
                port.device = portName;
                port.vendorId = idAfter(hardwareId, "VID_");
                port.productId = idAfter(hardwareId, "PID_");
                if (std::string(bus) == "FTDIBUS") {
                    // VID_0403+PID_6001+A50285BIA: the serial number with the port's letter.
                    const auto plus = hardwareId.rfind('+');
                    std::string serial = plus == std::string::npos ? std::string() : hardwareId.substr(plus + 1);
                    if (serial.size() > 1 && serial.back() >= 'A' && serial.back() <= 'D') serial.pop_back();
                    port.serialNumber = serial;
                } else if (hardwareId.find("&MI_") == std::string::npos && instance.find('&') == std::string::npos) {
                    // A device without a serial number gets an instance id of the system's
                    // own, with '&' in it; one with a serial number is known by it.
                    port.serialNumber = instance;
                }
                port.manufacturer = instanceKey.text("Mfg");
                port.product = instanceKey.text("FriendlyName");
                found.push_back(std::move(port));
            }
        }
    }
    return found;
}

}  // namespace corvexia
