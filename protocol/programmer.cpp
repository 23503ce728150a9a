#include "protocol/programmer.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "images/hex_text.h"
#include "protocol/stand_ins.h"

namespace corvexia {

namespace {

SilentDisplay silentDisplay;
SilentLink silentLink;
DefaultLockBits defaultLockBits;

const TargetInfoCode* findTargetInfo(std::uint8_t byte) {
    const auto it = std::find_if(TargetInfoCodes.begin(), TargetInfoCodes.end(),
                                 [byte](const TargetInfoCode& info) { return info.code == byte; });
    return it == TargetInfoCodes.end() ? nullptr : &*it;
}

std::string formatLockByte(std::uint8_t lockByte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", lockByte);
    return text;
}

constexpr const char* ProgrammingText = "Programming...... Please wait.";
constexpr const char* FinishedText = "Succesful finished, Waiting for next target";
constexpr const char* ReadyText = "Ready, Waiting for target";
constexpr const char* NoFileText = "No File...... Open file first!";

}  // namespace

Programmer::Programmer(OperatorDisplay& display, ByteLink& link, TickClock& clock, LockBitsSelection& lockBits)
    : display_(&display),
      link_(&link),
      clock_(&clock),
      lockBits_(&lockBits),
      flashImage_(std::make_unique<FlashImage>()),
      flashScratch_(std::make_unique<FlashImage>()),
      eepromRecords_(std::make_unique<EepromRecords>()) {}

void Programmer::Detach() {
    display_ = &silentDisplay;
    link_ = &silentLink;
    lockBits_ = &defaultLockBits;
}

void Programmer::StoreReceivedBytes(StagingArea& staging) {
    if (staging.ReadCount == 0) return;
    const std::uint32_t count = std::min<std::uint32_t>(staging.ReadCount, ReadBufferSize);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A full queue drops the rest of the burst.
        if (queue.length >= ReceiveQueueSize) break;
        queue.bytes[queue.length++] = staging.ReadBuffer[i];
    }
    staging.ReadBuffer.fill(0);
}

std::uint8_t Programmer::NextReceivedByte() {
    const std::uint8_t byte = queue.bytes[queue.readPosition++];
    if (queue.readPosition == queue.length) {
        queue.length = 0;
        queue.readPosition = 0;
    }
    return byte;
}

std::uint32_t Programmer::SendBytes(const std::uint8_t* data, std::uint32_t count) {
    if (count > 0) link_->WriteBytes(data, count);
    return count;
}

void Programmer::ProcessTargetByte() {
    if (queue.empty()) {
        state.ReadEnabled = true;
        return;
    }
    state.ReadEnabled = false;
    const std::uint8_t byte = NextReceivedByte();

    if (const TargetInfoCode* info = findTargetInfo(byte)) {
        display_->SetTargetInfo(info->field, info->text);
        return;
    }
    switch (static_cast<TargetCommand>(byte)) {
        case TargetCommand::FlashSelect:
            state.MemorySelect = MemoryFlash;
            break;
        case TargetCommand::EepromSelect:
            state.MemorySelect = MemoryEeprom;
            break;
        case TargetCommand::ProgrammingRequest:
            programmingRequest();
            break;
        case TargetCommand::Acknowledge:
        case TargetCommand::Repeat:
        case TargetCommand::RepeatAlternate: {
            const TransferStep step =
                byte == toByte(TargetCommand::Acknowledge) ? TransferStep::Advance : TransferStep::Repeat;
            if (state.FlashActive)
                SendFlashPage(step);
            else if (state.EepromActive)
                SendEepromByte(step);
            break;
        }
        case TargetCommand::LockBitsRequest:
            lockBitsRequest();
            break;
        case TargetCommand::Query:
            SendBytes(&QueryReply, 1);
            break;
        case TargetCommand::ApplicationRunning:
            display_->SetGaugeShowText(false);
            display_->SetGaugeProgress(0);
            state.EepromActive = false;
            state.FlashActive = false;
            display_->AddMessage("Application Code Runing!!!");
            break;
        default:
            // The auto-baud ping and every byte without an action of its own.
            echo(byte);
            break;
    }
}

void Programmer::echo(std::uint8_t byte) {
    SendBytes(&byte, 1);
    if (byte == toByte(TargetCommand::AutoBaudPing)) display_->AddMessage("Auto BaudRate PING!!!");
}

void Programmer::programmingRequest() {
    if (state.FlashEnabled && state.MemorySelect == MemoryFlash) {
        state.FlashActive = true;
        state.EepromActive = false;
        SendFlashPage(TransferStep::Start);
    } else if (state.EepromEnabled && state.MemorySelect == MemoryEeprom) {
        state.EepromActive = true;
        state.FlashActive = false;
        // The EEPROM file is read afresh for every transfer; whatever the read gives, the
        // transfer sends the list as the reader left it.
        LoadEepromHex(false);
        SendEepromByte(TransferStep::Start);
    } else {
        SendBytes(Refusal.data(), static_cast<std::uint32_t>(Refusal.size()));
    }
    state.MemorySelect = MemoryNone;
}

void Programmer::lockBitsRequest() {
    state.LockBitsPair = {0xFF, 0xFF};
    if (state.LockBitsEnabled) {
        state.LockBitsPair = ComputeLockBits(lockBits_->ApplicationItem(), lockBits_->BootLoaderItem());
        SendBytes(state.LockBitsPair.data(), static_cast<std::uint32_t>(state.LockBitsPair.size()));
        display_->AddMessage("Sending LockBits......" + formatLockByte(state.LockBitsPair[0]));
    } else {
        SendBytes(state.LockBitsPair.data(), static_cast<std::uint32_t>(state.LockBitsPair.size()));
    }
}

void Programmer::endTransfer(bool& activeFlag, const char* doneText) {
    SendBytes(EndMarker.data(), static_cast<std::uint32_t>(EndMarker.size()));
    activeFlag = false;
    display_->SetStatusText(FinishedText);
    state.TransferStartTick = clock_->GetTickCount() - state.TransferStartTick;
    display_->AddMessage(doneText + std::to_string(state.TransferStartTick) + "ms");
}

void Programmer::stepTransfer(TransferStep step, std::uint32_t& index) {
    switch (step) {
        case TransferStep::Start:
            index = 0;
            display_->SetGaugeShowText(true);
            display_->SetStatusText(ProgrammingText);
            state.TransferStartTick = clock_->GetTickCount();
            break;
        case TransferStep::Advance:
            ++index;
            break;
        case TransferStep::Repeat:
            break;
    }
}

void Programmer::SendFlashPage(TransferStep step) {
    stepTransfer(step, state.FlashPageIndex);
    if (state.FlashPageIndex >= state.FlashPageCount) {
        endTransfer(state.FlashActive, "All Done in : ");
        return;
    }
    // Slot and checksum go out as one run: one page record of 259 bytes.
    const FlashSlot& slot = flashImage_->slots[state.FlashPageIndex];
    std::array<std::uint8_t, PageRecordSize> record;
    std::copy(slot.begin(), slot.end(), record.begin());
    std::uint8_t checksum = 0;
    for (std::size_t i = 2; i < FlashSlotSize; ++i) checksum = static_cast<std::uint8_t>(checksum + slot[i]);
    record[FlashSlotSize] = checksum;
    SendBytes(record.data(), static_cast<std::uint32_t>(record.size()));
    display_->AddMessage("Sending Page #" + std::to_string(state.FlashPageIndex));
    display_->SetGaugeProgress(static_cast<int>(state.FlashPageIndex + 1));
}

void Programmer::SendEepromByte(TransferStep step) {
    stepTransfer(step, state.EepromRecordIndex);
    if (state.EepromRecordIndex >= state.EepromRecordCount) {
        endTransfer(state.EepromActive, "EEPROM Program Done in : ");
        return;
    }
    const EepromRecord& record = eepromRecords_->records[state.EepromRecordIndex];
    SendBytes(record.data(), static_cast<std::uint32_t>(record.size()));
    display_->AddMessage("Sending Byte #" + std::to_string(256u * record[0] + record[1]));
    display_->SetGaugeProgress(static_cast<int>(state.EepromRecordIndex + 1));
}

bool Programmer::CheckHexFile(bool fromDialog, std::string& fileName, FileBox editBox) {
    fileName = display_->FileBoxText(editBox);
    if (!HexFileExists(fileName)) {
        display_->SetStatusColor(state.StatusDefaultColor);
        display_->SetStatusText(NoFileText);
        return false;
    }
    display_->SetStatusText(ReadyText);
    // The line goes by the enable flags, Flash first, not by the reader that asks.
    if (state.FlashEnabled)
        display_->AddMessage(fromDialog ? "Flash File Selected" : "Open Flash Hex File");
    else if (state.EepromEnabled)
        display_->AddMessage(fromDialog ? "EEPROM File Selected" : "Open EEPROM Hex File");
    return true;
}

namespace {
std::string cannotReadText(const std::string& path, const std::string& reason) {
    return "Cannot read " + path + ": " + reason;
}
}  // namespace

std::optional<std::vector<std::string>> Programmer::readHexFile(bool enabled, bool fromDialog, std::string& fileName,
                                                                FileBox editBox) {
    if (!enabled) return std::nullopt;
    if (!CheckHexFile(fromDialog, fileName, editBox)) return std::nullopt;
    HexFileLines file = ReadHexFileLines(fileName);
    if (!file.ok) {
        display_->ReportError(cannotReadText(fileName, file.error));
        return std::nullopt;
    }
    return std::move(file.lines);
}

void Programmer::LoadFlashHex(bool fromDialog) {
    const auto lines = readHexFile(state.FlashEnabled, fromDialog, state.FlashFileName, FileBox::Flash);
    if (!lines) return;
    const FlashReadResult result = ReadFlashHex(*lines, *flashScratch_);
    if (!result.ok) {
        display_->AddMessage("Error in HEX File Line #" + std::to_string(result.failedLine));
        return;
    }
    std::swap(flashImage_, flashScratch_);
    state.FlashPageCount = result.pageCount;
    display_->AddMessage("Flash Hex File OK " + std::to_string(state.FlashPageCount * FlashPageSize) + " Bytes");
    display_->SetGaugeMaxValue(static_cast<int>(state.FlashPageCount));
}

void Programmer::LoadEepromHex(bool fromDialog) {
    const auto lines = readHexFile(state.EepromEnabled, fromDialog, state.EepromFileName, FileBox::Eeprom);
    if (!lines) return;
    const EepromReadResult result = ReadEepromHex(*lines, *eepromRecords_);
    state.EepromRecordCount = result.recordCount;
    if (!result.ok) {
        display_->AddMessage("Error in EEPROM HEX File Line #" + std::to_string(result.failedLine));
        return;
    }
    display_->AddMessage("EEPROM Hex File OK " + std::to_string(state.EepromRecordCount) + " Bytes");
    display_->SetGaugeMaxValue(static_cast<int>(state.EepromRecordCount));
}

void Programmer::ResetTarget() {
    const std::size_t length = std::min(state.ResetString.size(), ResetTextLimit);
    SendBytes(reinterpret_cast<const std::uint8_t*>(state.ResetString.data()), static_cast<std::uint32_t>(length));
    display_->SetGaugeShowText(false);
    display_->SetGaugeProgress(0);
    state.EepromActive = false;
    state.FlashActive = false;
    display_->ClearMessages();
    display_->SetStatusText(ReadyText);
}

}  // namespace corvexia
