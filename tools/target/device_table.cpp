#include "device_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace corvexia::target {

namespace {

using std::chrono::microseconds;

// Flash erase-and-write of one page by SPM, maximum from the data sheets' programming-time
// tables (3.7 ms to 4.5 ms on all these parts).
constexpr microseconds SpmPageWrite{4500};
// EEPROM write from the CPU: 8448 oscillator cycles at 1 MHz on the older parts; the
// ATmega48/88 erase-and-write (atomic) takes 3.4 ms.
constexpr microseconds EepromWriteClassic{8500};
constexpr microseconds EepromWriteAtomic{3400};

const std::vector<DeviceSpec>& devices() {
    static const std::vector<DeviceSpec> table{
        {"ATmega8", 0x41, 8 * 1024, 64, 512, {128, 256, 512, 1024}, SpmPageWrite, EepromWriteClassic},
        {"ATmega16", 0x42, 16 * 1024, 128, 512, {128, 256, 512, 1024}, SpmPageWrite, EepromWriteClassic},
        {"ATmega32", 0x45, 32 * 1024, 128, 1024, {256, 512, 1024, 2048}, SpmPageWrite, EepromWriteClassic},
        // The ATmega48 has no boot section: the loader claims the top 128 words for itself.
        {"ATmega48", 0x4C, 4 * 1024, 64, 256, {128}, SpmPageWrite, EepromWriteAtomic},
        {"ATmega64", 0x43, 64 * 1024, 256, 2048, {512, 1024, 2048, 4096}, SpmPageWrite, EepromWriteClassic},
        {"ATmega88", 0x4D, 8 * 1024, 64, 512, {128, 256, 512, 1024}, SpmPageWrite, EepromWriteAtomic},
        {"ATmega128", 0x44, 128 * 1024, 256, 4096, {512, 1024, 2048, 4096}, SpmPageWrite, EepromWriteClassic},
        {"ATmega162", 0x46, 16 * 1024, 128, 512, {128, 256, 512, 1024}, SpmPageWrite, EepromWriteClassic},
    };
    return table;
}

template <std::size_t N>
std::optional<std::uint8_t> lookUp(const std::array<std::pair<std::uint32_t, std::uint8_t>, N>& table,
                                   std::uint32_t value) {
    for (const auto& [size, code] : table) {
        if (size == value) return code;
    }
    return std::nullopt;
}

}  // namespace

std::span<const DeviceSpec> deviceTable() {
    return devices();
}

const DeviceSpec* findDevice(std::string_view name) {
    auto sameName = [name](const DeviceSpec& device) {
        return std::ranges::equal(device.name, name, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    const auto& table = devices();
    auto found = std::ranges::find_if(table, sameName);
    return found == table.end() ? nullptr : &*found;
}

std::optional<std::uint8_t> pageSizeCode(std::uint32_t pageBytes) {
    static constexpr std::array<std::pair<std::uint32_t, std::uint8_t>, 5> codes{
        {{32, 0x51}, {64, 0x52}, {128, 0x53}, {256, 0x54}, {512, 0x56}}};
    return lookUp(codes, pageBytes);
}

std::optional<std::uint8_t> bootSizeCode(std::uint32_t bootWords) {
    static constexpr std::array<std::pair<std::uint32_t, std::uint8_t>, 6> codes{
        {{128, 0x61}, {256, 0x62}, {512, 0x63}, {1024, 0x64}, {2048, 0x65}, {4096, 0x66}}};
    return lookUp(codes, bootWords);
}

std::optional<std::uint8_t> flashSizeCode(std::uint32_t flashBytes) {
    static constexpr std::array<std::pair<std::uint32_t, std::uint8_t>, 10> codes{{{1024, 0x67},
                                                                                   {2048, 0x68},
                                                                                   {4096, 0x69},
                                                                                   {8192, 0x6C},
                                                                                   {16384, 0x6D},
                                                                                   {32768, 0x6E},
                                                                                   {65536, 0x6F},
                                                                                   {131072, 0x70},
                                                                                   {262144, 0x71},
                                                                                   {40960, 0x72}}};
    return lookUp(codes, flashBytes);
}

std::optional<std::uint8_t> eepromSizeCode(std::uint32_t eepromBytes) {
    static constexpr std::array<std::pair<std::uint32_t, std::uint8_t>, 7> codes{
        {{64, 0x2E}, {128, 0x2F}, {256, 0x30}, {512, 0x31}, {1024, 0x32}, {2048, 0x33}, {4096, 0x34}}};
    return lookUp(codes, eepromBytes);
}

std::vector<std::uint8_t> targetInfoCodes(const DeviceSpec& device, std::uint32_t bootWords) {
    // Every figure of the table has a code; a boot size outside the table is refused when the
    // options are read.
    return {device.deviceCode, pageSizeCode(device.pageBytes).value(), bootSizeCode(bootWords).value(),
            flashSizeCode(device.flashBytes).value(), eepromSizeCode(device.eepromBytes).value()};
}

}  // namespace corvexia::target
