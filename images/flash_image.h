// The Flash page image: one slot per 256-byte page, in the form the page record puts it
// on the wire (page number high, page number low, 256 data bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "images/hex_text.h"

namespace corvexia {

// A slot: page number high, page number low, the page's 256 data bytes.
constexpr std::size_t FlashPageSize = 256;
constexpr std::size_t FlashSlotSize = 2 + FlashPageSize;
// Pages 504 and above (byte addresses 0x1F800 up) are never read: the image ends at page
// 503, so on the ATmega128 the last 1 KB below a 1 KB boot loader (0x1F800 to 0x1FBFF)
// cannot be written through this protocol.
constexpr std::uint32_t FlashPageLimit = 504;
// Each page has one slot, so the pages below the limit are all the slots an image needs.
constexpr std::size_t FlashSlotCount = FlashPageLimit;

using FlashSlot = std::array<std::uint8_t, FlashSlotSize>;

struct FlashImage {
    std::array<FlashSlot, FlashSlotCount> slots{};
};

struct FlashReadResult {
    bool ok = false;
    std::size_t failedLine = 0;  // 1-based line number when ok is false
    // The failed line is well formed, but places data at pastLimitAddress, page
    // FlashPageLimit or above.
    bool pastPageLimit = false;
    std::uint64_t pastLimitAddress = 0;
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
