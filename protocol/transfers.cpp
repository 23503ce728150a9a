#include "protocol/transfers.h"

#include <algorithm>
#include <array>

#include "protocol/crc.h"

namespace corvexia {

// The page record is the image's slot with its checksum; the byte record is the list's
// record as it stands.
static_assert(PageRecordSize == FlashSlotSize + 1);
static_assert(PageDataSize == FlashPageSize);
static_assert(ByteRecordSize == EepromRecordSize);

void Transfers::step(TransferStep step, std::uint32_t& index) {
    switch (step) {
        case TransferStep::Start:
            index = 0;
            patch_ = pendingPatch_;
            bytesSent_ = 0;
            sent_ = SentRecords{0, VerifyCrcInitial, {}};
            TransferStartTick_ = clock_.GetTickCount();
            break;
        case TransferStep::Advance:
            ++index;
            break;
        case TransferStep::Repeat:
            break;
    }
}

void Transfers::end(bool& activeFlag, ConversationMemory memory, std::uint32_t records, TransferStep step) {
    transmitter_.SendBytes(EndMarker);
    bytesSent_ += EndMarker.size();
    activeFlag = false;
    if (step == TransferStep::Start) listener_.Notify(conversation::TransferStarted{memory, records});
    // Unsigned: right across the tick count's wrap.
    TransferStartTick_ = clock_.GetTickCount() - TransferStartTick_;
    listener_.Notify(conversation::TransferEnded{memory, records, bytesSent_, TransferStartTick_});
}

void Transfers::sendRecord(std::span<const std::uint8_t> record, ConversationMemory memory, std::uint32_t index,
                           std::uint32_t count, std::uint32_t address, TransferStep step) {
    transmitter_.SendBytes(record);
    bytesSent_ += record.size();
    if (step != TransferStep::Repeat) {
        // The boot loader proves the record's address and data, not its checksum.
        sent_.crc = crc16Ccitt(record.first(record.size() - 1), sent_.crc);
        ++sent_.records;
        if (memory == ConversationMemory::Flash)
            sent_.pages.push_back(static_cast<std::uint16_t>(record[0] << 8 | record[1]));
    }
    if (step == TransferStep::Start) listener_.Notify(conversation::TransferStarted{memory, count});
    listener_.Notify(conversation::RecordSent{memory, index, count, address, step == TransferStep::Repeat});
}

bool Transfers::SendFlashPage(TransferStep step) {
    if (step == TransferStep::Start) {
        EepromActive_ = false;
        FlashActive_ = true;
    }
    const std::uint32_t count = flash_.ActivePageCount();
    this->step(step, FlashPageIndex_);
    if (step == TransferStep::Start && patch_ && patch_->memory != ConversationMemory::Flash) patch_.reset();
    // The count may have fallen below the index: no slot at or beyond it is ever sent.
    if (FlashPageIndex_ >= count) {
        end(FlashActive_, ConversationMemory::Flash, count, step);
        return true;
    }
    // Slot and checksum go out as one run: one page record.
    const FlashSlot& slot = flash_.Slot(FlashPageIndex_);
    std::array<std::uint8_t, PageRecordSize> record;
    std::copy(slot.begin(), slot.end(), record.begin());
    const std::uint32_t page = std::uint32_t{slot[0]} << 8 | slot[1];
    if (patch_) PatchPageData(std::span(record).subspan(2, FlashPageSize), page * FlashPageSize, *patch_);
    std::uint8_t checksum = 0;
    for (std::size_t i = 2; i < FlashSlotSize; ++i) checksum = static_cast<std::uint8_t>(checksum + record[i]);
    record[FlashSlotSize] = checksum;
    sendRecord(record, ConversationMemory::Flash, FlashPageIndex_, count, page * FlashPageSize, step);
    return false;
}

bool Transfers::SendEepromByte(TransferStep step) {
    if (step == TransferStep::Start) {
        FlashActive_ = false;
        EepromActive_ = true;
    }
    const std::uint32_t count = eeprom_.ActiveCount();
    this->step(step, EepromRecordIndex_);
    if (step == TransferStep::Start && patch_ && patch_->memory != ConversationMemory::Eeprom) patch_.reset();
    if (EepromRecordIndex_ >= count) {
        end(EepromActive_, ConversationMemory::Eeprom, count, step);
        return true;
    }
    EepromRecord record = eeprom_.Active().records[EepromRecordIndex_];
    if (patch_) PatchByteRecord(record, *patch_);
    sendRecord(record, ConversationMemory::Eeprom, EepromRecordIndex_, count, 256u * record[0] + record[1], step);
    return false;
}

}  // namespace corvexia
