// The bytes of the serial boot-loader conversation and its record sizes.
//
// The target leads: every byte it sends is a one-byte command, and the host answers each
// one on its own. This header is the only thing the simulated target shares with the host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvexia {

// Command bytes sent by the target's boot loader.
enum class TargetCommand : std::uint8_t {
    FlashSelect = 0x28,         // "(": the next programming request is for the Flash
    EepromSelect = 0x29,        // ")": the next programming request is for the EEPROM
    ProgrammingRequest = 0x3F,  // "?"
    Acknowledge = 0x7E,         // "~": the last record was accepted
    Repeat = 0x2D,              // "-": send the last record again
    RepeatAlternate = 0x25,     // "%": as Repeat
    LockBitsRequest = 0x26,     // "&"
    Query = 0x5E,               // "^"
    ApplicationRunning = 0x40,  // "@": the boot loader has started the application
    AutoBaudPing = 0x55,        // "U": echoed by the host
};

constexpr std::uint8_t toByte(TargetCommand command) {
    return static_cast<std::uint8_t>(command);
}

// The host's answer to a query.
constexpr std::uint8_t QueryReply = 0x24;  // "$"

// Closes a Flash or EEPROM transfer; the same two bytes refuse a request.
constexpr std::uint8_t EndMarkerByte = 0xFF;
constexpr std::array<std::uint8_t, 2> EndMarker{EndMarkerByte, EndMarkerByte};
constexpr std::array<std::uint8_t, 2> Refusal{EndMarkerByte, EndMarkerByte};

// The verification after a transfer: right after the end marker of a transfer the host
// ran, the boot loader offers (0xD6) and asks (0xC3) as its next two bytes. A host that does
// not verify echoes both, as it echoes every byte it does not know; one that does echoes the
// offer and accepts (0x3C). Neither byte is in the command or information tables.
constexpr std::uint8_t VerifyOffer = 0xD6;
constexpr std::uint8_t VerifyRequest = 0xC3;
constexpr std::uint8_t VerifyAcceptance = 0x3C;

// MemorySelect values.
constexpr std::uint8_t MemoryNone = 0;
constexpr std::uint8_t MemoryFlash = 1;
constexpr std::uint8_t MemoryEeprom = 11;

// Page record: page number high, page number low, 256 data bytes, checksum of the data.
constexpr std::size_t PageDataSize = 256;
constexpr std::size_t PageRecordSize = 2 + PageDataSize + 1;

// Byte record: address high, address low, data, checksum of the three.
constexpr std::size_t ByteRecordSize = 4;

// Lock-bits answer: the lock byte, then its one's complement.
constexpr std::size_t LockBitsPairSize = 2;

// The Target Information fields and the codes the target reports them with.
enum class TargetField { Device, PageSize, BootSize, FlashSize, EepromSize };

struct TargetInfoCode {
    std::uint8_t code;
    TargetField field;
    const char* text;
};

constexpr std::array<TargetInfoCode, 36> TargetInfoCodes{{
    {0x41, TargetField::Device, "ATmega8"},       {0x42, TargetField::Device, "ATmega16"},
    {0x43, TargetField::Device, "ATmega64"},      {0x44, TargetField::Device, "ATmega128"},
    {0x45, TargetField::Device, "ATmega32"},      {0x46, TargetField::Device, "ATmega162"},
    {0x4C, TargetField::Device, "ATmega48"},      {0x4D, TargetField::Device, "ATmega88"},
    {0x51, TargetField::PageSize, "32 Bytes"},    {0x52, TargetField::PageSize, "64 Bytes"},
    {0x53, TargetField::PageSize, "128 Bytes"},   {0x54, TargetField::PageSize, "256 Bytes"},
    {0x56, TargetField::PageSize, "512 Bytes"},   {0x61, TargetField::BootSize, "128 Words"},
    {0x62, TargetField::BootSize, "256 Words"},   {0x63, TargetField::BootSize, "512 Words"},
    {0x64, TargetField::BootSize, "1k Words"},    {0x65, TargetField::BootSize, "2k Words"},
    {0x66, TargetField::BootSize, "4k Words"},    {0x67, TargetField::FlashSize, "1k Bytes"},
    {0x68, TargetField::FlashSize, "2k Bytes"},   {0x69, TargetField::FlashSize, "4k Bytes"},
    {0x6C, TargetField::FlashSize, "8k Bytes"},   {0x6D, TargetField::FlashSize, "16k Bytes"},
    {0x6E, TargetField::FlashSize, "32k Bytes"},  {0x6F, TargetField::FlashSize, "64k Bytes"},
    {0x70, TargetField::FlashSize, "128k Bytes"}, {0x71, TargetField::FlashSize, "256k Bytes"},
    {0x72, TargetField::FlashSize, "40k Bytes"},  {0x2E, TargetField::EepromSize, "64 Bytes"},
    {0x2F, TargetField::EepromSize, "128 Bytes"}, {0x30, TargetField::EepromSize, "256 Bytes"},
    {0x31, TargetField::EepromSize, "512 Bytes"}, {0x32, TargetField::EepromSize, "1k Bytes"},
    {0x33, TargetField::EepromSize, "2k Bytes"},  {0x34, TargetField::EepromSize, "4k Bytes"},
}};

// The size a Flash, EEPROM or boot size code stands for, read from its text: "8k Bytes"
// is 8192 bytes, "512 Words" 512 words.
constexpr std::uint32_t TargetInfoAmount(const TargetInfoCode& info) {
    std::uint32_t amount = 0;
    const char* text = info.text;
    for (; *text >= '0' && *text <= '9'; ++text) amount = amount * 10 + static_cast<std::uint32_t>(*text - '0');
    return *text == 'k' ? amount * 1024 : amount;
}

// The reset text the Reset button sends unless the settings say otherwise; at most its
// first ResetTextLimit characters go out.
constexpr const char* DefaultResetString = "RESET";
constexpr std::size_t ResetTextLimit = 5;

}  // namespace corvexia
