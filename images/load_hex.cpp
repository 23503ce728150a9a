// The readers as the operator sees them: the file check, the file itself, the reader, and
// the outcome in the message list, the status line and the gauge.
#include "images/hex_text.h"
#include "images/regular_file.h"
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
    if (!RegularFileExists(fileName)) {
        showStatus(NoFileText);
        return false;
    }
    showStatus(ReadyText);
    // The line goes by the enable flags, Flash first, not by the reader that asks.
    if (state_.FlashEnabled)
        display_->AddMessage(fromDialog ? "Flash File Selected" : "Open Flash Hex File");
    else if (state_.EepromEnabled)
        display_->AddMessage(fromDialog ? "EEPROM File Selected" : "Open EEPROM Hex File");
    return true;
}

FilePointer Programmer::openHexFile(bool fromDialog, FileBox editBox, std::string& failure) {
    if (!CheckHexFile(fromDialog, editBox)) {
        failure = NoFileText;
        return nullptr;
    }
    const std::string& fileName = fileNameOf(editBox);
    std::string reason;
    FilePointer file = OpenRegularFile(fileName, reason);
    if (!file) {
        failure = cannotReadText(fileName, reason);
        display_->ReportError(failure);
    }
    return file;
}

bool Programmer::readFlashFile(bool fromDialog, std::string& failure) {
    const FilePointer file = openHexFile(fromDialog, FileBox::Flash, failure);
    if (!file) return false;
    HexLineReader lines(file.get());
    const FlashReadResult result = ReadFlashHex(lines, *flashScratch_);
    if (!lines.Error().empty()) {
        failure = cannotReadText(state_.FlashFileName, lines.Error());
        display_->ReportError(failure);
        return false;
    }
    if (!result.ok) {
        failure = "Error in HEX File Line #" + std::to_string(result.failedLine);
        display_->AddMessage(failure);
        return false;
    }
    std::swap(flashLoaded_, flashScratch_);
    flashLoadedPages_ = result.pageCount;
    display_->AddMessage("Flash Hex File OK " + std::to_string(result.pageCount * FlashPageSize) + " Bytes");
    if (!state_.FlashActive) takeLoadedFlashImage();
    showLoadedCount(result.pageCount);
    return true;
}

void Programmer::takeLoadedFlashImage() {
    if (!flashLoadedPages_) return;
    std::swap(flashImage_, flashLoaded_);
    state_.FlashPageCount = *flashLoadedPages_;
    flashLoadedPages_.reset();
}

void Programmer::showLoadedCount(std::uint32_t records) {
    // The gauge belongs to a transfer under way, which set its own maximum at its start.
    if (!state_.FlashActive && !state_.EepromActive) display_->SetGaugeMaxValue(static_cast<int>(records));
}

bool Programmer::LoadFlashHex(bool fromDialog) {
    if (!state_.FlashEnabled) return false;
    std::string failure;
    if (readFlashFile(fromDialog, failure)) {
        flashImageMissing_.clear();
        return true;
    }
    if (!flashImageMissing_.empty()) flashImageMissing_ = failure;
    return false;
}

bool Programmer::readEepromFile(bool fromDialog, std::string& failure) {
    const FilePointer file = openHexFile(fromDialog, FileBox::Eeprom, failure);
    if (!file) return false;
    HexLineReader lines(file.get());
    const bool sending = state_.EepromActive;
    const EepromReadResult result = ReadEepromHex(lines, sending ? *eepromScratch_ : *eepromRecords_);
    if (!sending) state_.EepromRecordCount = result.recordCount;
    if (!lines.Error().empty()) {
        failure = cannotReadText(state_.EepromFileName, lines.Error());
        display_->ReportError(failure);
        return false;
    }
    if (!result.ok) {
        failure = "Error in EEPROM HEX File Line #" + std::to_string(result.failedLine);
        display_->AddMessage(failure);
        return false;
    }
    display_->AddMessage("EEPROM Hex File OK " + std::to_string(result.recordCount) + " Bytes");
    showLoadedCount(result.recordCount);
    return true;
}

bool Programmer::LoadEepromHex(bool fromDialog) {
    if (!state_.EepromEnabled) return false;
    std::string failure;
    return readEepromFile(fromDialog, failure);
}

}  // namespace corvexia
