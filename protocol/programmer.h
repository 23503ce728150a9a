// The protocol core: the host's side of the conversation with the target's boot loader.
// It answers each byte the target sends (the dispatcher below), runs the transfers, reads
// the HEX files it is given and tells its listener what happened, in its own terms.
//
// Threads: one thread at a time uses it, the core's owner: the window's main thread
// (which the receive thread reaches through blocking calls), or a front end's receive
// thread itself. ReadEnabled is the one field another thread reads, and it is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "protocol/byte_link.h"
#include "protocol/conversation_events.h"
#include "protocol/image_slots.h"
#include "protocol/lock_bits.h"
#include "protocol/receive_queue.h"
#include "protocol/tick_clock.h"
#include "protocol/transfers.h"
#include "protocol/transmitter.h"
#include "protocol/verification.h"

namespace corvexia {

class Programmer {
public:
    Programmer(ConversationListener& listener, ByteLink& link, TickClock& clock, LockBitsSelection& lockBits);
    Programmer(const Programmer&) = delete;
    Programmer& operator=(const Programmer&) = delete;

    void SetLink(ByteLink& link) { transmitter_.SetLink(link); }
    void SetLockBitsSelection(LockBitsSelection& lockBits) { lockBits_ = &lockBits; }
    // Switches listener, link and lock-bits selection to silent stand-ins owned by the
    // core: its front end is going away, and a receive thread may still hold the core.
    void Detach();

    // The operator's choices: the three check boxes and the reset text.
    void SetFlashEnabled(bool enabled) { FlashEnabled_ = enabled; }
    void SetEepromEnabled(bool enabled) { EepromEnabled_ = enabled; }
    void SetLockBitsEnabled(bool enabled) { LockBitsEnabled_ = enabled; }
    bool FlashEnabled() const { return FlashEnabled_; }
    bool EepromEnabled() const { return EepromEnabled_; }
    bool LockBitsEnabled() const { return LockBitsEnabled_; }
    void SetResetString(std::string text) { ResetString_ = std::move(text); }
    const std::string& ResetString() const { return ResetString_; }
    // The bytes the board under way gets in place of the image's own (its serial number),
    // from its next transfer of that memory on; the loaded image is left as it is.
    void SetBoardPatch(std::optional<ImagePatch> patch) { transfers_.SetBoardPatch(std::move(patch)); }
    // The EEPROM file the target's next EEPROM request reads afresh.
    void SetEepromFilePath(std::string path) { eepromFilePath_ = std::move(path); }

    // The read gate: the receive thread reads the port only while it is open. The
    // dispatcher opens it when it finds the queue empty and shuts it when it takes a byte;
    // the port connection opens it with the port and shuts it with the port.
    bool ReadEnabled() const { return ReadEnabled_.load(); }
    void SetReadEnabled(bool enabled) { ReadEnabled_ = enabled; }

    // The transmitter: writes the run to the line in order; returns its length whatever
    // happened on the line.
    std::uint32_t SendBytes(std::span<const std::uint8_t> bytes) { return transmitter_.SendBytes(bytes); }

    // A burst from the receive thread into the receive queue.
    void StoreReceivedBytes(StagingArea& staging) { queue_.StoreReceivedBytes(staging); }
    // Takes at most one byte from the receive queue and answers it.
    void ProcessTargetByte();

    // Reads a HEX file the operator has named: checked, read, and, read whole, taken as
    // the image the next Flash transfer sends (the one under way keeps its own).
    // justChosen: the operator has just picked the file, rather than its being read at
    // start-up or again after a rebuild. Nothing when the memory's box is unticked: then
    // nothing is read or told.
    std::optional<HexFileOutcome> LoadFlashHex(const std::string& path, bool justChosen);
    std::optional<HexFileOutcome> LoadEepromHex(const std::string& path, bool justChosen);

    // The reset text (at most its first ResetTextLimit characters) on the line; no
    // transfer is under way any more. For a short while after a reset text, pings get no
    // echo (see StalePingMs).
    void ResetTarget();
    // No transfer under way, and none ended by an end marker either.
    void ClearTransferFlags() {
        transfers_.EndTransfers();
        verification_.Cancel();
    }

    const Transfers& Transfer() const { return transfers_; }
    const FlashImageSlots& Flash() const { return flash_; }
    const EepromRecordSlots& Eeprom() const { return eeprom_; }
    std::uint8_t MemorySelect() const { return MemorySelect_; }
    const LockBitsPairType& LockBitsPair() const { return LockBitsPair_; }

    // A ping that reaches the host just after its reset text may have left the target
    // before the reset took effect. Echoed, it would open the conversation, and the echo of
    // the target's fresh ping would then land inside the first record: the whole transfer
    // one byte out of step. So pings that arrive within this time of a reset text (its
    // time on the line at the slowest speed, and an adapter's latency) get no echo; the
    // target pings again.
    static constexpr std::uint32_t StalePingMs = 25;

private:
    // The listener through which every unit tells its steps; Detach swaps what is behind.
    class Relay final : public ConversationListener {
    public:
        explicit Relay(ConversationListener& listener) : listener_(&listener) {}
        void Notify(const ConversationEvent& event) override { listener_->Notify(event); }
        ConversationListener* listener_;
    };

    void tell(const ConversationEvent& event) { relay_.Notify(event); }
    // A step of the memory's transfer; after its end marker the loader may offer to verify.
    void stepTransfer(ConversationMemory memory, TransferStep step);
    void programmingRequest();
    void flashRequest();
    void eepromRequest();
    void lockBitsRequest();
    void echo(std::uint8_t byte);
    // True for a ping that may have been sent before the last reset text took effect.
    bool pingMayBeStale();
    // The file check: tells whether a regular file is at path, with the operator's line.
    bool checkHexFile(HexFileKind kind, const std::string& path, bool justChosen);
    // Data beyond the memory the target has reported in this conversation, or in the boot
    // section it reported; nothing when it fits, or when no size came.
    std::optional<conversation::BeyondTarget> flashImageBeyondTarget() const;
    std::optional<conversation::BeyondTarget> eepromRecordsBeyondTarget() const;
    // The end marker for a memory that is asked for and ticked but has nothing to send.
    void refuseTransfer(conversation::NotProgrammed notProgrammed);

    Relay relay_;
    Transmitter transmitter_;
    TickClock* clock_;
    LockBitsSelection* lockBits_;
    ReceiveQueue queue_;
    FlashImageSlots flash_;
    EepromRecordSlots eeprom_;
    Transfers transfers_;
    Verification verification_;

    std::atomic<bool> ReadEnabled_{false};
    bool FlashEnabled_ = false;
    bool EepromEnabled_ = false;
    bool LockBitsEnabled_ = false;
    std::uint8_t MemorySelect_ = MemoryNone;  // MemoryNone, MemoryFlash or MemoryEeprom
    LockBitsPairType LockBitsPair_{0, 0};
    std::string ResetString_;
    std::string eepromFilePath_;
    // When the last reset text went out (tick count), until its pings can be trusted again.
    std::optional<std::uint32_t> resetSentAt_;
    // The Flash, boot section and EEPROM sizes the target has reported since its
    // conversation began.
    const TargetInfoCode* targetFlashSize_ = nullptr;
    const TargetInfoCode* targetBootSize_ = nullptr;
    const TargetInfoCode* targetEepromSize_ = nullptr;
};

}  // namespace corvexia
