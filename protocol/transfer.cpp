#include <algorithm>

#include "protocol/operator_texts.h"
#include "protocol/programmer.h"

namespace corvexia {

void Programmer::endTransfer(bool& activeFlag, const char* doneText, ConversationMemory memory, std::uint32_t sent) {
    SendBytes(EndMarker);
    activeFlag = false;
    if (notProgrammedStatus_.empty())
        showStatus(FinishedText);
    else
        showStatus(notProgrammedStatus_, StatusColor::Error);
    state_.TransferStartTick = clock_->GetTickCount() - state_.TransferStartTick;
    display_->AddMessage(doneText + std::to_string(state_.TransferStartTick) + "ms");
    tell({.step = ConversationStep::TransferEnded,
          .memory = memory,
          .count = sent,
          .elapsed = state_.TransferStartTick});
}

void Programmer::tellRecordStep(TransferStep step, ConversationMemory memory, std::uint32_t index,
                                std::uint32_t count) {
    if (step == TransferStep::Start)
        tell({.step = ConversationStep::TransferStarted, .memory = memory, .count = count});
    if (index < count)
        tell({.step = ConversationStep::RecordSent,
              .memory = memory,
              .index = index,
              .count = count,
              .repeat = step == TransferStep::Repeat});
}

void Programmer::stepTransfer(TransferStep step, std::uint32_t& index, std::uint32_t count) {
    switch (step) {
        case TransferStep::Start:
            index = 0;
            // The gauge's maximum is the last file read's, and that may be the other
            // memory's: the EEPROM file is read afresh for every EEPROM transfer.
            display_->SetGaugeMaxValue(static_cast<int>(count));
            display_->SetGaugeShowText(true);
            showStatus(ProgrammingText);
            state_.TransferStartTick = clock_->GetTickCount();
            break;
        case TransferStep::Advance:
            ++index;
            break;
        case TransferStep::Repeat:
            break;
    }
}

void Programmer::SendFlashPage(TransferStep step) {
    stepTransfer(step, state_.FlashPageIndex, state_.FlashPageCount);
    if (state_.FlashPageIndex >= state_.FlashPageCount) {
        if (step == TransferStep::Start) tellRecordStep(step, ConversationMemory::Flash, 0, 0);
        endTransfer(state_.FlashActive, "All Done in : ", ConversationMemory::Flash, state_.FlashPageCount);
        return;
    }
    // Slot and checksum go out as one run: one page record of 259 bytes.
    const FlashSlot& slot = flashImage_->slots[state_.FlashPageIndex];
    std::array<std::uint8_t, PageRecordSize> record;
    std::copy(slot.begin(), slot.end(), record.begin());
    std::uint8_t checksum = 0;
    for (std::size_t i = 2; i < FlashSlotSize; ++i) checksum = static_cast<std::uint8_t>(checksum + slot[i]);
    record[FlashSlotSize] = checksum;
    SendBytes(record);
    display_->AddMessage("Sending Page #" + std::to_string(state_.FlashPageIndex));
    display_->SetGaugeProgress(static_cast<int>(state_.FlashPageIndex + 1));
    tellRecordStep(step, ConversationMemory::Flash, state_.FlashPageIndex, state_.FlashPageCount);
}

void Programmer::SendEepromByte(TransferStep step) {
    stepTransfer(step, state_.EepromRecordIndex, state_.EepromRecordCount);
    if (state_.EepromRecordIndex >= state_.EepromRecordCount) {
        if (step == TransferStep::Start) tellRecordStep(step, ConversationMemory::Eeprom, 0, 0);
        endTransfer(state_.EepromActive, "EEPROM Program Done in : ", ConversationMemory::Eeprom,
                    state_.EepromRecordCount);
        return;
    }
    const EepromRecord& record = eepromRecords_->records[state_.EepromRecordIndex];
    SendBytes(record);
    display_->AddMessage("Sending Byte #" + std::to_string(256u * record[0] + record[1]));
    display_->SetGaugeProgress(static_cast<int>(state_.EepromRecordIndex + 1));
    tellRecordStep(step, ConversationMemory::Eeprom, state_.EepromRecordIndex, state_.EepromRecordCount);
}

}  // namespace corvexia
