#include <fcntl.h>
#include <unistd.h>

#include "settings/settings_path.h"

namespace corvexia {

// The effective user's rights (AT_EACCESS), not the real user's that access() checks.
bool FolderWritable(const std::string& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool FileWritable(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace corvexia
