// A Flash HEX file of the test's own making: whole pages of counting bytes in 16-byte data
// records, with their checksums and the end-of-file record, as avr-objcopy writes them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace corvexia::testing {

// Pages 0 to pages - 1; byte a of the Flash holds (a + a / 256) modulo 256. Up to 256 pages,
// so the addresses need no extended address record.
inline std::string countingPagesHex(unsigned pages) {
    std::string text;
    for (unsigned address = 0; address < pages * 256; address += 16) {
        char line[64];
        unsigned sum = 16 + (address >> 8) + (address & 0xFF);
        int at = std::snprintf(line, sizeof line, ":10%04X00", address);
        for (unsigned k = 0; k < 16; ++k) {
            const unsigned a = address + k;
            const unsigned byte = (a + a / 256) & 0xFF;
            sum += byte;
            at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X", byte);
        }
        std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    return text + ":00000001FF\n";
}

}  // namespace corvexia::testing
