#include "ui/settings/settings_path.h"

namespace corvexia {

std::string SettingsFileName(const std::string& executablePath) {
    // Only a dot in the file name counts, not one in a folder name.
    const std::size_t nameStart = executablePath.find_last_of("/\\");
    const std::size_t dot = executablePath.rfind('.');
    const bool hasExtension = dot != std::string::npos && (nameStart == std::string::npos || dot > nameStart);
    return (hasExtension ? executablePath.substr(0, dot) : executablePath) + ".INI";
}

}  // namespace corvexia
