// The Flash page image: one slot per 256-byte page, in the form the page record puts it
// on the wire (page number high, page number low, 256 data bytes).
#pragma once

#include <array>
#include <cstdint>
#include "images/hex_text.h"
#include "protocol/commands.h"

namespace corvexia {

using FlashSlot = std::array<std::uint8_t, FlashSlotSize>;

struct FlashImage {
    std::array<FlashSlot, FlashSlotCount> slots{};
};

struct FlashReadResult {
    bool ok = false;
    std::size_t failedLine = 0;   // 1-based line number when ok is false
    std::uint32_t pageCount = 0;  // slots filled when ok is true
};

// Reads Intel HEX lines into image, which is refilled with 0xFF first. Data records go to
// the slot of their page (one slot per page, in the order pages first appear); type 02
// and 04 records set the base address; the end-of-file record ends the read, and a file
// that ends without one fails at the line after its last. Record checksums are not checked.
// When the file can't be read to its end, the result is a failure and lines.Error() says
// why.
FlashReadResult ReadFlashHex(HexLineReader& lines, FlashImage& image);

}  // namespace corvexia
