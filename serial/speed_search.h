// Finding the boot loader's speed by its pings: the port listens at each speed in turn,
// sending nothing, until one hears a run of 0x55. A ping read at a speed 8 % or more off
// arrives as other bytes (or none, as framing errors), so only its own speed hears it; the
// order of the list only decides how soon the speed is found.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "serial/serial_port.h"

namespace corvexia {

// The speeds tried, in this order: the boot loader's default first, then the fast ones it
// builds exactly at 16 MHz (the documented fast choices), then the design's other speeds,
// and last those the common crystals make exactly (230400 to 921600 at 14.7456 MHz) and
// 14400. No two lie closer than 8 %.
constexpr std::array<std::int32_t, 13> PingSearchSpeeds{115200, 1000000, 500000, 250000, 2000000, 57600, 38400,
                                                        19200,  9600,    230400, 460800, 921600,  14400};

// How long each speed listens: the loader pings every 30 ms, so at least three pings.
constexpr std::chrono::milliseconds PingSearchDwell{100};
// The pings a speed must hear, forming the most of what it heard.
constexpr unsigned PingsToHear = 2;

struct SpeedSearch {
    std::span<const std::int32_t> speeds = PingSearchSpeeds;
    std::chrono::milliseconds dwell = PingSearchDwell;
    // How long to go round the list; zero: until stop says so.
    std::chrono::steady_clock::duration limit{};
    // Looked at between reads: true ends the search at once, with nothing found.
    std::function<bool()> stop;
};

// Goes round the list with the line set as given but for its speed, until a speed hears
// the pings; that speed is the port's when it returns. A speed the port refuses is passed
// over. Nothing when none heard them within the limit, or the search was stopped.
std::optional<std::int32_t> FindPingSpeed(SerialPort& port, LineSettings line, const SpeedSearch& search);

}  // namespace corvexia
