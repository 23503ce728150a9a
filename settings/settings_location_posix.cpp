/*
 * Gives ChooseSettingsLocation the environment variables it decides by, null for an unset one.
 */
#include <cstdlib>

#include "settings/settings_path.h"

namespace corvexia {

SettingsLocation SystemSettingsLocation(const std::string& executablePath) {
    return ChooseSettingsLocation(executablePath, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

}  // namespace corvexia
