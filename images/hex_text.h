// Text handling shared by the Flash and EEPROM readers: the hexadecimal pair decoder,
// the line splitter and reading a file into lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvexia {

// "0"-"9", "A"-"F" and "a"-"f" give their value; any other character counts as 0.
std::uint8_t HexPairToByte(char high, char low);

enum class HexRecordType : std::uint8_t {
    Data = 0x00,
    EndOfFile = 0x01,
    ExtendedSegmentAddress = 0x02,
    StartSegmentAddress = 0x03,
    ExtendedLinearAddress = 0x04,
    StartLinearAddress = 0x05,
};

struct HexRecordHeader {
    std::uint8_t byteCount = 0;
    std::uint16_t address = 0;
    std::uint8_t type = 0;
};

// The two checks every line gets, in this order: a ":" at its start, then a length that
// fits its byte count n, 11 + 2n or 12 + 2n characters (one extra character of any kind
// is accepted). The record checksum is not read.
std::optional<HexRecordHeader> ParseHexRecordHeader(std::string_view line);

// Data byte k (from 0) of a line that passed ParseHexRecordHeader, k below its byte count.
inline std::uint8_t HexRecordDataByte(std::string_view line, std::size_t k) {
    return HexPairToByte(line[9 + 2 * k], line[10 + 2 * k]);
}

// Lines end at CR, LF or CR LF; a break at the very end adds no empty line; a NUL ends
// the text.
std::vector<std::string> SplitHexLines(std::string_view text);

// True when a regular file (not a folder) exists at path.
bool HexFileExists(const std::string& path);

struct HexFileLines {
    bool ok = false;
    std::vector<std::string> lines;
    std::string error;  // the system's reason when ok is false
};

HexFileLines ReadHexFileLines(const std::string& path);

}  // namespace corvexia
