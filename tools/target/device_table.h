// The devices the simulated boot loader can be, with the memory figures of their data sheets
// and the Target Information codes the loader reports them with.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvexia::target {

struct DeviceSpec {
    std::string_view name;
    std::uint8_t deviceCode;
    std::uint32_t flashBytes;
    std::uint32_t pageBytes;  // SPM page
    std::uint32_t eepromBytes;
    // Boot section sizes the BOOTSZ fuses allow, in words, smallest first; the last one is the
    // factory setting. A part without a boot section lists the one size the loader claims.
    std::vector<std::uint32_t> bootWordChoices;
    // Self-programming times: one SPM page erase-and-write, one EEPROM byte.
    std::chrono::microseconds flashPageWrite;
    std::chrono::microseconds eepromByteWrite;

    std::uint32_t defaultBootWords() const { return bootWordChoices.back(); }
};

std::span<const DeviceSpec> deviceTable();
const DeviceSpec* findDevice(std::string_view name);  // case-insensitive

// The Target Information codes for a figure; empty when the loader has no code for it.
std::optional<std::uint8_t> pageSizeCode(std::uint32_t pageBytes);
std::optional<std::uint8_t> bootSizeCode(std::uint32_t bootWords);
std::optional<std::uint8_t> flashSizeCode(std::uint32_t flashBytes);
std::optional<std::uint8_t> eepromSizeCode(std::uint32_t eepromBytes);

// The five codes in the order the loader sends them: device, page size, boot size, Flash size,
// EEPROM size.
std::vector<std::uint8_t> targetInfoCodes(const DeviceSpec& device, std::uint32_t bootWords);

}  // namespace corvexia::target
