#include "serial/reset_lines.h"

#include <thread>

namespace corvexia {

std::optional<ModemLines> ParseModemLines(const std::string& text) {
    if (text == "dtr") return ModemLines::Dtr;
    if (text == "rts") return ModemLines::Rts;
    if (text == "dtr+rts" || text == "rts+dtr") return ModemLines::DtrAndRts;
    return std::nullopt;
}

const char* ModemLinesName(ModemLines lines) {
    switch (lines) {
        case ModemLines::Dtr:
            return "DTR";
        case ModemLines::Rts:
            return "RTS";
        case ModemLines::DtrAndRts:
            return "DTR and RTS";
        case ModemLines::None:
            break;
    }
    return "no line";
}

bool PulseModemLines(SerialPort& port, ModemLines lines, std::chrono::milliseconds length,
                     const std::function<void(std::chrono::milliseconds)>& wait) {
    const bool raised = port.setModemLines(lines, true);
    if (raised) {
        if (wait)
            wait(length);
        else
            std::this_thread::sleep_for(length);
    }
    // Dropped whatever happened: a line left asserted would hold the board in reset.
    const bool dropped = port.setModemLines(lines, false);
    return raised && dropped;
}

}  // namespace corvexia
