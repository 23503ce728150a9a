// What the simulated part holds: Flash and EEPROM, erased to 0xFF at power-on, and the lock
// byte. Both memories keep their contents across resets, as on the part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvexia::target {

constexpr std::uint8_t ErasedByte = 0xFF;

struct TargetMemory {
    std::vector<std::uint8_t> flash;
    std::vector<std::uint8_t> eeprom;
    std::uint8_t lockByte = ErasedByte;

    TargetMemory(std::size_t flashBytes, std::size_t eepromBytes)
        : flash(flashBytes, ErasedByte), eeprom(eepromBytes, ErasedByte) {}
};

enum class ImageFormat { IntelHex, Binary };

// Intel HEX of a memory image: 16-byte data records, lines that hold only 0xFF left out (a
// reader that fills with 0xFF gets the same image), an extended segment address record (type
// 02) before each 64 KB segment above the first, and the end record.
std::string toIntelHex(std::span<const std::uint8_t> image);

// Replaces the file in one step, so that a reader never sees half of it. Returns an error
// text, empty on success.
std::string replaceFile(const std::filesystem::path& path, std::string_view contents);

// Writes the image whole (Binary) or as Intel HEX, replacing the file in one step. Returns an
// error text, empty on success.
std::string writeImageFile(const std::filesystem::path& path, std::span<const std::uint8_t> image, ImageFormat format);

}  // namespace corvexia::target
