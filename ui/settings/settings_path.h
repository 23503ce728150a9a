// Where the settings file lives: beside the executable, named after it.
#pragma once

#include <string>

namespace corvexia {

// The executable's full path with the extension of its file name replaced by ".INI"
// (appended when the name has none): /opt/corvexia/corvexia gives /opt/corvexia/corvexia.INI.
std::string SettingsFileName(const std::string& executablePath);

}  // namespace corvexia
