// The protocol core: the receive queue, the transmitter, the dispatcher of the target's
// command bytes, the Flash and EEPROM transfers and the HEX readers' outcomes on screen.
// One thread at a time uses it: the window's main thread, which the receive thread
// reaches through blocking calls, or a front end's receive thread itself.
//
// Its units live in files of their own: receive_queue.cpp, transmitter.cpp,
// dispatcher.cpp, transfer.cpp and, for the readers, images/load_hex.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "images/eeprom_records.h"
#include "images/flash_image.h"
#include "images/regular_file.h"
#include "protocol/byte_link.h"
#include "protocol/lock_bits.h"
#include "protocol/operator_display.h"
#include "protocol/protocol_state.h"
#include "protocol/receive_queue.h"
#include "protocol/tick_clock.h"

namespace corvexia {

enum class TransferStep { Start = 0, Advance = 1, Repeat = 2 };

class Programmer {
public:
    Programmer(OperatorDisplay& display, ByteLink& link, TickClock& clock, LockBitsSelection& lockBits);
    Programmer(const Programmer&) = delete;
    Programmer& operator=(const Programmer&) = delete;

    // The window replaces its display with a silent one before it goes away, so that a
    // blocking call still queued from the receive thread finds nothing destroyed.
    void SetDisplay(OperatorDisplay& display) { display_ = &display; }
    void SetLink(ByteLink& link) { link_ = &link; }
    void SetLockBitsSelection(LockBitsSelection& lockBits) { lockBits_ = &lockBits; }
    // Switches display, link and lock-bits selection to silent stand-ins owned by the core.
    void Detach();

    OperatorDisplay& Display() { return *display_; }

    const ProtocolState& State() const { return state_; }
    const ReceiveQueue& Queue() const { return queue_; }
    const FlashImage& Flash() const { return *flashImage_; }
    const EepromRecords& Eeprom() const { return *eepromRecords_; }

    // The operator's choices: the three check boxes, the files and the reset text.
    void SetFlashEnabled(bool enabled) { state_.FlashEnabled = enabled; }
    void SetEepromEnabled(bool enabled) { state_.EepromEnabled = enabled; }
    void SetLockBitsEnabled(bool enabled) { state_.LockBitsEnabled = enabled; }
    void SetFileName(FileBox box, std::string name);
    const std::string& FileName(FileBox box) const;
    void SetResetString(std::string text) { state_.ResetString = std::move(text); }
    // No transfer under way, and none ended by an end marker either.
    void ClearTransferFlags();

    // The read gate: the receive thread reads the port only while it is open. The port
    // connection opens it with the port and shuts it with the port.
    bool ReadEnabled() const { return state_.ReadEnabled.load(); }
    void SetReadEnabled(bool enabled) { state_.ReadEnabled = enabled; }

    // Receive queue.
    void StoreReceivedBytes(StagingArea& staging);
    std::uint8_t NextReceivedByte();

    // Writes the bytes to the line in order; returns their count whatever happened.
    std::uint32_t SendBytes(std::span<const std::uint8_t> bytes);

    // Takes at most one byte from the receive queue and answers it.
    void ProcessTargetByte();

    void SendFlashPage(TransferStep step);
    void SendEepromByte(TransferStep step);

    // Copies the path from the file box into the reader's file name and tells whether
    // such a file exists, reporting in the status line and the message list.
    bool CheckHexFile(bool fromDialog, FileBox editBox);
    // True when the file was read whole and its image or records taken (by the next
    // transfer of that memory, when one is under way).
    bool LoadFlashHex(bool fromDialog);
    bool LoadEepromHex(bool fromDialog);

    // The reset text (at most its first five characters) on the line, then the gauge,
    // the transfer flags, the message list and the status line back to their idle look.
    // For a short while after a reset text, pings get no echo (see StalePingMs).
    void ResetTarget();

    // A ping that reaches the host just after its reset text may have left the target
    // before the reset took effect. Echoed, it would open the conversation, and the echo of
    // the target's fresh ping would then land inside the first record: the whole transfer
    // one byte out of step. So pings that arrive within this time of a reset text (its
    // time on the line at the slowest speed, and an adapter's latency) get no echo; the
    // target pings again.
    static constexpr std::uint32_t StalePingMs = 25;

private:
    void programmingRequest();
    void lockBitsRequest();
    void echo(std::uint8_t byte);
    // True for a ping that may have been sent before the last reset text took effect.
    bool pingMayBeStale();
    // Start: index 0, gauge maximum count and text on, status and start tick set;
    // Advance: the next record; Repeat: the same one.
    void stepTransfer(TransferStep step, std::uint32_t& index, std::uint32_t count);
    void endTransfer(bool& activeFlag, const char* doneText, ConversationMemory memory, std::uint32_t sent);
    // The start of a transfer and each record that goes out, told to the display.
    void tellRecordStep(TransferStep step, ConversationMemory memory, std::uint32_t index, std::uint32_t count);
    void tell(const ConversationNote& note) { display_->ConversationChanged(note); }
    // The file named in a reader's box, opened; null when there is no such file or it
    // can't be opened (which the operator is told), with failure saying why.
    FilePointer openHexFile(bool fromDialog, FileBox editBox, std::string& failure);
    // A whole read of the reader's file with its report; false with why it failed.
    bool readFlashFile(bool fromDialog, std::string& failure);
    bool readEepromFile(bool fromDialog, std::string& failure);
    // The last good Flash file read during a transfer becomes the image to send.
    void takeLoadedFlashImage();
    // A file read whole sets the gauge's maximum to its page or record count.
    void showLoadedCount(std::uint32_t records);
    // Why the image can't go to the target that asks for it: data beyond the memory the
    // target has reported in this conversation. Empty when it fits, or when no size came.
    std::string flashImageBeyondTarget() const;
    std::string eepromRecordsBeyondTarget() const;
    // The end marker for a memory that is asked for and ticked but has nothing to send.
    void refuseTransfer(ConversationMemory memory, const std::string& status, const std::string& reason);
    // The status text in its colour: the default one unless something went wrong.
    void showStatus(const std::string& text, StatusColor color = StatusColor::Default);
    std::string& fileNameOf(FileBox box);

    ProtocolState state_;
    ReceiveQueue queue_;
    OperatorDisplay* display_;
    ByteLink* link_;
    TickClock* clock_;
    LockBitsSelection* lockBits_;
    // A Flash file is read into the scratch image and kept only when the whole file was
    // good, so a bad file never replaces the last good image. A transfer sends flashImage_
    // from its start to its end: a file read meanwhile waits in flashLoaded_ (with its page
    // count) for the next transfer, so that no target gets a part of two images.
    std::unique_ptr<FlashImage> flashImage_;
    std::unique_ptr<FlashImage> flashLoaded_;
    std::optional<std::uint32_t> flashLoadedPages_;
    std::unique_ptr<FlashImage> flashScratch_;
    // The records an EEPROM transfer sends; a file chosen while one is under way is read
    // into the scratch list, and the next request reads its file afresh anyway.
    std::unique_ptr<EepromRecords> eepromRecords_;
    std::unique_ptr<EepromRecords> eepromScratch_;
    // When the last reset text went out (tick count), until its pings can be trusted again.
    std::optional<std::uint32_t> resetSentAt_;
    // The Flash and EEPROM sizes the target has reported since its conversation began.
    const TargetInfoCode* targetFlashSize_ = nullptr;
    const TargetInfoCode* targetEepromSize_ = nullptr;
    // The status of a memory not programmed in this conversation: a later transfer that
    // ends well shows it again instead of a success.
    std::string notProgrammedStatus_;
    // Why there is no Flash image to send; empty once a Flash file has been read whole.
    std::string flashImageMissing_ = "no Flash file read";
};

}  // namespace corvexia
