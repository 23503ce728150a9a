#include "protocol/tick_clock.h"

#include <chrono>

namespace corvexia {

std::uint32_t SteadyTickClock::GetTickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace corvexia
