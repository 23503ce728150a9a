#include "target_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace corvexia::target {

namespace {

constexpr std::size_t HexLineBytes = 16;
constexpr std::size_t SegmentBytes = 0x10000;

void appendRecord(std::string& out, std::uint16_t address, std::uint8_t type, std::span<const std::uint8_t> data) {
    char field[8];
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(field, sizeof field, ":%02X", static_cast<unsigned>(data.size()));
    out += field;
    std::snprintf(field, sizeof field, "%04X%02X", static_cast<unsigned>(address), static_cast<unsigned>(type));
    out += field;
    for (std::uint8_t byte : data) {
        std::snprintf(field, sizeof field, "%02X", static_cast<unsigned>(byte));
        out += field;
        sum += byte;
    }
    std::snprintf(field, sizeof field, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out += field;
}

}  // namespace

std::string toIntelHex(std::span<const std::uint8_t> image) {
    std::string out;
    std::size_t segment = 0;
    for (std::size_t offset = 0; offset < image.size(); offset += HexLineBytes) {
        auto line = image.subspan(offset, std::min(HexLineBytes, image.size() - offset));
        if (std::ranges::all_of(line, [](std::uint8_t byte) { return byte == ErasedByte; })) continue;
        if (offset / SegmentBytes != segment) {
            segment = offset / SegmentBytes;
            // The segment base is given in paragraphs of 16 bytes.
            const auto paragraph = static_cast<std::uint16_t>(segment * (SegmentBytes / 16));
            const std::uint8_t base[2]{static_cast<std::uint8_t>(paragraph >> 8),
                                       static_cast<std::uint8_t>(paragraph & 0xFF)};
            appendRecord(out, 0, 0x02, base);
        }
        appendRecord(out, static_cast<std::uint16_t>(offset % SegmentBytes), 0x00, line);
    }
    appendRecord(out, 0, 0x01, {});
    return out;
}

std::string replaceFile(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::path temporary = path;
    temporary += ".partial";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) return "cannot create " + temporary.string() + ": " + std::strerror(errno);
        file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        file.close();
        if (!file) return "cannot write " + temporary.string();
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) return "cannot replace " + path.string() + ": " + error.message();
    return {};
}

std::string writeImageFile(const std::filesystem::path& path, std::span<const std::uint8_t> image, ImageFormat format) {
    if (format == ImageFormat::IntelHex) return replaceFile(path, toIntelHex(image));
    return replaceFile(path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
}

}  // namespace corvexia::target
