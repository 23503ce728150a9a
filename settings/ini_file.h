// The settings file: an INI text file read and written key by key. It is read once, when
// first used, and written whole at each change; it is never held open, and each use costs
// one pass over it, whatever it holds.
//
// Sections and keys are matched without regard to letter case. A write changes the one
// line of its key (or adds the key at the end of its section, or the section at the end
// of the file); every other line, comments and foreign keys included, keeps its bytes and
// its line ending. New lines take the file's first line break; a new file gets the
// system's own (CR LF on Windows).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace corvexia {

class IniFile {
public:
    // Replaces the whole file with content; false when it could not be written. The
    // file system by default; tests put a failing one in its place.
    using Writer = std::function<bool(const std::string& path, const std::string& content)>;

    explicit IniFile(std::string fileName, Writer writer = {});

    const std::string& FileName() const { return fileName_; }

    // The value of a present key, an empty value included; defaultValue only when the
    // key (or the file) is missing.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) const;
    // Decimal with an optional sign, or hexadecimal after "$", "0x" or "0X"; any other
    // text, and a value outside 32 bits, gives defaultValue.
    std::int32_t ReadInteger(const std::string& section, const std::string& key, std::int32_t defaultValue) const;

    // False when the file could not be written; the file is then as it was before.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& section, const std::string& key, std::int32_t value);

private:
    // What the file holds: nothing when it is missing or can't be read.
    const std::optional<std::string>& content() const;

    std::string fileName_;
    Writer writer_;
    mutable bool loaded_ = false;
    mutable std::optional<std::string> content_;
};

// Parses an integer value as ReadInteger does; false when the text is not one.
bool ParseIniInteger(const std::string& text, std::int32_t& value);

// Writes content to path by way of a new file beside it that then takes the old one's
// place, so a write that fails leaves the old file whole.
bool ReplaceFileContent(const std::string& path, const std::string& content);

}  // namespace corvexia
