// Where the settings file lives: beside the executable, named after it; for a copy
// installed among the system's programs, in the user's configuration folder.
#pragma once

#include <string>

namespace corvexia {

// The executable's full path with the extension of its file name replaced by ".INI"
// (appended when the name has none): /opt/corvexia/corvexia gives /opt/corvexia/corvexia.INI.
std::string SettingsFileName(const std::string& executablePath);

// The settings file of the program at executablePath. Beside the executable as a rule
// (SettingsFileName). An executable under /usr (/usr/bin, /usr/local/bin), where a
// running program may not write, keeps the same file name in the user's configuration
// folder instead: <configHome>/corvexia/corvexia.INI, configHome being xdgConfigHome
// ($XDG_CONFIG_HOME) when it is an absolute path, else <home>/.config. With neither, the
// file stays beside the executable. Null stands for an unset variable.
std::string SettingsFileFor(const std::string& executablePath, const char* xdgConfigHome, const char* home);

}  // namespace corvexia
