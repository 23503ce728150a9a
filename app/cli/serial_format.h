// How a board's serial number is written into its image: where (--serial-at) and in which
// form (--serial-format), and the first number of the line (--serial-number).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/image_patch.h"

namespace corvexia::cli {

struct SerialFormat {
    enum class Kind {
        U16le,  // two bytes, least significant first
        U32le,  // four bytes, least significant first
        U32be,  // four bytes, most significant first
        Ascii,  // width decimal digits, zeros in front
        Hex,    // width upper-case hex digits, zeros in front
    };
    Kind kind = Kind::U32le;
    unsigned width = 4;  // bytes in the image
    std::string name;    // as given

    // The largest number the form holds.
    std::uint64_t Last() const;
    // The number's bytes; the number must be at most Last().
    std::vector<std::uint8_t> Encode(std::uint64_t number) const;
};

// "u16le", "u32le", "u32be", "ascii:N" (1 to 19 digits) or "hex:N" (1 to 16 digits).
std::optional<SerialFormat> ParseSerialFormat(const std::string& text, std::string& error);

struct SerialPlace {
    ConversationMemory memory = ConversationMemory::None;
    std::uint32_t address = 0;
};
// "flash:ADDR" or "eeprom:ADDR", the address decimal or hex with 0x.
std::optional<SerialPlace> ParseSerialPlace(const std::string& text, std::string& error);

// A whole number, decimal or hex with 0x, below 2^63.
std::optional<std::uint64_t> ParseSerialNumber(const std::string& text);

// The patch that writes number at place in form.
ImagePatch SerialPatch(const SerialPlace& place, const SerialFormat& format, std::uint64_t number);

}  // namespace corvexia::cli
