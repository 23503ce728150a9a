// The speeds of the window's speed box. The settings file keeps the index of the selected
// entry ("BaudRate ItemIndex"), so the command line, which reads that file too, looks the
// speed up here as the box does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvexia {

constexpr std::array<std::int32_t, 5> BaudRateTable{9600, 19200, 38400, 57600, 115200};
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
