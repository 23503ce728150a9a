// What the protocol core tells its front ends, in its own terms: each step of the
// conversation with the target, and each HEX file it reads. A front end turns these into
// its own texts (the window's message list, status line and gauge; the command line's
// board tracker and JSON events); nothing has to read a colour or a message to learn what
// happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "images/hex_file.h"
#include "protocol/commands.h"

namespace corvexia {

enum class ConversationMemory { None, Flash, Eeprom };

namespace conversation {

// A byte taken from the receive queue, before it is answered. proof: a step of the boot
// loader's verification (its request, an answer to a page's name, a CRC byte), which the
// verification answers: no command, whatever its value.
struct TargetByte {
    std::uint8_t byte = 0;
    bool proof = false;
    bool operator==(const TargetByte&) const = default;
};

// A ping answered with its echo: a conversation begins, perhaps with another part.
struct PingEchoed {
    bool operator==(const PingEchoed&) const = default;
};

// A code of the target information table.
struct TargetInfo {
    const TargetInfoCode* code = nullptr;
    bool operator==(const TargetInfo&) const = default;
};

// An honoured programming request: records is what the transfer will send.
struct TransferStarted {
    ConversationMemory memory = ConversationMemory::None;
    std::uint32_t records = 0;
    bool operator==(const TransferStarted&) const = default;
};

// A record on the line: index from 0 of records; address is where it goes (the Flash
// byte address its page begins at, or the EEPROM byte's address); repeat when the target
// asked for it again.
struct RecordSent {
    ConversationMemory memory = ConversationMemory::None;
    std::uint32_t index = 0;
    std::uint32_t records = 0;
    std::uint32_t address = 0;
    bool repeat = false;
    bool operator==(const RecordSent&) const = default;
};

// The end marker after the last record. records: the records sent (each counted once);
// bytes: everything the transfer put on the line, repeats and end marker included.
struct TransferEnded {
    ConversationMemory memory = ConversationMemory::None;
    std::uint32_t records = 0;
    std::uint64_t bytes = 0;
    std::uint32_t elapsedMs = 0;
    bool operator==(const TransferEnded&) const = default;
};

// The target asked for a memory that was not selected by its select code, or whose box
// is unticked: refused with FF FF.
struct MemoryRefused {
    ConversationMemory asked = ConversationMemory::None;
    bool operator==(const MemoryRefused&) const = default;
};

// The image reaches past the memory the target reported in this conversation, or into the
// boot section it reported (size is then the boot-size code).
struct BeyondTarget {
    std::uint32_t address = 0;  // the first byte address that does not fit
    const TargetInfoCode* size = nullptr;
    std::uint32_t limit = 0;  // the first address the image may not use: the memory's end, or the boot section's start
    bool operator==(const BeyondTarget&) const = default;
};

// No Flash file has been read since the program started.
struct NoFlashFileRead {
    bool operator==(const NoFlashFileRead&) const = default;
};

// Asked for and ticked, but nothing good to send: only the end marker went out. No Flash
// file was read, or the file did not read (the Flash's last read, or the EEPROM's read at
// this request), or the image does not fit the target.
struct NotProgrammed {
    ConversationMemory memory = ConversationMemory::None;
    std::variant<NoFlashFileRead, HexFileOutcome, BeyondTarget> why;
    bool operator==(const NotProgrammed&) const = default;
};

struct LockBitsSent {
    std::uint8_t lockByte = 0;
    bool operator==(const LockBitsSent&) const = default;
};
struct LockBitsRefused {
    bool operator==(const LockBitsRefused&) const = default;
};
struct QueryAnswered {
    bool operator==(const QueryAnswered&) const = default;
};

// After the end marker of a transfer that sent records, the boot loader may offer to prove
// what the memory holds (0xD6, then 0xC3 as its next byte), by a CRC of what it reads back.

// The offer taken (0x3C sent): for the Flash the host names the pages it sent, pages of
// them; for the EEPROM the CRC comes at once.
struct VerifyAccepted {
    ConversationMemory memory = ConversationMemory::None;
    std::uint32_t pages = 0;
    bool operator==(const VerifyAccepted&) const = default;
};

// The boot loader has read back the page named index (from 0) of pages, and the host has
// named the next one or closed the list.
struct VerifyPageRead {
    std::uint32_t index = 0;
    std::uint32_t pages = 0;
    bool operator==(const VerifyPageRead&) const = default;
};

// The boot loader's CRC is the CRC of what was sent.
struct VerifyPassed {
    ConversationMemory memory = ConversationMemory::None;
    std::uint16_t crc = 0;
    bool operator==(const VerifyPassed&) const = default;
};

// The memory does not hold what was sent: got is the boot loader's CRC.
struct VerifyFailed {
    ConversationMemory memory = ConversationMemory::None;
    std::uint16_t got = 0;
    std::uint16_t expected = 0;
    bool operator==(const VerifyFailed&) const = default;
};

// The transfer ended and the boot loader went on without offering to verify it: a loader
// that cannot.
struct VerifyNotOffered {
    ConversationMemory memory = ConversationMemory::None;
    bool operator==(const VerifyNotOffered&) const = default;
};

// The exchange broke off before the CRC: the target sent byte where the next step of the
// proof belonged (it is then answered as any byte is), or, without one, fell silent for
// Verification::AnswerLimitMs.
struct VerifyAborted {
    ConversationMemory memory = ConversationMemory::None;
    std::optional<std::uint8_t> byte;
    bool operator==(const VerifyAborted&) const = default;
};

// The boot loader has started the application: any transfer under way has ended.
struct ApplicationRunning {
    bool operator==(const ApplicationRunning&) const = default;
};

// The reset text has gone out (textSent: how many of its characters); no transfer is
// under way any more.
struct TargetReset {
    std::uint32_t textSent = 0;
    bool operator==(const TargetReset&) const = default;
};

// A reader's file check: path is what the reader was given, found whether a regular
// file is there, justChosen whether the operator has just picked it. The two boxes'
// states travel along: the operator's line goes by them.
struct HexFileChecked {
    HexFileKind file = HexFileKind::Flash;
    std::string path;
    bool found = false;
    bool justChosen = false;
    bool flashEnabled = false;
    bool eepromEnabled = false;
    bool operator==(const HexFileChecked&) const = default;
};

// A file that was found and read (whole or not). transferActive: a transfer is under
// way, whose gauge the read leaves alone.
struct HexFileRead {
    HexFileOutcome outcome;
    bool transferActive = false;
    bool operator==(const HexFileRead&) const = default;
};

}  // namespace conversation

using ConversationEvent =
    std::variant<conversation::TargetByte, conversation::PingEchoed, conversation::TargetInfo,
                 conversation::TransferStarted, conversation::RecordSent, conversation::TransferEnded,
                 conversation::MemoryRefused, conversation::NotProgrammed, conversation::LockBitsSent,
                 conversation::LockBitsRefused, conversation::QueryAnswered, conversation::ApplicationRunning,
                 conversation::TargetReset, conversation::HexFileChecked, conversation::HexFileRead,
                 conversation::VerifyAccepted, conversation::VerifyPageRead, conversation::VerifyPassed,
                 conversation::VerifyFailed, conversation::VerifyNotOffered, conversation::VerifyAborted>;

// Where the core's events go. Called on the core's thread, in the order things happen,
// after the bytes of the step have gone out.
class ConversationListener {
public:
    virtual ~ConversationListener() = default;
    virtual void Notify(const ConversationEvent& event) = 0;
};

}  // namespace corvexia
