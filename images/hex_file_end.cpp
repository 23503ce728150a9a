#include "images/hex_file_end.h"

#include "images/hex_text.h"
#include "images/regular_file.h"

namespace corvexia {

bool HexFileEndsWithEndRecord(const std::string& path) {
    std::string error;
    const FilePointer file = OpenRegularFile(path, error);
    if (!file) return false;
    HexLineReader lines(file.get());
    bool endRecordLast = false;
    while (const auto line = lines.Next()) {
        if (line->refused) return false;
        if (line->text.empty()) continue;
        const auto header = ParseHexRecordHeader(line->text);
        endRecordLast = header && header->type == static_cast<std::uint8_t>(HexRecordType::EndOfFile);
    }
    return endRecordLast && lines.Error().empty();
}

}  // namespace corvexia
