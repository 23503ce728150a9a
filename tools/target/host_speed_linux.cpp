// termios2, whose header cannot share a translation unit with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "host_speed.h"

namespace corvexia::target {

std::optional<std::uint32_t> hostSpeed(int terminalFd) {
    termios2 settings{};
    if (::ioctl(terminalFd, TCGETS2, &settings) != 0) return std::nullopt;
    return settings.c_ospeed;
}

}  // namespace corvexia::target
