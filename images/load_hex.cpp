// The readers as the operator sees them: the file check, the file's lines, the reader,
// and the outcome in the message list, the status line and the gauge.
#include "images/hex_text.h"
#include "protocol/operator_texts.h"
#include "protocol/programmer.h"

namespace corvexia {

namespace {
std::string cannotReadText(const std::string& path, const std::string& reason) {
    return "Cannot read " + path + ": " + reason;
}
}  // namespace

bool Programmer::CheckHexFile(bool fromDialog, FileBox editBox) {
    std::string& fileName = fileNameOf(editBox);
    fileName = display_->FileBoxText(editBox);
    if (!HexFileExists(fileName)) {
        display_->SetStatusColor(StatusColor::Default);
        display_->SetStatusText(NoFileText);
        return false;
    }
    display_->SetStatusText(ReadyText);
    // The line goes by the enable flags, Flash first, not by the reader that asks.
    if (state_.FlashEnabled)
        display_->AddMessage(fromDialog ? "Flash File Selected" : "Open Flash Hex File");
    else if (state_.EepromEnabled)
        display_->AddMessage(fromDialog ? "EEPROM File Selected" : "Open EEPROM Hex File");
    return true;
}

std::optional<std::vector<std::string>> Programmer::readHexFile(bool enabled, bool fromDialog, FileBox editBox) {
    if (!enabled) return std::nullopt;
    if (!CheckHexFile(fromDialog, editBox)) return std::nullopt;
    const std::string& fileName = fileNameOf(editBox);
    HexFileLines file = ReadHexFileLines(fileName);
    if (!file.ok) {
        display_->ReportError(cannotReadText(fileName, file.error));
        return std::nullopt;
    }
    return std::move(file.lines);
}

bool Programmer::LoadFlashHex(bool fromDialog) {
    const auto lines = readHexFile(state_.FlashEnabled, fromDialog, FileBox::Flash);
    if (!lines) return false;
    const FlashReadResult result = ReadFlashHex(*lines, *flashScratch_);
    if (!result.ok) {
        display_->AddMessage("Error in HEX File Line #" + std::to_string(result.failedLine));
        return false;
    }
    std::swap(flashImage_, flashScratch_);
    state_.FlashPageCount = result.pageCount;
    display_->AddMessage("Flash Hex File OK " + std::to_string(state_.FlashPageCount * FlashPageSize) + " Bytes");
    display_->SetGaugeMaxValue(static_cast<int>(state_.FlashPageCount));
    return true;
}

bool Programmer::LoadEepromHex(bool fromDialog) {
    const auto lines = readHexFile(state_.EepromEnabled, fromDialog, FileBox::Eeprom);
    if (!lines) return false;
    const EepromReadResult result = ReadEepromHex(*lines, *eepromRecords_);
    state_.EepromRecordCount = result.recordCount;
    if (!result.ok) {
        display_->AddMessage("Error in EEPROM HEX File Line #" + std::to_string(result.failedLine));
        return false;
    }
    display_->AddMessage("EEPROM Hex File OK " + std::to_string(state_.EepromRecordCount) + " Bytes");
    display_->SetGaugeMaxValue(static_cast<int>(state_.EepromRecordCount));
    return true;
}

}  // namespace corvexia
