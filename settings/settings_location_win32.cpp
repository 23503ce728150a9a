#include <cstdlib>

#include "settings/settings_path.h"

namespace corvexia {

SettingsLocation SystemSettingsLocation(const std::string& executablePath) {
    // A 32-bit program on 64-bit Windows is told of both Program Files folders, the
    // 64-bit one under its own name.
    std::vector<std::string> programFolders;
    for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"})
        if (const char* folder = std::getenv(name)) programFolders.emplace_back(folder);
    const char* appData = std::getenv("APPDATA");
    return ChooseWindowsSettingsLocation(executablePath, appData ? appData : "", programFolders);
}

}  // namespace corvexia
