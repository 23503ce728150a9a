// termios2: the speed as a number (BOTHER) where it has no B constant. <asm/termbits.h>
// defines its own struct termios, so <termios.h> stays out of this file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <array>
#include <utility>

#include "serial/terminal_speed.h"

namespace corvexia {

namespace {

// The speeds with a constant of their own keep it, so that programs that read only the
// constant (stty, the simulated target's older readers) see them as before.
constexpr std::array<std::pair<std::int32_t, unsigned>, 21> Constants{{
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
}};

unsigned speedBits(std::int32_t bitsPerSecond) {
    for (const auto& [speed, bits] : Constants)
        if (speed == bitsPerSecond) return bits;
    return BOTHER;
}

}  // namespace

std::optional<std::int32_t> setTerminalSpeed(int fd, std::int32_t bitsPerSecond) {
    if (bitsPerSecond <= 0) return std::nullopt;
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0) return std::nullopt;
    // The input speed follows the output speed (no CIBAUD bits).
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= speedBits(bitsPerSecond);
    settings.c_ispeed = static_cast<speed_t>(bitsPerSecond);
    settings.c_ospeed = static_cast<speed_t>(bitsPerSecond);
    if (::ioctl(fd, TCSETS2, &settings) != 0) return std::nullopt;
    return terminalSpeed(fd);
}

std::optional<std::int32_t> terminalSpeed(int fd) {
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0) return std::nullopt;
    return static_cast<std::int32_t>(settings.c_ospeed);
}

}  // namespace corvexia
