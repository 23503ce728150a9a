#include "protocol/programmer.h"

#include <algorithm>

#include "images/regular_file.h"
#include "protocol/stand_ins.h"

namespace corvexia {

namespace {

SilentListener silentListener;
SilentLink silentLink;
DefaultLockBits defaultLockBits;

const TargetInfoCode* findTargetInfo(std::uint8_t byte) {
    const auto it = std::find_if(TargetInfoCodes.begin(), TargetInfoCodes.end(),
                                 [byte](const TargetInfoCode& info) { return info.code == byte; });
    return it == TargetInfoCodes.end() ? nullptr : &*it;
}

}  // namespace

Programmer::Programmer(ConversationListener& listener, ByteLink& link, TickClock& clock, LockBitsSelection& lockBits)
    : relay_(listener),
      transmitter_(link),
      clock_(&clock),
      lockBits_(&lockBits),
      transfers_(transmitter_, clock, relay_, flash_, eeprom_),
      verification_(transmitter_, relay_) {}

void Programmer::Detach() {
    relay_.listener_ = &silentListener;
    transmitter_.SetLink(silentLink);
    lockBits_ = &defaultLockBits;
}

void Programmer::ProcessTargetByte() {
    if (queue_.Empty()) {
        ReadEnabled_ = true;
        verification_.CheckSilence(clock_->GetTickCount());
        return;
    }
    ReadEnabled_ = false;
    const std::uint8_t byte = queue_.NextReceivedByte();
    tell(conversation::TargetByte{byte, verification_.Takes(byte)});
    if (verification_.TakeByte(byte, clock_->GetTickCount())) return;

    if (const TargetInfoCode* info = findTargetInfo(byte)) {
        if (info->field == TargetField::FlashSize) targetFlashSize_ = info;
        if (info->field == TargetField::BootSize) targetBootSize_ = info;
        if (info->field == TargetField::EepromSize) targetEepromSize_ = info;
        tell(conversation::TargetInfo{info});
        return;
    }
    switch (static_cast<TargetCommand>(byte)) {
        case TargetCommand::FlashSelect:
            MemorySelect_ = MemoryFlash;
            break;
        case TargetCommand::EepromSelect:
            MemorySelect_ = MemoryEeprom;
            break;
        case TargetCommand::ProgrammingRequest:
            programmingRequest();
            break;
        case TargetCommand::Acknowledge:
        case TargetCommand::Repeat:
        case TargetCommand::RepeatAlternate: {
            const TransferStep step =
                byte == toByte(TargetCommand::Acknowledge) ? TransferStep::Advance : TransferStep::Repeat;
            if (transfers_.FlashActive())
                stepTransfer(ConversationMemory::Flash, step);
            else if (transfers_.EepromActive())
                stepTransfer(ConversationMemory::Eeprom, step);
            break;
        }
        case TargetCommand::LockBitsRequest:
            lockBitsRequest();
            break;
        case TargetCommand::Query:
            transmitter_.SendBytes({&QueryReply, 1});
            tell(conversation::QueryAnswered{});
            break;
        case TargetCommand::ApplicationRunning:
            transfers_.EndTransfers();
            tell(conversation::ApplicationRunning{});
            break;
        default:
            // The auto-baud ping and every byte without an action of its own.
            if (byte == toByte(TargetCommand::AutoBaudPing) && pingMayBeStale()) break;
            echo(byte);
            break;
    }
}

void Programmer::stepTransfer(ConversationMemory memory, TransferStep step) {
    const bool ended =
        memory == ConversationMemory::Flash ? transfers_.SendFlashPage(step) : transfers_.SendEepromByte(step);
    if (ended) verification_.TransferEnded(memory, transfers_.Sent(), clock_->GetTickCount());
}

bool Programmer::pingMayBeStale() {
    if (!resetSentAt_) return false;
    // Unsigned: right across the tick count's wrap.
    if (clock_->GetTickCount() - *resetSentAt_ < StalePingMs) return true;
    resetSentAt_.reset();
    return false;
}

void Programmer::echo(std::uint8_t byte) {
    transmitter_.SendBytes({&byte, 1});
    if (byte != toByte(TargetCommand::AutoBaudPing)) return;
    // The echo opens a conversation, perhaps with another part: it tells its own sizes.
    targetFlashSize_ = nullptr;
    targetBootSize_ = nullptr;
    targetEepromSize_ = nullptr;
    tell(conversation::PingEchoed{});
}

std::optional<conversation::BeyondTarget> Programmer::flashImageBeyondTarget() const {
    const std::uint32_t pages = flash_.ActivePageCount();
    if (targetFlashSize_ == nullptr || pages == 0) return std::nullopt;
    const std::uint32_t flashSize = TargetInfoAmount(*targetFlashSize_);
    // The loader takes a page for its own section and leaves it as it is: the part would
    // hold something else than the image there.
    const std::uint32_t bootBytes = targetBootSize_ ? 2 * TargetInfoAmount(*targetBootSize_) : 0;
    const std::uint32_t bootStart = bootBytes < flashSize ? flashSize - bootBytes : flashSize;
    std::uint32_t top = 0;
    std::optional<std::uint32_t> firstInBoot;
    for (std::uint32_t slot = 0; slot < pages; ++slot) {
        const FlashSlot& page = flash_.Slot(slot);
        const std::uint32_t start = static_cast<std::uint32_t>(page[0] << 8 | page[1]) * FlashPageSize;
        top = std::max(top, start);
        if (start + FlashPageSize > bootStart && (!firstInBoot || start < *firstInBoot)) firstInBoot = start;
    }
    if (top + FlashPageSize > flashSize) return conversation::BeyondTarget{top, targetFlashSize_, flashSize};
    if (firstInBoot) return conversation::BeyondTarget{*firstInBoot, targetBootSize_, bootStart};
    return std::nullopt;
}

std::optional<conversation::BeyondTarget> Programmer::eepromRecordsBeyondTarget() const {
    if (targetEepromSize_ == nullptr) return std::nullopt;
    const std::uint32_t size = TargetInfoAmount(*targetEepromSize_);
    for (std::uint32_t i = 0; i < eeprom_.ActiveCount(); ++i) {
        const EepromRecord& record = eeprom_.Active().records[i];
        const std::uint32_t address = record[0] << 8 | record[1];
        if (address >= size) return conversation::BeyondTarget{address, targetEepromSize_, size};
    }
    return std::nullopt;
}

void Programmer::refuseTransfer(conversation::NotProgrammed notProgrammed) {
    // The target is let go at once, and the operator is not told of a success.
    transmitter_.SendBytes(EndMarker);
    tell(notProgrammed);
}

void Programmer::programmingRequest() {
    if (FlashEnabled_ && MemorySelect_ == MemoryFlash) {
        flashRequest();
    } else if (EepromEnabled_ && MemorySelect_ == MemoryEeprom) {
        eepromRequest();
    } else {
        transmitter_.SendBytes(Refusal);
        const ConversationMemory asked = MemorySelect_ == MemoryFlash    ? ConversationMemory::Flash
                                         : MemorySelect_ == MemoryEeprom ? ConversationMemory::Eeprom
                                                                         : ConversationMemory::None;
        tell(conversation::MemoryRefused{asked});
    }
    MemorySelect_ = MemoryNone;
}

void Programmer::flashRequest() {
    transfers_.EndTransfers();
    if (const auto& missing = flash_.Missing()) {
        std::visit([this](const auto& why) { refuseTransfer({ConversationMemory::Flash, why}); }, *missing);
        return;
    }
    flash_.TakeLoaded();
    // The part would take what it has room for and drop the rest unwritten.
    if (const auto beyond = flashImageBeyondTarget()) {
        refuseTransfer({ConversationMemory::Flash, *beyond});
        return;
    }
    stepTransfer(ConversationMemory::Flash, TransferStep::Start);
}

void Programmer::eepromRequest() {
    transfers_.EndTransfers();
    // The EEPROM file is read afresh for every transfer, and sent only when it was read
    // whole: a partly written EEPROM is worse than none.
    checkHexFile(HexFileKind::Eeprom, eepromFilePath_, false);
    const HexFileOutcome outcome = eeprom_.Read(eepromFilePath_, false);
    if (outcome.status != HexFileStatus::NoFile) tell(conversation::HexFileRead{outcome, false});
    if (!outcome.ok()) {
        refuseTransfer({ConversationMemory::Eeprom, outcome});
    } else if (const auto beyond = eepromRecordsBeyondTarget()) {
        refuseTransfer({ConversationMemory::Eeprom, *beyond});
    } else {
        stepTransfer(ConversationMemory::Eeprom, TransferStep::Start);
    }
}

void Programmer::lockBitsRequest() {
    LockBitsPair_ = {0xFF, 0xFF};
    if (LockBitsEnabled_) {
        LockBitsPair_ = ComputeLockBits(lockBits_->ApplicationItem(), lockBits_->BootLoaderItem());
        transmitter_.SendBytes(LockBitsPair_);
        tell(conversation::LockBitsSent{LockBitsPair_[0]});
    } else {
        transmitter_.SendBytes(LockBitsPair_);
        tell(conversation::LockBitsRefused{});
    }
}

bool Programmer::checkHexFile(HexFileKind kind, const std::string& path, bool justChosen) {
    const bool found = RegularFileExists(path);
    tell(conversation::HexFileChecked{kind, path, found, justChosen, FlashEnabled_, EepromEnabled_});
    return found;
}

std::optional<HexFileOutcome> Programmer::LoadFlashHex(const std::string& path, bool justChosen) {
    if (!FlashEnabled_) return std::nullopt;
    checkHexFile(HexFileKind::Flash, path, justChosen);
    const HexFileOutcome outcome = flash_.Read(path);
    if (outcome.ok() && !transfers_.FlashActive()) flash_.TakeLoaded();
    if (outcome.status != HexFileStatus::NoFile) tell(conversation::HexFileRead{outcome, transfers_.Active()});
    return outcome;
}

std::optional<HexFileOutcome> Programmer::LoadEepromHex(const std::string& path, bool justChosen) {
    if (!EepromEnabled_) return std::nullopt;
    checkHexFile(HexFileKind::Eeprom, path, justChosen);
    const HexFileOutcome outcome = eeprom_.Read(path, transfers_.EepromActive());
    if (outcome.status != HexFileStatus::NoFile) tell(conversation::HexFileRead{outcome, transfers_.Active()});
    return outcome;
}

void Programmer::ResetTarget() {
    const std::size_t length = std::min(ResetString_.size(), ResetTextLimit);
    transmitter_.SendBytes({reinterpret_cast<const std::uint8_t*>(ResetString_.data()), length});
    if (length > 0) resetSentAt_ = clock_->GetTickCount();
    transfers_.EndTransfers();
    verification_.Cancel();
    tell(conversation::TargetReset{static_cast<std::uint32_t>(length)});
}

}  // namespace corvexia
