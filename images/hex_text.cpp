#include "images/hex_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace corvexia {

namespace {
std::uint8_t hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return 0;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
}  // namespace

std::uint8_t HexPairToByte(char high, char low) {
    return static_cast<std::uint8_t>(16 * hexDigitValue(high) + hexDigitValue(low));
}

std::optional<HexRecordHeader> ParseHexRecordHeader(std::string_view line) {
    if (line.empty() || line[0] != ':') return std::nullopt;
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

std::vector<std::string> SplitHexLines(std::string_view text) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

bool HexFileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

HexFileLines ReadHexFileLines(const std::string& path) {
    HexFileLines result;
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        result.error = std::strerror(errno != 0 ? errno : EIO);
        return result;
    }
    std::string text;
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, got);
    if (std::ferror(file.get())) {
        result.error = std::strerror(errno != 0 ? errno : EIO);
        return result;
    }
    result.lines = SplitHexLines(text);
    result.ok = true;
    return result;
}

}  // namespace corvexia
