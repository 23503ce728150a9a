// Where the settings file lives: beside the executable, named after it, as a portable
// copy keeps it; for a copy installed among the system's programs, or one whose folder
// this user can't write, in the user's configuration folder.
#pragma once

#include <string>

namespace corvexia {

// The executable's full path with the extension of its file name replaced by ".INI"
// (appended when the name has none): /opt/corvexia/corvexia gives /opt/corvexia/corvexia.INI.
std::string SettingsFileName(const std::string& executablePath);

// The settings file of the program at executablePath by its path alone. Beside the
// executable as a rule (SettingsFileName). An executable under /usr (/usr/bin,
// /usr/local/bin), where a running program may not write, keeps the same file name in the
// user's configuration folder instead: <configHome>/corvexia/corvexia.INI, configHome
// being xdgConfigHome ($XDG_CONFIG_HOME) when it is an absolute path, else <home>/.config.
// With neither, the file stays beside the executable. Null stands for an unset variable.
std::string SettingsFileFor(const std::string& executablePath, const char* xdgConfigHome, const char* home);

struct SettingsLocation {
    std::string fileName;
    // The folder that the first write makes when it is missing; empty beside the executable.
    std::string folderToMake;
};

// Where the program at executablePath keeps its settings on this machine: as
// SettingsFileFor says for an executable under /usr; elsewhere beside the executable when
// this user may write its folder or a settings file is there already, and otherwise in the
// user's configuration folder as SettingsFileFor names it.
SettingsLocation ChooseSettingsLocation(const std::string& executablePath, const char* xdgConfigHome, const char* home);

// Whether this process may make files in folder, with the rights the write will have. One
// implementation per operating system; on Windows, where the settings stay beside the
// executable as ever, always true.
bool FolderWritable(const std::string& folder);
// Whether this process may write the existing file at path. On Windows always true: a
// read-only file there refuses to be replaced by itself.
bool FileWritable(const std::string& path);

}  // namespace corvexia
