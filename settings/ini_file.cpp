#include "settings/ini_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "images/regular_file.h"
#include "settings/settings_path.h"

namespace corvexia {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
// A new file takes the system's own line break: Windows programs write CR LF.
#ifdef _WIN32
constexpr std::string_view DefaultLineEnding = "\r\n";
#else
constexpr std::string_view DefaultLineEnding = "\n";
#endif

// The break that ends the line starting at start, as [textEnd, lineEnd): empty at the end
// of a last line without one.
struct LineSpan {
    std::size_t start = 0;
    std::size_t textEnd = 0;
    std::size_t lineEnd = 0;
};

LineSpan lineAt(std::string_view content, std::size_t start) {
    const std::size_t end = content.find_first_of("\r\n", start);
    if (end == std::string_view::npos) return {start, content.size(), content.size()};
    const std::size_t breakSize = content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n' ? 2 : 1;
    return {start, end, end + breakSize};
}

// The line's text, without its break.
std::string_view textOf(std::string_view content, const LineSpan& line) {
    return content.substr(line.start, line.textEnd - line.start);
}

// New lines take the break the file already uses, so a file edited on Windows stays CR LF.
std::string lineEndingOf(std::string_view content) {
    const LineSpan first = lineAt(content, 0);
    if (first.textEnd == first.lineEnd) return std::string(DefaultLineEnding);
    return std::string(content.substr(first.textEnd, first.lineEnd - first.textEnd));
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
    std::optional<LineSpan> sectionLine;
    std::optional<LineSpan> keyLine;
    LineSpan lastKeyLineOfSection;  // insertion follows it when the key is missing
};

// One pass over the file, holding nothing per line: only lines with a "[" or a "=" can be
// sections or keys, so the pass goes from one such line to the next, however many other
// lines lie between. Only the first section of a name counts, as only the first key of a
// name in it.
KeyPlace findKey(std::string_view content, std::string_view section, std::string_view key) {
    KeyPlace place;
    // The next "[" and the next "=", each found by a plain search of its own.
    std::size_t bracket = content.find('[');
    std::size_t equals = content.find('=');
    while (true) {
        std::size_t at = std::min(bracket, equals);
        if (at == std::string_view::npos) break;
        const std::size_t previousBreak = content.find_last_of("\r\n", at);
        const LineSpan line = lineAt(content, previousBreak == std::string_view::npos ? 0 : previousBreak + 1);
        at = line.lineEnd;
        if (bracket < at) bracket = content.find('[', at);
        if (equals < at) equals = content.find('=', at);
        const ParsedLine parsed = parseLine(textOf(content, line), line.start == 0);
        if (parsed.kind == LineKind::Section) {
            if (place.sectionLine) break;
            if (sameName(parsed.name, section)) {
                place.sectionLine = line;
                place.lastKeyLineOfSection = line;
            }
        } else if (parsed.kind == LineKind::Key && place.sectionLine) {
            place.lastKeyLineOfSection = line;
            if (sameName(parsed.name, key)) {
                place.keyLine = line;
                break;
            }
        }
    }
    return place;
}

// The settings file's content; nothing when it is missing, can't be read, or is no regular
// file (a FIFO there must not hold up the start).
std::optional<std::string> readWholeFile(const std::string& path) {
    std::string error;
    const FilePointer file = OpenRegularFile(path, error);
    if (!file) return std::nullopt;
    std::string content;
    char block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) content.append(block, got);
    if (std::ferror(file.get())) return std::nullopt;
    return content;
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
    // A file its owner made read-only is not written, although its folder would let a
    // new file take its place.
    if (exists && !FileWritable(target.string())) return false;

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

const std::optional<std::string>& IniFile::content() const {
    if (!loaded_) {
        content_ = readWholeFile(fileName_);
        loaded_ = true;
    }
    return content_;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    const std::optional<std::string>& text = content();
    if (!text) return defaultValue;
    const KeyPlace place = findKey(*text, section, key);
    if (!place.keyLine) return defaultValue;
    const LineSpan& line = *place.keyLine;
    return std::string(parseLine(textOf(*text, line), line.start == 0).value);
}

std::int32_t IniFile::ReadInteger(const std::string& section, const std::string& key, std::int32_t defaultValue) const {
    std::int32_t value = 0;
    return ParseIniInteger(ReadString(section, key, ""), value) ? value : defaultValue;
}

bool IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    std::error_code error;
    // A file that is there but cannot be read is not written: that would lose it.
    if (!content() && fs::exists(fileName_, error)) return false;
    std::string updated = content().value_or(std::string());
    const std::string ending = lineEndingOf(updated);
    const std::string cleanSection = oneLine(section);
    const std::string cleanKey = oneLine(key);
    const std::string cleanValue = oneLine(value);

    const KeyPlace place = findKey(updated, cleanSection, cleanKey);
    if (place.keyLine) {
        const LineSpan& line = *place.keyLine;
        const std::string_view text = textOf(updated, line);
        // The key keeps the spelling the file gives it; only its value changes.
        const std::string name(parseLine(text, line.start == 0).name);
        const bool keepBom = line.start == 0 && text.substr(0, Utf8Bom.size()) == Utf8Bom;
        updated.replace(line.start, line.textEnd - line.start,
                        (keepBom ? std::string(Utf8Bom) : std::string()) + name + "=" + cleanValue);
    } else {
        std::size_t at = place.sectionLine ? place.lastKeyLineOfSection.lineEnd : updated.size();
        std::string inserted = (place.sectionLine ? std::string() : "[" + cleanSection + "]" + ending) + cleanKey +
                               "=" + cleanValue + ending;
        // A last line without a break gets one before anything follows it.
        if (at == updated.size() && !updated.empty() && updated.back() != '\r' && updated.back() != '\n') {
            updated += ending;
            at = updated.size();
        }
        // A lone CR before a line that begins with LF would make one break of the two and
        // swallow that empty line.
        if (inserted.back() == '\r' && at < updated.size() && updated[at] == '\n') inserted += '\n';
        updated.insert(at, inserted);
    }
    if (!writer_(fileName_, updated)) return false;
    content_ = std::move(updated);
    return true;
}

bool IniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value) {
    return WriteString(section, key, std::to_string(value));
}

}  // namespace corvexia
