/*
 * Carries the program's settings between a ProgramSettings and an IniFile. Reading and writing
 * take their section and key names from the same constants, so a value is found again under the
 * name it was saved by. Both go key by key and keep no state of their own between calls.
 */
#include "settings/program_settings.h"

namespace corvexia {

namespace {
constexpr const char* FormSection = "Form";
constexpr const char* CommSection = "Comm";
constexpr const char* FileSection = "File";
constexpr const char* ProtocolSection = "Protocol";
constexpr const char* TopKey = "Top";
constexpr const char* LeftKey = "Left";
constexpr const char* CaptionKey = "Caption";
constexpr const char* PortKey = "Port";
constexpr const char* BaudRateIndexKey = "BaudRate ItemIndex";
constexpr const char* BaudRateKey = "BaudRate";
constexpr const char* FlashFileKey = "Flash Dir";
constexpr const char* EepromFileKey = "EEprom Dir";
constexpr const char* ResetKey = "Reset";
}  // namespace

ProgramSettings ReadProgramSettings(const IniFile& ini, ProgramSettings current) {
    // The caller's values become the result first, so a missing key, or a number that doesn't
    // parse, leaves its field as it was; caption and baudRate pass through untouched.
    ProgramSettings read = std::move(current);
    read.top = ini.ReadInteger(FormSection, TopKey, read.top);
    read.left = ini.ReadInteger(FormSection, LeftKey, read.left);
    read.port = ini.ReadString(CommSection, PortKey, read.port);
    read.baudRateItemIndex = ini.ReadInteger(CommSection, BaudRateIndexKey, read.baudRateItemIndex);
    read.flashFile = ini.ReadString(FileSection, FlashFileKey, read.flashFile);
    read.eepromFile = ini.ReadString(FileSection, EepromFileKey, read.eepromFile);
    read.resetText = ini.ReadString(ProtocolSection, ResetKey, read.resetText);
    return read;
}

bool WriteProgramSettings(IniFile& ini, const ProgramSettings& settings) {
    // Each call writes the file itself, so a failure leaves the keys before it saved: when Port
    // fails, Top, Left and Caption already hold their new values.
    return ini.WriteInteger(FormSection, TopKey, settings.top) &&
           ini.WriteInteger(FormSection, LeftKey, settings.left) &&
           ini.WriteString(FormSection, CaptionKey, settings.caption) &&
           ini.WriteString(CommSection, PortKey, settings.port) &&
           ini.WriteInteger(CommSection, BaudRateIndexKey, settings.baudRateItemIndex) &&
           ini.WriteInteger(CommSection, BaudRateKey, settings.baudRate) &&
           ini.WriteString(FileSection, FlashFileKey, settings.flashFile) &&
           ini.WriteString(FileSection, EepromFileKey, settings.eepromFile) &&
           ini.WriteString(ProtocolSection, ResetKey, settings.resetText);
}

}  // namespace corvexia
