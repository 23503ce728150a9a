#include "protocol/image_patch.h"

namespace corvexia {

bool FlashImageHolds(std::span<const FlashSlot> slots, std::uint32_t address, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t page = static_cast<std::uint32_t>((address + i) / FlashPageSize);
        bool held = false;
        for (const FlashSlot& slot : slots) held = held || (std::uint32_t{slot[0]} << 8 | slot[1]) == page;
        if (!held) return false;
    }
    return size > 0;
}

bool EepromRecordsHold(const EepromRecords& records, std::uint32_t count, std::uint32_t address, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        bool held = false;
        for (std::uint32_t r = 0; r < count && !held; ++r)
            held = (std::uint32_t{records.records[r][0]} << 8 | records.records[r][1]) == address + i;
        if (!held) return false;
    }
    return size > 0;
}

void PatchPageData(std::span<std::uint8_t> data, std::uint32_t pageAddress, const ImagePatch& patch) {
    for (std::size_t i = 0; i < patch.bytes.size(); ++i) {
        const std::uint64_t at = std::uint64_t{patch.address} + i;
        if (at >= pageAddress && at < pageAddress + data.size()) data[at - pageAddress] = patch.bytes[i];
    }
}

void PatchByteRecord(EepromRecord& record, const ImagePatch& patch) {
    const std::uint32_t address = std::uint32_t{record[0]} << 8 | record[1];
    if (address < patch.address || address - patch.address >= patch.bytes.size()) return;
    record[2] = patch.bytes[address - patch.address];
    record[3] = static_cast<std::uint8_t>(record[0] + record[1] + record[2]);
}

}  // namespace corvexia
