#include "app/cli/serial_format.h"

#include <cctype>
#include <initializer_list>
#include <limits>

namespace corvexia::cli {

namespace {

std::optional<std::uint64_t> parseWhole(const std::string& text, std::uint64_t limit) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const unsigned base = hex ? 16 : 10;
    for (const char c : digits) {
        const unsigned char u = static_cast<unsigned char>(c);
        unsigned digit = 0;
        if (std::isdigit(u))
            digit = static_cast<unsigned>(u - '0');
        else if (hex && std::isxdigit(u))
            digit = static_cast<unsigned>(std::tolower(u) - 'a' + 10);
        else
            return std::nullopt;
        if (value > (limit - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

}  // namespace

std::uint64_t SerialFormat::Last() const {
    switch (kind) {
        case Kind::U16le:
            return 0xFFFF;
        case Kind::U32le:
        case Kind::U32be:
            return 0xFFFFFFFF;
        case Kind::Ascii: {
            std::uint64_t last = 1;
            for (unsigned i = 0; i < width; ++i) last *= 10;
            return last - 1;
        }
        case Kind::Hex:
            return width >= 16 ? std::numeric_limits<std::int64_t>::max() : (std::uint64_t{1} << (4 * width)) - 1;
    }
    return 0;
}

std::vector<std::uint8_t> SerialFormat::Encode(std::uint64_t number) const {
    std::vector<std::uint8_t> bytes(width);
    switch (kind) {
        case Kind::U16le:
        case Kind::U32le:
            for (unsigned i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
            break;
        case Kind::U32be:
            for (unsigned i = 0; i < width; ++i) bytes[width - 1 - i] = static_cast<std::uint8_t>(number >> (8 * i));
            break;
        case Kind::Ascii:
            for (unsigned i = 0; i < width; ++i, number /= 10)
                bytes[width - 1 - i] = static_cast<std::uint8_t>('0' + number % 10);
            break;
        case Kind::Hex:
            for (unsigned i = 0; i < width; ++i, number >>= 4)
                bytes[width - 1 - i] = static_cast<std::uint8_t>("0123456789ABCDEF"[number & 0xF]);
            break;
    }
    return bytes;
}

std::optional<SerialFormat> ParseSerialFormat(const std::string& text, std::string& error) {
    SerialFormat format;
    format.name = text;
    if (text == "u16le") {
        format.kind = SerialFormat::Kind::U16le;
        format.width = 2;
        return format;
    }
    if (text == "u32le" || text == "u32be") {
        format.kind = text == "u32le" ? SerialFormat::Kind::U32le : SerialFormat::Kind::U32be;
        format.width = 4;
        return format;
    }
    struct Digits {
        const char* prefix;
        SerialFormat::Kind kind;
        unsigned most;
    };
    for (const Digits& digits :
         {Digits{"ascii:", SerialFormat::Kind::Ascii, 19}, Digits{"hex:", SerialFormat::Kind::Hex, 16}}) {
        const std::string start = digits.prefix;
        const unsigned most = digits.most;
        const SerialFormat::Kind kind = digits.kind;
        if (text.rfind(start, 0) != 0) continue;
        const auto width = parseWhole(text.substr(start.size()), most);
        if (!width || *width == 0 || text.substr(start.size()).rfind("0x", 0) == 0) {
            error = "--serial-format " + text + ": " + start + "N takes 1 to " + std::to_string(most) + " digits";
            return std::nullopt;
        }
        format.kind = kind;
        format.width = static_cast<unsigned>(*width);
        return format;
    }
    error = "--serial-format " + text + ": give u16le, u32le, u32be, ascii:N or hex:N";
    return std::nullopt;
}

std::optional<SerialPlace> ParseSerialPlace(const std::string& text, std::string& error) {
    SerialPlace place;
    std::string address;
    if (text.rfind("flash:", 0) == 0) {
        place.memory = ConversationMemory::Flash;
        address = text.substr(6);
    } else if (text.rfind("eeprom:", 0) == 0) {
        place.memory = ConversationMemory::Eeprom;
        address = text.substr(7);
    } else {
        error = "--serial-at " + text + ": give flash:ADDR or eeprom:ADDR, as in eeprom:0x10";
        return std::nullopt;
    }
    const auto value = parseWhole(address, 0xFFFFFFFF);
    if (!value) {
        error = "--serial-at " + text + ": the address is a number, decimal or hex with 0x";
        return std::nullopt;
    }
    place.address = static_cast<std::uint32_t>(*value);
    return place;
}

std::optional<std::uint64_t> ParseSerialNumber(const std::string& text) {
    return parseWhole(text, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

ImagePatch SerialPatch(const SerialPlace& place, const SerialFormat& format, std::uint64_t number) {
    return {place.memory, place.address, format.Encode(number)};
}

}  // namespace corvexia::cli
