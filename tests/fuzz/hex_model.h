// A small model of what an Intel HEX file says, written apart from the readers and as
// plainly as it can be: the whole text cut into lines at once, then one line after another
// into a map of addresses. The fuzz targets hold the readers against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvexia::model {

inline std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        out.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

inline int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

inline unsigned byteAt(std::string_view line, std::size_t at) {
    return static_cast<unsigned>(16 * digit(line[at]) + digit(line[at + 1]));
}

struct Record {
    unsigned count, address, type;
    std::vector<unsigned> data;
};

// A record as the readers take it, or nothing for a line that fails.
inline std::optional<Record> record(std::string_view line) {
    if (line.empty() || line[0] != ':') return std::nullopt;
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F) return std::nullopt;
    if (line.size() < 11) return std::nullopt;
    Record r{byteAt(line, 1), 256 * byteAt(line, 3) + byteAt(line, 5), byteAt(line, 7), {}};
    // 11 + 2n or 12 + 2n characters.
    if (line.size() != 11 + 2 * r.count && line.size() != 12 + 2 * r.count) return std::nullopt;
    for (unsigned k = 0; k < r.count; ++k) r.data.push_back(byteAt(line, 9 + 2 * k));
    return r;
}

struct Outcome {
    bool ok = false;
    std::size_t failedLine = 0;
};

struct Flash {
    Outcome outcome;
    std::map<unsigned, std::vector<std::uint8_t>> pages;  // page -> its 256 bytes
    std::vector<unsigned> order;                          // pages as they first appear
};

// Pages from 504 on are the boot loader's; type 02 offsets wrap at 64 KB, type 04 ones
// run on.
inline Flash flash(std::string_view text) {
    Flash f;
    const auto all = lines(text);
    unsigned long base = 0;
    bool segment = false;
    for (std::size_t j = 0; j < all.size(); ++j) {
        const auto r = record(all[j]);
        const auto fail = [&] {
            f.outcome = {false, j + 1};
            return f;
        };
        if (!r) return fail();
        if (r->type == 1) {
            f.outcome = {true, 0};
            return f;
        }
        if (r->type == 2 || r->type == 4) {
            if (r->count != 2) return fail();
            segment = r->type == 2;
            base = (256ul * r->data[0] + r->data[1]) * (segment ? 16 : 65536);
            continue;
        }
        if (r->type != 0) continue;
        std::vector<unsigned long> addresses;
        for (unsigned k = 0; k < r->count; ++k) {
            const unsigned long offset = r->address + k;
            addresses.push_back(base + (segment ? offset % 65536 : offset));
            if (addresses.back() / 256 >= 504) return fail();
        }
        for (unsigned k = 0; k < r->count; ++k) {
            const auto page = static_cast<unsigned>(addresses[k] / 256);
            auto [it, added] = f.pages.try_emplace(page, std::vector<std::uint8_t>(256, 0xFF));
            if (added) f.order.push_back(page);
            it->second[addresses[k] % 256] = static_cast<std::uint8_t>(r->data[k]);
        }
    }
    f.outcome = {false, all.size() + 1};
    return f;
}

struct Eeprom {
    Outcome outcome;
    std::vector<std::vector<std::uint8_t>> records;  // address high, low, data, checksum
};

inline Eeprom eeprom(std::string_view text, std::size_t capacity) {
    Eeprom e;
    const auto all = lines(text);
    for (std::size_t j = 0; j < all.size(); ++j) {
        const auto r = record(all[j]);
        if (r && r->type == 1) {
            e.outcome = {true, 0};
            return e;
        }
        if (!r || r->type != 0 || e.records.size() + r->count > capacity ||
            (r->count > 0 && r->address + r->count > 4096)) {
            e.outcome = {false, j + 1};
            return e;
        }
        for (unsigned k = 0; k < r->count; ++k) {
            const unsigned address = r->address + k;
            const auto high = static_cast<std::uint8_t>(address / 256), low = static_cast<std::uint8_t>(address % 256);
            const auto data = static_cast<std::uint8_t>(r->data[k]);
            e.records.push_back({high, low, data, static_cast<std::uint8_t>(high + low + data)});
        }
    }
    e.outcome = {false, all.size() + 1};
    return e;
}

}  // namespace corvexia::model
