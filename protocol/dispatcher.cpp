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

std::string formatLockByte(std::uint8_t lockByte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", lockByte);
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
    if (byte == toByte(TargetCommand::AutoBaudPing)) display_->AddMessage("Auto BaudRate PING!!!");
}

void Programmer::programmingRequest() {
    if (state_.FlashEnabled && state_.MemorySelect == MemoryFlash) {
        state_.EepromActive = false;
        if (flashImageMissing_.empty()) {
            takeLoadedFlashImage();
            state_.FlashActive = true;
            SendFlashPage(TransferStep::Start);
        } else {
            // The target is let go at once, and the operator is not told of a success.
            state_.FlashActive = false;
            SendBytes(EndMarker);
            showStatus("Flash not programmed, no image: " + flashImageMissing_, StatusColor::Error);
            tell({.step = ConversationStep::NotProgrammed, .memory = ConversationMemory::Flash});
        }
    } else if (state_.EepromEnabled && state_.MemorySelect == MemoryEeprom) {
        state_.FlashActive = false;
        state_.EepromActive = false;
        // The EEPROM file is read afresh for every transfer, and sent only when it was read
        // whole: a partly written EEPROM is worse than none.
        std::string failure;
        if (readEepromFile(false, failure)) {
            state_.EepromActive = true;
            SendEepromByte(TransferStep::Start);
        } else {
            SendBytes(EndMarker);
            showStatus("EEPROM not programmed: " + failure, StatusColor::Error);
            tell({.step = ConversationStep::NotProgrammed, .memory = ConversationMemory::Eeprom});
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
        display_->AddMessage("Sending LockBits......" + formatLockByte(state_.LockBitsPair[0]));
        tell({.step = ConversationStep::LockBitsSent, .byte = state_.LockBitsPair[0]});
    } else {
        SendBytes(state_.LockBitsPair);
        tell({.step = ConversationStep::LockBitsRefused});
    }
}

}  // namespace corvexia
