// Why a port could not be opened on Linux and other POSIX systems: the device's owner and
// group for a permission problem, the programs that have it open for a busy one (from
// /proc, without lsof).
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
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

// Whether one of the process's descriptors leads to device. Only readlink: a stat of
// each descriptor could hang on a file of a stuck network mount. The processes of other
// users are not readable unless this one runs as root; they are left out.
bool holdsDevice(const fs::path& process, const fs::path& device) {
    std::error_code error;
    for (fs::directory_iterator fd(process / "fd", error), end; !error && fd != end; fd.increment(error)) {
        std::error_code linkError;
        if (fs::read_symlink(fd->path(), linkError) == device && !linkError) return true;
    }
    return false;
}

void findHolders(OpenHint& hint) {
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (fs::directory_iterator entry(fs::path("/proc"), error), end; !error && entry != end; entry.increment(error)) {
        const std::string pid = entry->path().filename().string();
        if (!allDigits(pid)) continue;
        const std::string program = commandName(entry->path());
        if (program == ModemManagerProgram) hint.modemManagerRunning = true;
        // This program's own descriptors are not in the way: the port code lets a port
        // go before it opens it again.
        if (pid == self) continue;
        if (holdsDevice(entry->path(), hint.device)) hint.holders.push_back({std::stoi(pid), program});
    }
}

}  // namespace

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
