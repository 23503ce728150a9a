// What the protocol core and the HEX readers tell the operator, and the two file boxes
// they read their paths from. The window implements it with widgets; tests record it.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/commands.h"

namespace corvexia {

enum class FileBox { Flash, Eeprom };

// The status line's text colour: the one it has when the window is made, or the colour
// that tells the operator something went wrong.
enum class StatusColor { Default, Error };

// What the conversation did, for a front end that follows it by its steps rather than by
// the texts it shows (the command line counts boards, records and repeats by them). The
// window needs none of it.
enum class ConversationStep {
    TargetByte,          // byte: a byte from the target, before it is answered
    TransferStarted,     // memory; count: the records the transfer will send
    RecordSent,          // memory; index: the record that went out; repeat: sent again
    TransferEnded,       // memory; count: records sent; elapsed: the transfer's time in ms
    MemoryRefused,       // memory: the target asked for a memory the operator left unticked
    NotProgrammed,       // memory: asked for and ticked, but nothing good to send (no Flash image,
                         // an EEPROM file that failed to read, an image beyond the target's
                         // memory): only the end marker went out; reason: why
    LockBitsSent,        // byte: the lock byte that went out
    LockBitsRefused,     // the target asked for the lock bits, which are unticked
    ApplicationRunning,  // the boot loader has started the application
};

enum class ConversationMemory { None, Flash, Eeprom };

struct ConversationNote {
    ConversationStep step = ConversationStep::TargetByte;
    ConversationMemory memory = ConversationMemory::None;
    std::uint8_t byte = 0;
    std::uint32_t index = 0;
    std::uint32_t count = 0;
    std::uint32_t elapsed = 0;
    bool repeat = false;
    std::string reason{};
};

class OperatorDisplay {
public:
    virtual ~OperatorDisplay() = default;

    // Appends a line to the message list and makes it the selected, visible line.
    virtual void AddMessage(const std::string& text) = 0;
    // Empties the message list (only the Reset button does this).
    virtual void ClearMessages() = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetStatusColor(StatusColor color) = 0;
    virtual void SetGaugeShowText(bool show) = 0;
    // Clamped by the gauge to its minimum and maximum.
    virtual void SetGaugeProgress(int position) = 0;
    // 0 is ignored; a maximum below the position pulls the position down.
    virtual void SetGaugeMaxValue(int maximum) = 0;
    virtual void SetTargetInfo(TargetField field, const std::string& text) = 0;
    // The path the operator has in the Flash or EEPROM file box.
    virtual std::string FileBoxText(FileBox box) const = 0;
    // An error the window shows in a message box. It may be called from inside the
    // dispatcher, so it must not hold up the caller until the operator answers.
    virtual void ReportError(const std::string& text) = 0;
    // Told of each step of the conversation as it happens, after what it shows.
    virtual void ConversationChanged(const ConversationNote&) {}
};

}  // namespace corvexia
