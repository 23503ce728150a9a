// The settings file: any content, then the nine keys the program owns written into it as a
// save does. Read back, each owned key gives what was written (without line breaks and
// outer blanks, as values are kept); every foreign line is still there, byte for byte and
// in order; and a second save with the same values changes nothing.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "tests/fuzz/fuzz_check.h"

using namespace corvexia;

namespace {

struct Key {
    const char* section;
    const char* name;
};
constexpr std::array<Key, 9> Owned{{{"Form", "Top"},
                                    {"Form", "Left"},
                                    {"Form", "Caption"},
                                    {"Comm", "Port"},
                                    {"Comm", "BaudRate ItemIndex"},
                                    {"Comm", "BaudRate"},
                                    {"File", "Flash Dir"},
                                    {"File", "EEprom Dir"},
                                    {"Protocol", "Reset"}}};

// The process's file, in memory where the system has a folder for it; removed when the
// process ends.
const std::string& path() {
    struct File {
        std::string name;
        ~File() { ::unlink(name.c_str()); }
    };
    static const File file{[] {
        const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(shm) + "/corvexia-settings-fuzz-" + std::to_string(getpid()) + ".INI";
    }()};
    return file.name;
}

bool writeFile(const std::string& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out.flush());
}

// What a value reads back as: no line breaks, no blanks or tabs at either end.
std::string kept(std::string value) {
    std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.back())) value.pop_back();
    const auto first = std::find_if_not(value.begin(), value.end(), blank);
    return {first, value.end()};
}

// The name of a key line as the file spells it: before its "=", without blanks around it or
// the byte order mark of a first line.
std::string keyName(std::string text) {
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return kept(text.substr(0, text.find('=')));
}

struct Line {
    std::string text, ending;
};

std::vector<Line> split(const std::string& content) {
    std::vector<Line> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] != '\r' && content[i] != '\n') continue;
        const std::size_t size = content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n' ? 2 : 1;
        lines.push_back({content.substr(start, i - start), content.substr(i, size)});
        i += size - 1;
        start = i + 1;
    }
    if (start < content.size()) lines.push_back({content.substr(start), ""});
    return lines;
}

// Saves the nine keys into the file as it is on disk and returns what the file would then
// hold. The file is read once and each key's write keeps the whole text, so the writes go
// to memory and only the last one to the disk: the same text, at a fraction of the cost.
std::string save(const std::array<std::string, Owned.size()>& values) {
    std::string written;
    IniFile ini(path(), [&written](const std::string&, const std::string& content) {
        written = content;
        return true;
    });
    for (std::size_t i = 0; i < Owned.size(); ++i)
        FUZZ_CHECK(ini.WriteString(Owned[i].section, Owned[i].name, values[i]));
    FUZZ_CHECK(writeFile(path(), written));
    return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::array<std::string, Owned.size()> values;
    for (std::string& value : values) value = input.ConsumeRandomLengthString(24);
    const std::string before = input.ConsumeRemainingBytesAsString();
    FUZZ_CHECK(writeFile(path(), before));

    const std::string after = save(values);
    const IniFile ini(path());
    for (std::size_t i = 0; i < Owned.size(); ++i)
        FUZZ_CHECK(ini.ReadString(Owned[i].section, Owned[i].name, "\x01missing") == kept(values[i]));

    // The lines before, in order, among the lines after: each one the same, or an owned
    // key's line with a new value; between them at most the nine keys and their four
    // sections are new. A last line gains a break when something follows it.
    const std::vector<Line> old = split(before), now = split(after);
    std::size_t at = 0, changed = 0, added = 0;
    for (std::size_t i = 0; i < old.size(); ++i) {
        const bool last = i + 1 == old.size() && old[i].ending.empty();
        const auto sameBreak = [&](const Line& line) { return last || line.ending == old[i].ending; };
        const auto same = [&](const Line& line) { return line.text == old[i].text && sameBreak(line); };
        const auto newValue = [&](const Line& line) {
            return sameBreak(line) && old[i].text.find('=') != std::string::npos &&
                   keyName(line.text) == keyName(old[i].text);
        };
        while (at < now.size() && !same(now[at]) && !newValue(now[at])) {
            FUZZ_CHECK(++added <= Owned.size() + 4);
            ++at;
        }
        FUZZ_CHECK(at < now.size());
        if (!same(now[at])) FUZZ_CHECK(++changed <= Owned.size());
        ++at;
    }
    FUZZ_CHECK(now.size() - at + added <= Owned.size() + 4);

    FUZZ_CHECK(save(values) == after);
    return 0;
}
