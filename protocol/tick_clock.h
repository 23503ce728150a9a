// Millisecond tick count for the elapsed time of a transfer; tests set it by hand.
#pragma once

#include <cstdint>

namespace corvexia {

class TickClock {
public:
    virtual ~TickClock() = default;
    // Milliseconds that only grow, wrapping at 2^32.
    virtual std::uint32_t GetTickCount() = 0;
};

// The machine's monotonic clock.
class SteadyTickClock final : public TickClock {
public:
    std::uint32_t GetTickCount() override;
};

}  // namespace corvexia
