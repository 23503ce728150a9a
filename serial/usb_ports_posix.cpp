// USB serial adapters on Linux, from sysfs: each tty whose device sits below a USB device
// (one with idVendor and idProduct) is an adapter's port. Nothing is opened.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "serial/usb_ports.h"

namespace corvexia {

namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// The USB device above a tty's device: the first folder up the tree with both ids.
std::optional<fs::path> usbDeviceAbove(fs::path folder, const fs::path& sysRoot) {
    std::error_code error;
    const fs::path root = fs::canonical(sysRoot, error);
    while (!folder.empty() && folder != folder.parent_path()) {
        if (fs::exists(folder / "idVendor", error) && fs::exists(folder / "idProduct", error)) return folder;
        if (folder == root) break;
        folder = folder.parent_path();
    }
    return std::nullopt;
}

std::vector<std::string> stableNamesOf(const fs::path& device, const fs::path& devRoot) {
    std::vector<std::string> names;
    std::error_code error;
    const fs::path target = fs::canonical(device, error);
    if (error) return names;
    for (fs::directory_iterator entry(devRoot / "serial" / "by-id", error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code linkError;
        if (entry->is_symlink(linkError) && fs::canonical(entry->path(), linkError) == target && !linkError)
            names.push_back(entry->path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<UsbSerialPort> usbSerialPorts(const UsbPortSource& source) {
    std::vector<UsbSerialPort> ports;
    std::error_code error;
    for (fs::directory_iterator entry(fs::path(source.sysRoot) / "class" / "tty", error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code deviceError;
        // Virtual terminals have no device behind them.
        const fs::path device = fs::canonical(entry->path() / "device", deviceError);
        if (deviceError) continue;
        const auto usb = usbDeviceAbove(device, source.sysRoot);
        if (!usb) continue;
        UsbSerialPort port;
        const std::string name = entry->path().filename().string();
        port.device = (fs::path(source.devRoot) / name).string();
        port.vendorId = firstLine(*usb / "idVendor");
        port.productId = firstLine(*usb / "idProduct");
        port.serialNumber = firstLine(*usb / "serial");
        port.manufacturer = firstLine(*usb / "manufacturer");
        port.product = firstLine(*usb / "product");
        port.stableNames = stableNamesOf(port.device, source.devRoot);
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(),
              [](const UsbSerialPort& a, const UsbSerialPort& b) { return a.device < b.device; });
    return ports;
}

}  // namespace corvexia
