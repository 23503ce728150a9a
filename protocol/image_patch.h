// Bytes that stand in for the image's own in one board's transfer, such as that board's
// serial number: laid over each record as it goes out, so the loaded image stays as it is
// for the next board.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "images/eeprom_records.h"
#include "images/flash_image.h"
#include "protocol/conversation_events.h"

namespace corvexia {

struct ImagePatch {
    ConversationMemory memory = ConversationMemory::None;
    std::uint32_t address = 0;  // Flash or EEPROM byte address of the first byte
    std::vector<std::uint8_t> bytes;
    bool operator==(const ImagePatch&) const = default;
};

// Whether every byte of the patch lands on a byte the image sends: inside a page the Flash
// image has, or on an EEPROM byte the file gives. Elsewhere nothing would carry it.
// slots: the image's filled slots.
bool FlashImageHolds(std::span<const FlashSlot> slots, std::uint32_t address, std::size_t size);
bool EepromRecordsHold(const EepromRecords& records, std::uint32_t count, std::uint32_t address, std::size_t size);

// Lays the patch over a page record's data (the record of the page at pageAddress), or
// over a byte record, whose checksum follows.
void PatchPageData(std::span<std::uint8_t> data, std::uint32_t pageAddress, const ImagePatch& patch);
void PatchByteRecord(EepromRecord& record, const ImagePatch& patch);

}  // namespace corvexia
