// The speeds of the window's speed box. The settings file keeps the index of the selected
// entry ("BaudRate ItemIndex"), so the command line, which reads that file too, looks the
// speed up here as the box does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvexia {

// The design's five speeds keep their indices 0 to 4, which settings files hold. After
// them the fast ones: 230400, exact with the 7.3728, 11.0592, 14.7456 and 18.432 MHz crystals,
// and the speeds the boot loader makes exactly at 16 MHz (250 k and 500 k also at 8 and
// 20 MHz), which FTDI and CP210x adapters make exactly too.
constexpr std::array<std::int32_t, 10> BaudRateTable{9600,   19200,  38400,  57600,   115200,
                                                     230400, 250000, 500000, 1000000, 2000000};
constexpr int DefaultBaudRateIndex = 4;

constexpr bool BaudRateIndexValid(int index) {
    return index >= 0 && index < static_cast<int>(BaudRateTable.size());
}

// The speed of a selection of the speed box; an index the box does not have (a value from
// the settings file, say) gives the default speed.
constexpr std::int32_t BaudRateForIndex(int index) {
    return BaudRateTable[static_cast<std::size_t>(BaudRateIndexValid(index) ? index : DefaultBaudRateIndex)];
}

}  // namespace corvexia
