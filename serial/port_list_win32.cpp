// The serial ports on Windows: the values of HARDWARE\DEVICEMAP\SERIALCOMM, each holding
// the name of one COM port.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

#include "serial/port_list.h"

namespace corvexia {

namespace {

class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() {
        if (key_) ::RegCloseKey(key_);
    }
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace

std::vector<PortInfo> systemPorts() {
    std::vector<PortInfo> ports;
    RegistryKey key;
    // Read access only: ordinary users may not open this key with full access.
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return ports;
    DWORD valueCount = 0, longestName = 0, longestData = 0;
    if (::RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, &longestName,
                           &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return ports;
    std::vector<char> valueName(longestName + 1);
    std::vector<BYTE> data(longestData + 1);
    for (DWORD index = 0; index < valueCount; ++index) {
        DWORD nameLength = static_cast<DWORD>(valueName.size());
        DWORD dataLength = static_cast<DWORD>(data.size() - 1);
        DWORD type = 0;
        if (::RegEnumValueA(key.get(), index, valueName.data(), &nameLength, nullptr, &type, data.data(),
                            &dataLength) != ERROR_SUCCESS)
            continue;
        // A value that is not text names no port.
        if (type != REG_SZ) continue;
        data[dataLength] = 0;
        // The value's name is the driver's device (\Device\Serial0, \Device\VCP0); the
        // registry knows no serial numbers.
        ports.push_back({reinterpret_cast<const char*>(data.data()), std::string(valueName.data(), nameLength), {}});
    }
    return ports;
}

// The registry lists every port, virtual ones included.
bool unlistedPortJoinsList(const std::string&) {
    return false;
}

}  // namespace corvexia
