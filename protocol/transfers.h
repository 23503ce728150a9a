// The Flash and EEPROM transfers: one record a step, the target pacing them. Each
// acknowledgement releases exactly one record, each repeat code the same one again, and
// after the last record the end marker closes the transfer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/conversation_events.h"
#include "protocol/image_patch.h"
#include "protocol/image_slots.h"
#include "protocol/tick_clock.h"
#include "protocol/transmitter.h"

namespace corvexia {

enum class TransferStep { Start = 0, Advance = 1, Repeat = 2 };

// What a transfer has put on the line, each record once however often it went out again:
// what the boot loader's verification must find.
struct SentRecords {
    std::uint32_t records = 0;
    // The CRC (protocol/crc.h) of each record without its checksum, in the order sent.
    std::uint16_t crc = 0;
    // The Flash: each page's number, in the order sent.
    std::vector<std::uint16_t> pages;
};

class Transfers {
public:
    Transfers(Transmitter& transmitter, TickClock& clock, ConversationListener& listener, const FlashImageSlots& flash,
              const EepromRecordSlots& eeprom)
        : transmitter_(transmitter), clock_(clock), listener_(listener), flash_(flash), eeprom_(eeprom) {}

    // Start makes the memory's transfer the one under way and sends its first record (or
    // only the end marker when there is none); Advance and Repeat step the transfer under
    // way. True when the step sent the end marker.
    bool SendFlashPage(TransferStep step);
    bool SendEepromByte(TransferStep step);

    // Ends whatever transfer is under way without an end marker: the target has started
    // its application, has been reset, or asks for the other memory.
    void EndTransfers() {
        FlashActive_ = false;
        EepromActive_ = false;
    }

    // The bytes this board gets in place of the image's own (its serial number), from the
    // next transfer of their memory on; the one under way keeps what it began with.
    void SetBoardPatch(std::optional<ImagePatch> patch) { pendingPatch_ = std::move(patch); }

    bool FlashActive() const { return FlashActive_; }
    bool EepromActive() const { return EepromActive_; }
    bool Active() const { return FlashActive_ || EepromActive_; }
    std::uint32_t FlashPageIndex() const { return FlashPageIndex_; }
    std::uint32_t EepromRecordIndex() const { return EepromRecordIndex_; }
    // The tick count at the start of the transfer under way; once it has ended, its
    // elapsed milliseconds.
    std::uint32_t TransferStartTick() const { return TransferStartTick_; }
    // The records of the transfer under way, or of the last one.
    const SentRecords& Sent() const { return sent_; }

private:
    // Start: index 0 and the start tick; Advance: the next record; Repeat: the same one.
    void step(TransferStep step, std::uint32_t& index);
    // The records and the end marker go out before the operator is told of them.
    void end(bool& activeFlag, ConversationMemory memory, std::uint32_t records, TransferStep step);
    void sendRecord(std::span<const std::uint8_t> record, ConversationMemory memory, std::uint32_t index,
                    std::uint32_t count, std::uint32_t address, TransferStep step);

    Transmitter& transmitter_;
    TickClock& clock_;
    ConversationListener& listener_;
    const FlashImageSlots& flash_;
    const EepromRecordSlots& eeprom_;

    bool FlashActive_ = false;
    bool EepromActive_ = false;
    std::uint32_t FlashPageIndex_ = 0;
    std::uint32_t EepromRecordIndex_ = 0;
    std::uint32_t TransferStartTick_ = 0;
    // What the transfer under way has put on the line, repeats included.
    std::uint64_t bytesSent_ = 0;
    std::optional<ImagePatch> pendingPatch_;
    // The patch of the transfer under way, when it is for its memory.
    std::optional<ImagePatch> patch_;
    SentRecords sent_;
};

}  // namespace corvexia
