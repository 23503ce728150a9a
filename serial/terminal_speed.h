// A terminal's line speed in bit/s, any that the driver takes, not only the speeds that have a
// B constant. On Linux through termios2 and BOTHER, whose header cannot share a translation
// unit with <termios.h>: hence this small interface of plain numbers.
#pragma once

#include <cstdint>
#include <optional>

namespace corvexia {

// Sets both directions of the terminal fd to bitsPerSecond, leaving every other setting as it
// is, and returns the speed the driver then reports: a driver may round it, or put another in
// its place. Nothing when the system refuses it.
std::optional<std::int32_t> setTerminalSpeed(int fd, std::int32_t bitsPerSecond);

// The terminal's output speed; nothing when it has none.
std::optional<std::int32_t> terminalSpeed(int fd);

// Whether a speed the driver reports for the one asked is that speed, rounded as a baud-rate
// generator rounds (within 2.5 %, what a UART's receiver still takes), and not a substitute.
constexpr bool SameLineSpeed(std::int32_t asked, std::int32_t taken) {
    const std::int64_t difference = static_cast<std::int64_t>(taken) - asked;
    return asked > 0 && (difference < 0 ? -difference : difference) * 1000 <= static_cast<std::int64_t>(asked) * 25;
}

}  // namespace corvexia
