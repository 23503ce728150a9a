#include <algorithm>
#include <cstdio>

#include "protocol/programmer.h"

namespace corvexia {

namespace {

const TargetInfoCode* findTargetInfo(std::uint8_t byte) {
    const auto it = std::find_if(TargetInfoCodes.begin(), TargetInfoCodes.end(),
                                 [byte](const TargetInfoCode& info) { return info.code == byte; });
    return it == TargetInfoCodes.end() ? nullptr : &*it;
}

// "0x" and the value in as many upper-case hexadecimal digits.
std::string hexText(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

}  // namespace

void Programmer::ProcessTargetByte() {
    if (queue_.empty()) {
        state_.ReadEnabled = true;
        return;
    }
    state_.ReadEnabled = false;
    const std::uint8_t byte = NextReceivedByte();
    tell({.step = ConversationStep::TargetByte, .byte = byte});

    if (const TargetInfoCode* info = findTargetInfo(byte)) {
        display_->SetTargetInfo(info->field, info->text);
        if (info->field == TargetField::FlashSize) targetFlashSize_ = info;
        if (info->field == TargetField::EepromSize) targetEepromSize_ = info;
        return;
    }
    switch (static_cast<TargetCommand>(byte)) {
        case TargetCommand::FlashSelect:
            state_.MemorySelect = MemoryFlash;
            break;
        case TargetCommand::EepromSelect:
            state_.MemorySelect = MemoryEeprom;
            break;
        case TargetCommand::ProgrammingRequest:
            programmingRequest();
            break;
        case TargetCommand::Acknowledge:
        case TargetCommand::Repeat:
        case TargetCommand::RepeatAlternate: {
            const TransferStep step =
                byte == toByte(TargetCommand::Acknowledge) ? TransferStep::Advance : TransferStep::Repeat;
            if (state_.FlashActive)
                SendFlashPage(step);
            else if (state_.EepromActive)
                SendEepromByte(step);
            break;
        }
        case TargetCommand::LockBitsRequest:
            lockBitsRequest();
            break;
        case TargetCommand::Query:
            SendBytes({&QueryReply, 1});
            break;
        case TargetCommand::ApplicationRunning:
            display_->SetGaugeShowText(false);
            display_->SetGaugeProgress(0);
            ClearTransferFlags();
            display_->AddMessage("Application Code Runing!!!");
            tell({.step = ConversationStep::ApplicationRunning});
            break;
        default:
            // The auto-baud ping and every byte without an action of its own.
            if (byte == toByte(TargetCommand::AutoBaudPing) && pingMayBeStale()) break;
            echo(byte);
            break;
    }
}

bool Programmer::pingMayBeStale() {
    if (!resetSentAt_) return false;
    // Unsigned: right across the tick count's wrap.
    if (clock_->GetTickCount() - *resetSentAt_ < StalePingMs) return true;
    resetSentAt_.reset();
    return false;
}

void Programmer::echo(std::uint8_t byte) {
    SendBytes({&byte, 1});
    if (byte == toByte(TargetCommand::AutoBaudPing)) {
        display_->AddMessage("Auto BaudRate PING!!!");
        // The echo opens a conversation, perhaps with another part: it tells its own sizes.
        targetFlashSize_ = nullptr;
        targetEepromSize_ = nullptr;
        notProgrammedStatus_.clear();
    }
}

std::string Programmer::flashImageBeyondTarget() const {
    if (targetFlashSize_ == nullptr) return {};
    std::uint32_t top = 0;
    for (std::uint32_t slot = 0; slot < state_.FlashPageCount; ++slot) {
        const FlashSlot& page = flashImage_->slots[slot];
        top = std::max<std::uint32_t>(top, page[0] << 8 | page[1]);
    }
    if (state_.FlashPageCount == 0 || (top + 1) * FlashPageSize <= TargetInfoAmount(*targetFlashSize_)) return {};
    return "the image has page " + std::to_string(top) + " (from " + hexText(top * FlashPageSize, 5) +
           "), beyond the target's " + targetFlashSize_->text + " of Flash";
}

std::string Programmer::eepromRecordsBeyondTarget() const {
    if (targetEepromSize_ == nullptr) return {};
    const std::uint32_t size = TargetInfoAmount(*targetEepromSize_);
    for (std::uint32_t i = 0; i < state_.EepromRecordCount; ++i) {
        const EepromRecord& record = eepromRecords_->records[i];
        const std::uint32_t address = record[0] << 8 | record[1];
        if (address < size) continue;
        return "the file has a byte at " + hexText(address, 4) + ", beyond the target's " + targetEepromSize_->text +
               " of EEPROM";
    }
    return {};
}

void Programmer::refuseTransfer(ConversationMemory memory, const std::string& status, const std::string& reason) {
    // The target is let go at once, and the operator is not told of a success.
    SendBytes(EndMarker);
    notProgrammedStatus_ = status + reason;
    showStatus(notProgrammedStatus_, StatusColor::Error);
    tell({.step = ConversationStep::NotProgrammed, .memory = memory, .reason = reason});
}

void Programmer::programmingRequest() {
    if (state_.FlashEnabled && state_.MemorySelect == MemoryFlash) {
        state_.EepromActive = false;
        state_.FlashActive = false;
        if (!flashImageMissing_.empty()) {
            refuseTransfer(ConversationMemory::Flash, "Flash not programmed, no image: ", flashImageMissing_);
        } else {
            takeLoadedFlashImage();
            // The part would take what it has room for and drop the rest unwritten.
            if (const std::string beyond = flashImageBeyondTarget(); !beyond.empty()) {
                refuseTransfer(ConversationMemory::Flash, "Flash not programmed: ", beyond);
            } else {
                state_.FlashActive = true;
                SendFlashPage(TransferStep::Start);
            }
        }
    } else if (state_.EepromEnabled && state_.MemorySelect == MemoryEeprom) {
        state_.FlashActive = false;
        state_.EepromActive = false;
        // The EEPROM file is read afresh for every transfer, and sent only when it was read
        // whole: a partly written EEPROM is worse than none.
        std::string failure;
        if (readEepromFile(false, failure)) failure = eepromRecordsBeyondTarget();
        if (failure.empty()) {
            state_.EepromActive = true;
            SendEepromByte(TransferStep::Start);
        } else {
            refuseTransfer(ConversationMemory::Eeprom, "EEPROM not programmed: ", failure);
        }
    } else {
        SendBytes(Refusal);
        const ConversationMemory asked = state_.MemorySelect == MemoryFlash    ? ConversationMemory::Flash
                                         : state_.MemorySelect == MemoryEeprom ? ConversationMemory::Eeprom
                                                                               : ConversationMemory::None;
        tell({.step = ConversationStep::MemoryRefused, .memory = asked});
    }
    state_.MemorySelect = MemoryNone;
}

void Programmer::lockBitsRequest() {
    state_.LockBitsPair = {0xFF, 0xFF};
    if (state_.LockBitsEnabled) {
        state_.LockBitsPair = ComputeLockBits(lockBits_->ApplicationItem(), lockBits_->BootLoaderItem());
        SendBytes(state_.LockBitsPair);
        display_->AddMessage("Sending LockBits......" + hexText(state_.LockBitsPair[0], 2));
        tell({.step = ConversationStep::LockBitsSent, .byte = state_.LockBitsPair[0]});
    } else {
        SendBytes(state_.LockBitsPair);
        tell({.step = ConversationStep::LockBitsRefused});
    }
}

}  // namespace corvexia
