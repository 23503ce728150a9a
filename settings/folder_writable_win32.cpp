#include "settings/settings_path.h"

namespace corvexia {

bool FolderWritable(const std::string&) {
    return true;
}

bool FileWritable(const std::string&) {
    return true;
}

}  // namespace corvexia
