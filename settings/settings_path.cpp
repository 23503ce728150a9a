#include "settings/settings_path.h"

#include <filesystem>
#include <system_error>

namespace corvexia {

namespace {

namespace fs = std::filesystem;

// The settings file of that name in the user's configuration folder, or empty when the
// environment names none.
std::string userSettingsFile(const std::string& beside, const char* xdgConfigHome, const char* home) {
    std::string configHome;
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        configHome = xdgConfigHome;
    else if (home && home[0] != '\0')
        configHome = std::string(home) + "/.config";
    else
        return {};
    while (configHome.size() > 1 && configHome.back() == '/') configHome.pop_back();
    return configHome + "/corvexia" + beside.substr(beside.find_last_of('/'));
}

}  // namespace

std::string SettingsFileName(const std::string& executablePath) {
    // Only a dot in the file name counts, not one in a folder name.
    const std::size_t nameStart = executablePath.find_last_of("/\\");
    const std::size_t dot = executablePath.rfind('.');
    const bool hasExtension = dot != std::string::npos && (nameStart == std::string::npos || dot > nameStart);
    return (hasExtension ? executablePath.substr(0, dot) : executablePath) + ".INI";
}

std::string SettingsFileFor(const std::string& executablePath, const char* xdgConfigHome, const char* home) {
    const std::string beside = SettingsFileName(executablePath);
    if (!executablePath.starts_with("/usr/")) return beside;
    const std::string user = userSettingsFile(beside, xdgConfigHome, home);
    return user.empty() ? beside : user;
}

SettingsLocation ChooseSettingsLocation(const std::string& executablePath, const char* xdgConfigHome,
                                        const char* home) {
    const std::string beside = SettingsFileName(executablePath);
    std::string user = SettingsFileFor(executablePath, xdgConfigHome, home);
    if (user == beside) {
        std::error_code error;
        const fs::path folder = fs::path(beside).parent_path();
        if (fs::exists(beside, error) || FolderWritable(folder.empty() ? "." : folder.string())) return {beside, {}};
        user = userSettingsFile(beside, xdgConfigHome, home);
        if (user.empty()) return {beside, {}};
    }
    return {user, fs::path(user).parent_path().string()};
}

}  // namespace corvexia
