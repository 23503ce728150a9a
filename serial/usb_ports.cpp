#include "serial/usb_ports.h"

#include <algorithm>
#include <cctype>

namespace corvexia {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// '*' is any run of characters; everything else stands for itself.
bool wildcardMatch(const std::string& pattern, const std::string& text) {
    std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool isIdField(const std::string& field) {
    if (field == "*") return true;
    return field.size() == 4 &&
           std::all_of(field.begin(), field.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::vector<std::string> splitColons(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t begin = 0;
    while (true) {
        const auto colon = text.find(':', begin);
        fields.push_back(text.substr(begin, colon - begin));
        if (colon == std::string::npos) return fields;
        begin = colon + 1;
    }
}

}  // namespace

bool PortPattern::takesEvery() const {
    return byUsb() && (vendorId.find('*') != std::string::npos || productId.find('*') != std::string::npos ||
                       serialNumber.find('*') != std::string::npos);
}

std::optional<PortPattern> ParsePortPattern(const std::string& text, std::string& error) {
    PortPattern pattern;
    pattern.text = text;
    if (text.rfind("usb-serial:", 0) == 0) {
        pattern.kind = PortPattern::Kind::UsbSerialNumber;
        pattern.serialNumber = text.substr(11);
        if (pattern.serialNumber.empty()) {
            error = text + ": give the adapter's serial number, as in usb-serial:A50285BI";
            return std::nullopt;
        }
        return pattern;
    }
    if (text.rfind("usb:", 0) != 0) return pattern;
    pattern.kind = PortPattern::Kind::UsbIdentity;
    const std::vector<std::string> fields = splitColons(text.substr(4));
    // A serial number may itself hold colons: whatever follows the product id is it.
    if (fields.size() < 2 || !isIdField(fields[0]) || !isIdField(fields[1])) {
        error = text + ": give usb:VID:PID[:SERIAL] with four hex digits each, as in usb:0403:6001:A50285BI";
        return std::nullopt;
    }
    pattern.vendorId = lower(fields[0]);
    pattern.productId = lower(fields[1]);
    const auto serialStart = 4 + fields[0].size() + 1 + fields[1].size() + 1;
    if (serialStart < text.size()) pattern.serialNumber = text.substr(serialStart);
    if (fields.size() > 2 && pattern.serialNumber.empty()) {
        error = text + ": the serial number after the product id is empty";
        return std::nullopt;
    }
    return pattern;
}

bool PortMatches(const PortPattern& pattern, const UsbSerialPort& port) {
    switch (pattern.kind) {
        case PortPattern::Kind::Path:
            return port.device == pattern.text ||
                   std::find(port.stableNames.begin(), port.stableNames.end(), pattern.text) != port.stableNames.end();
        case PortPattern::Kind::UsbSerialNumber:
            return !port.serialNumber.empty() && wildcardMatch(pattern.serialNumber, port.serialNumber);
        case PortPattern::Kind::UsbIdentity:
            return wildcardMatch(pattern.vendorId, lower(port.vendorId)) &&
                   wildcardMatch(pattern.productId, lower(port.productId)) &&
                   (pattern.serialNumber.empty() || wildcardMatch(pattern.serialNumber, port.serialNumber));
    }
    return false;
}

std::vector<UsbSerialPort> ResolvePortPattern(const PortPattern& pattern, const std::vector<UsbSerialPort>& ports,
                                              std::string& error) {
    std::vector<UsbSerialPort> found;
    for (const UsbSerialPort& port : ports)
        if (PortMatches(pattern, port)) found.push_back(port);
    if (pattern.takesEvery()) return found;
    if (found.empty()) {
        error = "no USB serial adapter matches " + pattern.text;
    } else if (found.size() > 1) {
        error = pattern.text + " matches " + std::to_string(found.size()) +
                " adapters: give the serial number of one, or * for every one";
        found.clear();
    }
    return found;
}

std::string PortNameForSaved(const std::string& saved, const std::vector<UsbSerialPort>& ports) {
    std::string error;
    const auto pattern = ParsePortPattern(saved, error);
    if (!pattern || !pattern->byUsb() || pattern->takesEvery()) return saved;
    const std::vector<UsbSerialPort> found = ResolvePortPattern(*pattern, ports, error);
    if (found.size() != 1) return saved;
    return found[0].stableNames.empty() ? found[0].device : found[0].stableNames.front();
}

std::string UsbIdentityText(const UsbSerialPort& port) {
    std::string text = port.vendorId + ":" + port.productId;
    if (!port.serialNumber.empty()) text += " " + port.serialNumber;
    return text;
}

}  // namespace corvexia
