#include "images/flash_image.h"

#include <cstdint>

namespace corvexia {

namespace {
constexpr std::int16_t NoSlot = -1;
constexpr std::uint64_t SegmentScale = 16;
constexpr std::uint64_t LinearScale = 65536;
constexpr std::uint64_t SegmentSpan = 65536;

// The 16-bit value an extended address record carries, or nothing when the record is
// not two bytes long and so names no address we could trust.
std::optional<std::uint64_t> addressRecordValue(std::string_view line, const HexRecordHeader& header) {
    if (header.byteCount != 2) return std::nullopt;
    return 256u * HexRecordDataByte(line, 0) + HexRecordDataByte(line, 1);
}
}  // namespace

FlashReadResult ReadFlashHex(HexLineReader& lines, FlashImage& image) {
    for (auto& slot : image.slots) slot.fill(0xFF);

    // The target erases and rewrites every page it is sent, so each page gets exactly one
    // slot, holding every byte the file gives for it.
    std::array<std::int16_t, FlashPageLimit> slotOfPage;
    slotOfPage.fill(NoSlot);
    std::uint32_t slotsUsed = 0;
    std::uint64_t baseAddress = 0;
    // Under a segment base a record's offsets wrap within their 64 KB segment; under a
    // linear base they run on.
    bool segmentBase = false;

    auto slotFor = [&](std::uint32_t page) -> FlashSlot& {
        if (slotOfPage[page] == NoSlot) {
            slotOfPage[page] = static_cast<std::int16_t>(slotsUsed);
            FlashSlot& slot = image.slots[slotsUsed++];
            slot[0] = static_cast<std::uint8_t>(page >> 8);
            slot[1] = static_cast<std::uint8_t>(page & 0xFF);
        }
        return image.slots[static_cast<std::size_t>(slotOfPage[page])];
    };

    FlashReadResult result;
    std::size_t lineNumber = 0;
    while (const auto next = lines.Next()) {
        ++lineNumber;
        const std::string_view line = next->text;
        const auto header = next->refused ? std::nullopt : ParseHexRecordHeader(line);
        if (!header) {
            result.failedLine = lineNumber;
            return result;
        }
        switch (static_cast<HexRecordType>(header->type)) {
            case HexRecordType::Data: {
                // Checked whole before a byte is placed, so a refused record leaves no trace.
                auto addressOf = [&](std::size_t k) {
                    const std::uint64_t offset = header->address + k;
                    return baseAddress + (segmentBase ? offset % SegmentSpan : offset);
                };
                for (std::size_t k = 0; k < header->byteCount; ++k) {
                    if (addressOf(k) / FlashPageSize >= FlashPageLimit) {
                        result.failedLine = lineNumber;
                        result.pastPageLimit = true;
                        result.pastLimitAddress = addressOf(k);
                        return result;
                    }
                }
                for (std::size_t k = 0; k < header->byteCount; ++k) {
                    const std::uint64_t address = addressOf(k);
                    FlashSlot& slot = slotFor(static_cast<std::uint32_t>(address / FlashPageSize));
                    slot[2 + address % FlashPageSize] = HexRecordDataByte(line, k);
                }
                break;
            }
            case HexRecordType::ExtendedSegmentAddress:
            case HexRecordType::ExtendedLinearAddress: {
                const auto value = addressRecordValue(line, *header);
                if (!value) {
                    result.failedLine = lineNumber;
                    return result;
                }
                segmentBase = header->type == static_cast<std::uint8_t>(HexRecordType::ExtendedSegmentAddress);
                baseAddress = *value * (segmentBase ? SegmentScale : LinearScale);
                break;
            }
            case HexRecordType::EndOfFile:
                result.ok = true;
                result.pageCount = slotsUsed;
                return result;
            default:
                // Start addresses and unknown types place no data.
                break;
        }
    }
    // Every file avr-objcopy or srec_cat writes ends with the end-of-file record: without
    // it the file was cut short.
    result.failedLine = lineNumber + 1;
    return result;
}

}  // namespace corvexia
