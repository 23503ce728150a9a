// A board's reset by its own line: most boards with a USB serial chip hang their reset pin
// on DTR or RTS through a capacitor, so a pulse of the line resets them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "serial/serial_port.h"

namespace corvexia {

// The lines named by "dtr", "rts" or "dtr+rts" (also "rts+dtr"); nothing for another text.
std::optional<ModemLines> ParseModemLines(const std::string& text);
const char* ModemLinesName(ModemLines lines);  // "DTR", "RTS", "DTR and RTS"

// Asserts the lines, waits length, and drops them again: the board leaves its reset as the
// lines fall. false when the port has no such lines or refuses them; the lines are dropped
// then too. wait is the pause (a test's clock may stand in).
bool PulseModemLines(SerialPort& port, ModemLines lines, std::chrono::milliseconds length,
                     const std::function<void(std::chrono::milliseconds)>& wait = {});

}  // namespace corvexia
