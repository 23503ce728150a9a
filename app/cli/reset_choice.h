// How the command line resets a board when its port opens.
#pragma once

#include <chrono>

#include "serial/serial_port.h"

namespace corvexia::cli {

// How the board is reset when the port opens: the reset text (which reaches only a running
// application that listens for it), a pulse of the board's own DTR or RTS line, or not at
// all.
struct ResetChoice {
    enum class Kind { Text, Lines, None };
    Kind kind = Kind::Text;
    ModemLines lines = ModemLines::None;
    std::chrono::milliseconds pulse{100};
};

}  // namespace corvexia::cli
