#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "images/regular_file.h"

namespace corvexia {

bool RegularFileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

namespace {

// The file system holds no FIFOs here; pipes and devices have names of their own
// (\\.\pipe\..., \\.\COM1), which the check refuses.
FilePointer openRegularFile(const std::string& path, const char* mode, std::string& error) {
    std::error_code ignored;
    if (std::filesystem::exists(std::filesystem::path(path), ignored) && !RegularFileExists(path)) {
        error = "not a regular file";
        return nullptr;
    }
    errno = 0;
    FilePointer file(std::fopen(path.c_str(), mode));
    if (!file) error = std::strerror(errno != 0 ? errno : EIO);
    return file;
}

}  // namespace

FilePointer OpenRegularFile(const std::string& path, std::string& error) {
    return openRegularFile(path, "rb", error);
}

FilePointer OpenRegularFileToAppend(const std::string& path, std::string& error) {
    return openRegularFile(path, "a", error);
}

}  // namespace corvexia
