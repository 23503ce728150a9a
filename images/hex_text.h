// Text handling shared by the Flash and EEPROM readers: the hexadecimal pair decoder,
// the line splitter and reading a file into lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

namespace corvexia {

// "0"-"9", "A"-"F" and "a"-"f" give their value; any other character counts as 0.
std::uint8_t HexPairToByte(char high, char low);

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
