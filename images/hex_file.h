// A HEX file read from its path: whether it is there, whether it opens and reads to its
// end, and what the reader made of its lines, as one typed outcome. The texts for the
// operator are the front ends' own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "images/eeprom_records.h"
#include "images/flash_image.h"

namespace corvexia {

// Which reader a file is for.
enum class HexFileKind { Flash, Eeprom };

enum class HexFileStatus {
    Read,        // read whole; count says how many pages or records it gave
    NoFile,      // no regular file at the path (a folder or an empty path included)
    CannotOpen,  // there, but it would not open: systemReason says why
    CannotRead,  // opened, but could not be read to its end: systemReason says why
    BadLine,     // line is the first line the reader refused
    // line places Flash data at address, beyond the last page the protocol can send
    PastPageLimit,
};

struct HexFileOutcome {
    HexFileKind kind = HexFileKind::Flash;
    HexFileStatus status = HexFileStatus::NoFile;
    std::string path{};
    std::string systemReason{};
    std::size_t line = 0;       // BadLine, PastPageLimit: 1-based
    std::uint64_t address = 0;  // PastPageLimit: the first byte address beyond the last page
    std::uint32_t count = 0;    // Read: pages or records; BadLine (EEPROM): those of the lines before

    bool ok() const { return status == HexFileStatus::Read; }
    bool operator==(const HexFileOutcome&) const = default;
};

// Checks that path names a regular file, opens it without waiting on it and reads it
// whole into image (refilled with 0xFF first) or records. After any outcome but NoFile
// and CannotOpen the image or records hold what the lines before the failure gave.
HexFileOutcome ReadFlashFile(const std::string& path, FlashImage& image);
HexFileOutcome ReadEepromFile(const std::string& path, EepromRecords& records);

}  // namespace corvexia
