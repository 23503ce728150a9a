// The link's reads and time-outs: how much a read takes, how long it waits, and the pause
// before a port is opened again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvexia {

// A receive pass reads one byte, then up to four more that follow it.
constexpr std::size_t FirstReadSize = 1;
constexpr std::size_t FollowUpReadSize = 4;

// Port time-outs, in milliseconds: a read of n bytes ends after ReadTotalTimeoutConstant +
// n * ReadTotalTimeoutMultiplier at the latest; writes have no time-out.
constexpr std::uint32_t ReadIntervalTimeout = 0;
constexpr std::uint32_t ReadTotalTimeoutMultiplier = 1;
constexpr std::uint32_t ReadTotalTimeoutConstant = 5;
constexpr std::uint32_t WriteTotalTimeoutMultiplier = 0;
constexpr std::uint32_t WriteTotalTimeoutConstant = 0;

// A change of port or speed closes the port and waits this long before it connects again.
constexpr std::uint32_t ReconnectDelayMs = 500;

}  // namespace corvexia
