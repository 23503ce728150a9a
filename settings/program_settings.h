// The program's keys in the settings file, read and written in one place for the window
// and the command line: the window's place and caption, the port and its speed, the two
// HEX files and the reset text.
#pragma once

#include <cstdint>
#include <string>

#include "settings/ini_file.h"

namespace corvexia {

struct ProgramSettings {
    int top = 0;
    int left = 0;
    std::string caption;  // written, never read back: the caption is the version text
    std::string port;
    int baudRateItemIndex = 0;  // the selected entry of the window's speed box
    std::int32_t baudRate = 0;  // written, never read back: the index decides
    std::string flashFile;
    std::string eepromFile;
    std::string resetText;
};

// Reads the keys that are read back, each with its value in current as the default (a
// key that is present with an empty value gives the empty text).
ProgramSettings ReadProgramSettings(const IniFile& ini, ProgramSettings current);

// Writes the nine keys in their order (a new file gets the sections Form, Comm, File and
// Protocol in that order); stops at the first key that can't be written and returns
// false then.
bool WriteProgramSettings(IniFile& ini, const ProgramSettings& settings);

}  // namespace corvexia
