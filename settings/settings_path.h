// Where the settings file lives: beside the executable, named after it, as a portable
// copy keeps it; for a copy installed among the system's programs, or one whose folder
// this user can't write, in the user's configuration folder.
#pragma once

#include <string>
#include <vector>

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

// The same on Windows: a copy installed under one of programFolders (the system's Program
// Files folders) keeps the same file name in <appData>\Corvexia; elsewhere the file is
// beside the executable when this user may write its folder or a settings file is there
// already, and otherwise in <appData>\Corvexia too. With no appData it stays beside the
// executable. Folders are compared without regard to letter case, / and \ alike.
SettingsLocation ChooseWindowsSettingsLocation(const std::string& executablePath, const std::string& appData,
                                               const std::vector<std::string>& programFolders);

// Where this program, at executablePath, keeps its settings on this system:
// ChooseSettingsLocation with $XDG_CONFIG_HOME and $HOME, or on Windows
// ChooseWindowsSettingsLocation with %APPDATA% and the Program Files folders. One
// implementation per operating system.
SettingsLocation SystemSettingsLocation(const std::string& executablePath);

// Whether this process may make files in folder, with the rights the write will have. One
// implementation per operating system.
bool FolderWritable(const std::string& folder);
// Whether this process may write the existing file at path: its permissions, and on
// Windows its read-only attribute too.
bool FileWritable(const std::string& path);

}  // namespace corvexia
