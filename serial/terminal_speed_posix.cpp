// Systems without termios2: the speeds that have a B constant.
#include <termios.h>

#include <array>
#include <utility>

#include "serial/terminal_speed.h"

namespace corvexia {

namespace {

constexpr std::array<std::pair<std::int32_t, speed_t>, 10> Constants{{
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
}};

}  // namespace

std::optional<std::int32_t> setTerminalSpeed(int fd, std::int32_t bitsPerSecond) {
    for (const auto& [speed, code] : Constants) {
        if (speed != bitsPerSecond) continue;
        termios settings{};
        if (::tcgetattr(fd, &settings) != 0 || ::cfsetispeed(&settings, code) != 0 ||
            ::cfsetospeed(&settings, code) != 0 || ::tcsetattr(fd, TCSANOW, &settings) != 0)
            return std::nullopt;
        return terminalSpeed(fd);
    }
    return std::nullopt;
}

std::optional<std::int32_t> terminalSpeed(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return std::nullopt;
    const speed_t code = ::cfgetospeed(&settings);
    for (const auto& [speed, constant] : Constants)
        if (constant == code) return speed;
    return std::nullopt;
}

}  // namespace corvexia
