#include "ui/settings/ini_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace corvexia {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view DefaultLineEnding = "\n";

// One line of the file with the break that ended it ("" for a last line without one).
struct RawLine {
    std::string text;
    std::string ending;
};

std::vector<RawLine> splitLines(const std::string& content) {
    std::vector<RawLine> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back({content.substr(start), ""});
            break;
        }
        const std::size_t endingSize =
            content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n' ? 2 : 1;
        lines.push_back({content.substr(start, end - start), content.substr(end, endingSize)});
        start = end + endingSize;
    }
    return lines;
}

std::string joinLines(const std::vector<RawLine>& lines) {
    std::string content;
    for (const RawLine& line : lines) content += line.text + line.ending;
    return content;
}

// New lines take the break the file already uses, so a file edited on Windows stays CR LF.
std::string lineEndingOf(const std::vector<RawLine>& lines) {
    for (const RawLine& line : lines)
        if (!line.ending.empty()) return line.ending;
    return std::string(DefaultLineEnding);
}

std::string_view trim(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

char foldCase(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return foldCase(x) == foldCase(y); });
}

enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // trimmed
};

ParsedLine parseLine(std::string_view text, bool firstLine) {
    if (firstLine && text.substr(0, Utf8Bom.size()) == Utf8Bom) text.remove_prefix(Utf8Bom.size());
    text = trim(text);
    if (text.empty() || text.front() == ';' || text.front() == '#') return {};
    if (text.front() == '[') {
        text.remove_prefix(1);
        return {LineKind::Section, trim(text.substr(0, text.find(']'))), {}};
    }
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return {};
    const std::string_view name = trim(text.substr(0, equals));
    if (name.empty()) return {};
    return {LineKind::Key, name, trim(text.substr(equals + 1))};
}

// Where a key stands: the line of its section header, and the line of the key itself.
struct KeyPlace {
    std::optional<std::size_t> sectionLine;
    std::optional<std::size_t> keyLine;
    std::size_t lastKeyLineOfSection = 0;  // insertion point when the key is missing
};

// Only the first section of a name counts, as only the first key of a name in it.
KeyPlace findKey(const std::vector<RawLine>& lines, std::string_view section, std::string_view key) {
    KeyPlace place;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine parsed = parseLine(lines[i].text, i == 0);
        if (parsed.kind == LineKind::Section) {
            if (place.sectionLine) break;
            if (sameName(parsed.name, section)) {
                place.sectionLine = i;
                place.lastKeyLineOfSection = i;
            }
        } else if (parsed.kind == LineKind::Key && place.sectionLine) {
            place.lastKeyLineOfSection = i;
            if (sameName(parsed.name, key)) {
                place.keyLine = i;
                break;
            }
        }
    }
    return place;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

// A value with a line break in it would put lines of its own into the file.
std::string oneLine(std::string text) {
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

bool writeStream(std::ostream& out, const std::string& content) {
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    return static_cast<bool>(out);
}

std::string temporaryNameBeside(const fs::path& target) {
    std::random_device random;
    // Appended piece by piece: GCC 12 warns falsely on "." + string for 32-bit targets.
    std::string name = ".";
    name += target.filename().string();
    name += ".tmp";
    name += std::to_string(random());
    return (target.parent_path() / name).string();
}

// Where the new file cannot be made (a folder the program may not add files to) but the
// old one may be written, it is overwritten in place, without truncating it first.
bool overwriteInPlace(const fs::path& target, const std::string& content) {
    {
        std::fstream out(target, std::ios::in | std::ios::out | std::ios::binary);
        if (!out || !writeStream(out, content)) return false;
    }
    std::error_code error;
    fs::resize_file(target, content.size(), error);
    return !error;
}

}  // namespace

bool ParseIniInteger(const std::string& text, std::int32_t& value) {
    std::string_view digits = trim(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.substr(0, 1) == "$") {
        base = 16;
        digits.remove_prefix(1);
    } else if (digits.substr(0, 2) == "0x" || digits.substr(0, 2) == "0X") {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty()) return false;
    // Hexadecimal takes all 32 bits ($FFFFFFFF is -1); decimal must fit the signed range.
    const std::uint64_t limit =
        base == 16 ? 0xFFFFFFFFull
                   : static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && foldCase(c) >= 'A' && foldCase(c) <= 'F')
            digit = foldCase(c) - 'A' + 10;
        else
            return false;
        magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (magnitude > limit) return false;
    }
    const auto bits = static_cast<std::uint32_t>(negative ? 0 - magnitude : magnitude);
    value = static_cast<std::int32_t>(bits);
    return true;
}

bool ReplaceFileContent(const std::string& path, const std::string& content) {
    std::error_code error;
    fs::path target(path);
    // Write through a link to the file it names, so the link stays a link.
    if (fs::is_symlink(target, error)) {
        const fs::path resolved = fs::weakly_canonical(target, error);
        if (!error) target = resolved;
    }
    const bool exists = fs::exists(target, error);
    if (exists && !fs::is_regular_file(target, error)) return false;

    const std::string temporary = temporaryNameBeside(target);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return exists && overwriteInPlace(target, content);
        if (!writeStream(out, content)) {
            out.close();
            fs::remove(temporary, error);
            return false;
        }
    }
    if (exists) fs::permissions(temporary, fs::status(target, error).permissions(), error);
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

IniFile::IniFile(std::string fileName, Writer writer) : fileName_(std::move(fileName)), writer_(std::move(writer)) {
    if (!writer_) writer_ = ReplaceFileContent;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    const std::optional<std::string> content = readWholeFile(fileName_);
    if (!content) return defaultValue;
    const std::vector<RawLine> lines = splitLines(*content);
    const KeyPlace place = findKey(lines, section, key);
    if (!place.keyLine) return defaultValue;
    return std::string(parseLine(lines[*place.keyLine].text, *place.keyLine == 0).value);
}

std::int32_t IniFile::ReadInteger(const std::string& section, const std::string& key, std::int32_t defaultValue) const {
    std::int32_t value = 0;
    return ParseIniInteger(ReadString(section, key, ""), value) ? value : defaultValue;
}

bool IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    std::error_code error;
    std::string content;
    if (fs::exists(fileName_, error)) {
        // A file that is there but cannot be read is not written: that would lose it.
        std::optional<std::string> existing = readWholeFile(fileName_);
        if (!existing) return false;
        content = std::move(*existing);
    }
    std::vector<RawLine> lines = splitLines(content);
    const std::string ending = lineEndingOf(lines);
    const std::string cleanSection = oneLine(section);
    const std::string cleanKey = oneLine(key);
    const std::string cleanValue = oneLine(value);

    const KeyPlace place = findKey(lines, cleanSection, cleanKey);
    if (place.keyLine) {
        RawLine& line = lines[*place.keyLine];
        // The key keeps the spelling the file gives it; only its value changes.
        const std::string name(parseLine(line.text, *place.keyLine == 0).name);
        const bool keepBom = *place.keyLine == 0 && line.text.substr(0, Utf8Bom.size()) == Utf8Bom;
        line.text = (keepBom ? std::string(Utf8Bom) : std::string()) + name + "=" + cleanValue;
    } else {
        if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = ending;
        RawLine keyLine{cleanKey + "=" + cleanValue, ending};
        if (place.sectionLine) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place.lastKeyLineOfSection + 1),
                         std::move(keyLine));
        } else {
            lines.push_back({"[" + cleanSection + "]", ending});
            lines.push_back(std::move(keyLine));
        }
    }
    return writer_(fileName_, joinLines(lines));
}

bool IniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value) {
    return WriteString(section, key, std::to_string(value));
}

}  // namespace corvexia
