// The speed the host has set on its end of the pseudo-terminal, as a number: any speed, not
// only those with a B constant (the host sets the others through termios2).
#pragma once

#include <cstdint>
#include <optional>

namespace corvexia::target {

std::optional<std::uint32_t> hostSpeed(int terminalFd);

}  // namespace corvexia::target
