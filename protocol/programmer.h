// The protocol core: the receive queue, the transmitter, the dispatcher of the target's
// command bytes, the Flash and EEPROM transfers and the readers' outcomes on screen.
// Everything here runs on the main thread; the receive thread reaches it only through
// blocking calls into that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "images/eeprom_records.h"
#include "images/flash_image.h"
#include "protocol/byte_link.h"
#include "protocol/lock_bits.h"
#include "protocol/operator_display.h"
#include "protocol/protocol_state.h"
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

    ProtocolState state;
    ReceiveQueue queue;

    const FlashImage& Flash() const { return *flashImage_; }
    const EepromRecords& Eeprom() const { return *eepromRecords_; }

    // Receive queue.
    void StoreReceivedBytes(StagingArea& staging);
    std::uint8_t NextReceivedByte();

    // Writes count bytes to the line in order; returns count whatever happened.
    std::uint32_t SendBytes(const std::uint8_t* data, std::uint32_t count);

    // Takes at most one byte from the receive queue and answers it.
    void ProcessTargetByte();

    void SendFlashPage(TransferStep step);
    void SendEepromByte(TransferStep step);

    // Copies the path from the file box into fileName and tells whether such a file
    // exists, reporting in the status line and the message list.
    bool CheckHexFile(bool fromDialog, std::string& fileName, FileBox editBox);
    void LoadFlashHex(bool fromDialog);
    void LoadEepromHex(bool fromDialog);

    // The reset text (at most its first five characters) on the line, then the gauge,
    // the transfer flags, the message list and the status line back to their idle look.
    void ResetTarget();

private:
    void programmingRequest();
    void lockBitsRequest();
    void echo(std::uint8_t byte);
    // Start: index 0, gauge text on, status and start tick set; Advance: the next record;
    // Repeat: the same one.
    void stepTransfer(TransferStep step, std::uint32_t& index);
    // The lines of the file named in a reader's box; nothing when the reader is switched
    // off, there is no such file, or it can't be read (which the operator is told).
    std::optional<std::vector<std::string>> readHexFile(bool enabled, bool fromDialog, std::string& fileName,
                                                        FileBox editBox);
    void endTransfer(bool& activeFlag, const char* doneText);

    OperatorDisplay* display_;
    ByteLink* link_;
    TickClock* clock_;
    LockBitsSelection* lockBits_;
    // A Flash file is read into the scratch image and swapped in only when the whole file
    // was good, so a bad file never replaces the last good image.
    std::unique_ptr<FlashImage> flashImage_;
    std::unique_ptr<FlashImage> flashScratch_;
    std::unique_ptr<EepromRecords> eepromRecords_;
};

}  // namespace corvexia
