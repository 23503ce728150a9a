#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "images/regular_file.h"

namespace corvexia {

namespace {

constexpr const char* NotRegularText = "not a regular file";

// The stream of what fd opened, if it is a regular file; fd is closed otherwise.
FilePointer regularFileStream(int fd, const char* mode, std::string& error) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = NotRegularText;
        ::close(fd);
        return nullptr;
    }
    FilePointer file(::fdopen(fd, mode));
    if (!file) {
        error = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

}  // namespace

bool RegularFileExists(const std::string& path) {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

FilePointer OpenRegularFile(const std::string& path, std::string& error) {
    // Looked at before the open, since opening a device can have effects of its own (a
    // serial line's modem lines); checked again on what was opened, which may have been
    // swapped meanwhile. Non-blocking, so that a FIFO without a writer can't hold the open.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        error = NotRegularText;
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    return regularFileStream(fd, "rb", error);
}

FilePointer OpenRegularFileToAppend(const std::string& path, std::string& error) {
    // Non-blocking: a FIFO with no reader fails at once instead of holding the open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno == ENXIO ? NotRegularText : std::strerror(errno);
        return nullptr;
    }
    return regularFileStream(fd, "a", error);
}

}  // namespace corvexia
