// Why a port could not be opened on Linux and other POSIX systems: the device's owner and
// group for a permission problem, the programs that have it open for a busy one (from
// /proc, without lsof).
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "serial/open_hint.h"

namespace corvexia {

namespace {

namespace fs = std::filesystem;

std::string userName(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string commandName(const fs::path& process) {
    std::ifstream comm(process / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The number of a pseudo-terminal's other side (/dev/pts/7 gives "7"), or empty for any
// other device.
std::string ptyIndex(const std::string& device) {
    constexpr std::string_view folder = "/dev/pts/";
    if (device.rfind(folder, 0) != 0) return {};
    const std::string index = device.substr(folder.size());
    return allDigits(index) ? index : std::string();
}

// Whether the descriptor is the master side of pseudo-terminal number index: the kernel
// tells which terminal a /dev/ptmx descriptor stands for in its fdinfo.
bool isMasterOf(const fs::path& process, const fs::path& fd, const std::string& index) {
    std::ifstream info(process / "fdinfo" / fd.filename());
    for (std::string line; std::getline(info, line);) {
        constexpr std::string_view key = "tty-index:";
        if (line.rfind(key, 0) != 0) continue;
        const auto first = line.find_first_not_of(" \t", key.size());
        return first != std::string::npos && line.substr(first) == index;
    }
    return false;
}

// Whether one of the process's descriptors leads to device, and whether the process
// holds the master side of the pseudo-terminal whose number is ptyIndex. Only readlink: a
// stat of each descriptor could hang on a file of a stuck network mount. The processes of
// other users are not readable unless this one runs as root; they are left out.
struct DeviceUse {
    bool holdsDevice = false;
    bool holdsMaster = false;
};
DeviceUse deviceUse(const fs::path& process, const fs::path& device, const std::string& ptyIndex) {
    DeviceUse use;
    std::error_code error;
    for (fs::directory_iterator fd(process / "fd", error), end; !error && fd != end; fd.increment(error)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(fd->path(), linkError);
        if (linkError) continue;
        if (target == device) use.holdsDevice = true;
        if (!ptyIndex.empty() && (target == "/dev/ptmx" || target == "/dev/pts/ptmx") &&
            isMasterOf(process, fd->path(), ptyIndex))
            use.holdsMaster = true;
    }
    return use;
}

void findHolders(OpenHint& hint) {
    const std::string self = std::to_string(::getpid());
    const std::string index = ptyIndex(hint.device);
    std::error_code error;
    for (fs::directory_iterator entry(fs::path("/proc"), error), end; !error && entry != end; entry.increment(error)) {
        const std::string pid = entry->path().filename().string();
        if (!allDigits(pid)) continue;
        const std::string program = commandName(entry->path());
        if (program == ModemManagerProgram) hint.modemManagerRunning = true;
        // This program's own descriptors are not in the way: the port code lets a port
        // go before it opens it again.
        if (pid == self) continue;
        // The program that made a pseudo-terminal (socat, the simulated target) holds its
        // master side, and often this side too: it is the line's far end, not a rival.
        const DeviceUse use = deviceUse(entry->path(), hint.device, index);
        if (use.holdsDevice && !use.holdsMaster) hint.holders.push_back({std::stoi(pid), program});
    }
}

// Whether /proc/locks has a lock on the file with these numbers: Corvexia and the programs
// that lock a port the same way hold a flock() on the device node.
bool lockedInProc(dev_t device, ino_t inode) {
    std::ifstream locks("/proc/locks");
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(device), minor(device),
                  static_cast<unsigned long>(inode));
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string field;
        while (fields >> field)
            if (field == wanted) return true;
    }
    return false;
}

}  // namespace

int checkPortWithoutOpening(const std::string& name) {
    struct stat status {};
    if (name.empty() || ::stat(name.c_str(), &status) != 0) return ENOENT;
    // The device node's mode against this user and the groups it is in, as an open would
    // judge them.
    if (::faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS) != 0) return errno == ENOENT ? ENOENT : EACCES;
    // A program that merely has the port open (the simulated target keeps its terminal
    // open) does not keep it from being opened; one that locks it does. TIOCEXCL, the
    // other way to keep a port, shows only to an ioctl on an open descriptor: such a port
    // is listed, and its open says that it is busy and who holds it.
    return lockedInProc(status.st_dev, status.st_ino) ? EBUSY : 0;
}

OpenHint explainOpenFailure(const std::string& name, int error) {
    OpenHint hint;
    std::error_code ignored;
    const fs::path device = fs::canonical(name, ignored);
    hint.device = device.empty() ? name : device.string();
    if (error == EACCES || error == EPERM) {
        hint.kind = OpenHint::Kind::PermissionDenied;
        struct stat status {};
        if (::stat(hint.device.c_str(), &status) == 0) {
            hint.owner = userName(status.st_uid);
            constexpr mode_t groupReadWrite = S_IRGRP | S_IWGRP;
            if ((status.st_mode & groupReadWrite) == groupReadWrite) hint.group = groupName(status.st_gid);
        }
    } else if (error == EBUSY) {
        hint.kind = OpenHint::Kind::Busy;
        findHolders(hint);
    }
    return hint;
}

}  // namespace corvexia
