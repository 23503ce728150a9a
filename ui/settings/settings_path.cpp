#include "ui/settings/settings_path.h"

namespace corvexia {

std::string SettingsFileName(const std::string& executablePath) {
    // Only a dot in the file name counts, not one in a folder name.
    const std::size_t nameStart = executablePath.find_last_of("/\\");
    const std::size_t dot = executablePath.rfind('.');
    // In /opt/my.app/run the dot at 7 comes before the slash at 11, so ".INI" is appended.
    const bool hasExtension = dot != std::string::npos && (nameStart == std::string::npos || dot > nameStart);
    return (hasExtension ? executablePath.substr(0, dot) : executablePath) + ".INI";
}

std::string SettingsFileFor(const std::string& executablePath, const char* xdgConfigHome, const char* home) {
    const std::string beside = SettingsFileName(executablePath);
    if (!executablePath.starts_with("/usr/")) return beside;
    std::string configHome;
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        configHome = xdgConfigHome;
    else if (home && home[0] != '\0')
        configHome = std::string(home) + "/.config";
    else
        return beside;
    while (configHome.size() > 1 && configHome.back() == '/') configHome.pop_back();
    return configHome + "/corvexia" + beside.substr(beside.find_last_of('/'));
}

}  // namespace corvexia
