#include "images/hex_file_end.h"

#include "images/hex_text.h"

namespace corvexia {

bool HexFileEndsWithEndRecord(const std::string& path) {
    const HexFileLines file = ReadHexFileLines(path);
    if (!file.ok) return false;
    for (auto line = file.lines.rbegin(); line != file.lines.rend(); ++line) {
        if (line->empty()) continue;
        const auto header = ParseHexRecordHeader(*line);
        return header && header->type == static_cast<std::uint8_t>(HexRecordType::EndOfFile);
    }
    return false;
}

}  // namespace corvexia
