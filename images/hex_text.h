// Text handling shared by the Flash and EEPROM readers: the hexadecimal pair decoder, the
// record header check and the line reader that takes a HEX file one line at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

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

// The checks every line gets, in this order: a ":" at its start, no control character (a
// NUL or another one inside a record means a cut or half-written file), then a length that
// fits its byte count n, 11 + 2n or 12 + 2n characters (one extra printable character is
// accepted). The record checksum is not read.
std::optional<HexRecordHeader> ParseHexRecordHeader(std::string_view line);

// Data byte k (from 0) of a line that passed ParseHexRecordHeader, k below its byte count.
inline std::uint8_t HexRecordDataByte(std::string_view line, std::size_t k) {
    return HexPairToByte(line[9 + 2 * k], line[10 + 2 * k]);
}

// The largest HEX file a reader takes, far beyond any image of these parts: a whole
// ATmega128 in 16-byte records is under 400 KB of text.
constexpr std::size_t MaxHexFileSize = std::size_t{16} << 20;
// The longest line a record can be: 255 data bytes and the one extra character.
constexpr std::size_t MaxHexLineLength = 12 + 2 * 255;

struct HexLine {
    std::string_view text;  // without its line break; valid until the next line is taken
    // Longer than any record, or reaching past MaxHexFileSize: the reader fails here.
    bool refused = false;
};

// Hands out a HEX text one line at a time, from an open file read in blocks or from text
// in memory, so that what a read holds stays small whatever the file holds. Lines end at
// CR, LF or CR LF; a break at the very end adds no empty line. After a refused line
// nothing more is read.
class HexLineReader {
public:
    explicit HexLineReader(std::FILE* file) : file_(file) {}
    explicit HexLineReader(std::string_view text) : block_(text) {}
    // The text must outlive the reader.
    explicit HexLineReader(std::string&&) = delete;

    // The next line, or nothing at the end of the text or when the file can't be read on
    // (then Error() says why).
    std::optional<HexLine> Next();
    const std::string& Error() const { return error_; }

private:
    int nextChar();
    int peekChar();

    std::FILE* file_ = nullptr;
    std::string storage_;     // the file's current block
    std::string_view block_;  // what is left of the text or of the current block
    std::string line_;
    std::size_t consumed_ = 0;
    bool done_ = false;
    std::string error_;
};

}  // namespace corvexia
