#include "images/hex_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvexia {

namespace {
constexpr std::size_t BlockSize = 64 * 1024;

std::uint8_t hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return 0;
}

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}
}  // namespace

std::uint8_t HexPairToByte(char high, char low) {
    return static_cast<std::uint8_t>(16 * hexDigitValue(high) + hexDigitValue(low));
}

std::optional<HexRecordHeader> ParseHexRecordHeader(std::string_view line) {
    if (line.empty() || line[0] != ':') return std::nullopt;
    if (std::any_of(line.begin(), line.end(), isControl)) return std::nullopt;
    // Shorter than ":nnaaaatt" plus the checksum never fits any byte count.
    if (line.size() < 11) return std::nullopt;
    HexRecordHeader header;
    header.byteCount = HexPairToByte(line[1], line[2]);
    if ((line.size() - 9) / 2 != header.byteCount + 1u) return std::nullopt;
    header.address =
        static_cast<std::uint16_t>(256 * HexPairToByte(line[3], line[4]) + HexPairToByte(line[5], line[6]));
    header.type = HexPairToByte(line[7], line[8]);
    return header;
}

// -1 at the end of the text, or when the file can't be read on.
int HexLineReader::nextChar() {
    const int c = peekChar();
    if (c >= 0) {
        block_.remove_prefix(1);
        ++consumed_;
    }
    return c;
}

int HexLineReader::peekChar() {
    if (block_.empty() && file_ && error_.empty()) {
        storage_.resize(BlockSize);
        errno = 0;
        const std::size_t got = std::fread(storage_.data(), 1, storage_.size(), file_);
        if (got == 0 && std::ferror(file_)) error_ = std::strerror(errno != 0 ? errno : EIO);
        block_ = std::string_view(storage_.data(), got);
    }
    return block_.empty() ? -1 : static_cast<unsigned char>(block_.front());
}

std::optional<HexLine> HexLineReader::Next() {
    if (done_) return std::nullopt;
    line_.clear();
    bool anything = false;
    while (true) {
        const int c = nextChar();
        if (c < 0) {
            done_ = true;
            if (!anything || !error_.empty()) return std::nullopt;
            return HexLine{line_, false};
        }
        anything = true;
        if (c == '\n') return HexLine{line_, false};
        if (c == '\r') {
            if (peekChar() == '\n') nextChar();
            return HexLine{line_, false};
        }
        line_.push_back(static_cast<char>(c));
        // No record is this long, and no file of these parts this large: the line fails
        // without the rest of it, or of the file, being read.
        if (line_.size() > MaxHexLineLength || consumed_ > MaxHexFileSize) {
            done_ = true;
            return HexLine{line_, true};
        }
    }
}

}  // namespace corvexia
