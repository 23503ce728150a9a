// The program's keys in the settings file, read and written in one place for the window
// and the command line: the window's place and caption, the port and its speed, the two
// HEX files and the reset text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "settings/ini_file.h"

namespace corvexia {

// The speeds of the window's speed box, which the settings file keeps as the index of the
// selected entry ("BaudRate ItemIndex").
constexpr std::array<std::int32_t, 5> BaudRateTable{9600, 19200, 38400, 57600, 115200};
constexpr int DefaultBaudRateIndex = 4;

constexpr bool BaudRateIndexValid(int index) {
    return index >= 0 && index < static_cast<int>(BaudRateTable.size());
}

// The speed of a selection of the speed box; an index the box does not have gives the
// default speed.
constexpr std::int32_t BaudRateForIndex(int index) {
    return BaudRateTable[static_cast<std::size_t>(BaudRateIndexValid(index) ? index : DefaultBaudRateIndex)];
}

struct ProgramSettings {
    int top = 0;
    int left = 0;
    std::string caption;  // written, never read back: the caption is the version text
    std::string port;
    int baudRateItemIndex = DefaultBaudRateIndex;
    std::int32_t baudRate = 0;  // written, never read back: the index decides
    std::string flashFile;
    std::string eepromFile;
    std::string resetText;
};

// Reads the keys that are read back, each with its value in current as the default (a
// key that is present with an empty value gives the empty text). An index the speed box
// does not have selects the default speed, which is what the next write keeps.
ProgramSettings ReadProgramSettings(const IniFile& ini, ProgramSettings current);

// Writes the nine keys in their order (a new file gets the sections Form, Comm, File and
// Protocol in that order); stops at the first key that can't be written and returns
// false then.
bool WriteProgramSettings(IniFile& ini, const ProgramSettings& settings);

}  // namespace corvexia
