#include "serial/speed_search.h"

#include "protocol/commands.h"

namespace corvexia {

namespace {

using Clock = std::chrono::steady_clock;

// Whether the port hears pings at its present speed within the dwell.
bool hearsPings(SerialPort& port, std::chrono::milliseconds dwell, const std::function<bool()>& stop) {
    // What arrived at the last speed is that speed's reading.
    std::uint8_t byte = 0;
    while (port.read(&byte, 1, ReadWait::WaitingOnly).count > 0) {
    }
    unsigned pings = 0, others = 0;
    const Clock::time_point end = Clock::now() + dwell;
    while (Clock::now() < end) {
        if (stop && stop()) return false;
        const IoResult read = port.read(&byte, 1, ReadWait::UpToTimeout);
        if (read.status == IoStatus::Lost || read.status == IoStatus::Closed) return false;
        if (read.count == 0) continue;
        ++(byte == toByte(TargetCommand::AutoBaudPing) ? pings : others);
    }
    return pings >= PingsToHear && pings > others;
}

}  // namespace

std::optional<std::int32_t> FindPingSpeed(SerialPort& port, LineSettings line, const SpeedSearch& search) {
    const Clock::time_point start = Clock::now();
    const auto timeUp = [&] { return search.limit != Clock::duration::zero() && Clock::now() - start >= search.limit; };
    for (;;) {
        bool listened = false;
        for (const std::int32_t speed : search.speeds) {
            if ((search.stop && search.stop()) || timeUp() || port.lost()) return std::nullopt;
            line.BaudRate = speed;
            if (!port.setLineSettings(line)) continue;
            listened = true;
            if (hearsPings(port, search.dwell, search.stop)) return speed;
        }
        // A port that takes none of the speeds has nothing to listen at.
        if (!listened) return std::nullopt;
    }
}

}  // namespace corvexia
