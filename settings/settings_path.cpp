#include "settings/settings_path.h"

#include <algorithm>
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

// The settings file beside the executable unless the program is installed among the
// system's programs, or this user can't write that folder and no file is there yet; then
// user, if there is one.
SettingsLocation chooseBesideOr(const std::string& beside, const std::string& user, const std::string& userFolder,
                                bool installed) {
    if (user.empty()) return {beside, {}};
    if (!installed) {
        std::error_code error;
        const fs::path folder = fs::path(beside).parent_path();
        if (fs::exists(beside, error) || FolderWritable(folder.empty() ? "." : folder.string())) return {beside, {}};
    }
    return {user, userFolder};
}

// A Windows path for comparing: capitals, backslashes, no separator at the end.
std::string comparableWindowsPath(std::string path) {
    for (char& c : path) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == '/') c = '\\';
    }
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

bool underWindowsFolder(const std::string& path, const std::string& folder) {
    const std::string within = comparableWindowsPath(folder);
    return !within.empty() && comparableWindowsPath(path).starts_with(within + "\\");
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
    const std::string user = userSettingsFile(beside, xdgConfigHome, home);
    return chooseBesideOr(beside, user, user.empty() ? user : fs::path(user).parent_path().string(),
                          executablePath.starts_with("/usr/"));
}

SettingsLocation ChooseWindowsSettingsLocation(const std::string& executablePath, const std::string& appData,
                                               const std::vector<std::string>& programFolders) {
    const std::string beside = SettingsFileName(executablePath);
    std::string userFolder = appData;
    while (!userFolder.empty() && (userFolder.back() == '\\' || userFolder.back() == '/')) userFolder.pop_back();
    if (userFolder.empty()) return {beside, {}};
    userFolder += "\\Corvexia";
    const bool installed = std::any_of(programFolders.begin(), programFolders.end(), [&](const std::string& folder) {
        return underWindowsFolder(executablePath, folder);
    });
    return chooseBesideOr(beside, userFolder + "\\" + beside.substr(beside.find_last_of("/\\") + 1), userFolder,
                          installed);
}

}  // namespace corvexia
