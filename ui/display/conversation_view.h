// The core's events as the window shows them: the design's texts in the message list and
// the status line, the gauge and the Target Information fields. No Qt: the command line
// takes its message-list lines from here too.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "images/hex_file.h"
#include "protocol/conversation_events.h"
#include "protocol/progress_watch.h"
#include "ui/display/operator_display.h"

namespace corvexia {

constexpr const char* ProgrammingText = "Programming...... Please wait.";
constexpr const char* FinishedText = "Succesful finished, Waiting for next target";
constexpr const char* ReadyText = "Ready, Waiting for target";
constexpr const char* NoFileText = "No File...... Open file first!";
// The status line's lead when a Flash file has just given nothing to send.
constexpr const char* NoFlashImageText = "No Flash image: ";

// The line an event adds to the message list, if it adds one.
std::optional<std::string> MessageLine(const ConversationEvent& event);

// Why a HEX file gave no image, in the operator's words ("Error in HEX File Line #3").
std::string HexFileFailureText(const HexFileOutcome& outcome);

// Why a memory was not programmed, without the memory's name: "the image has page 288
// (from 0x12000), beyond the target's 32k Bytes of Flash", "the image has page 126 (from
// 0x07E00) in the target's boot section of 256 Words, which begins at 0x07E00", or the
// file's failure.
std::string NotProgrammedReason(const conversation::NotProgrammed& notProgrammed);
// The status line of a memory not programmed: "Flash not programmed, no image: ",
// "Flash not programmed: " or "EEPROM not programmed: ", then the reason.
std::string NotProgrammedStatus(const conversation::NotProgrammed& notProgrammed);

// A memory that does not hold what was sent: "verify failed: Flash CRC 0x3C8F expected
// 0x3C8E", the boot loader's CRC first.
std::string VerifyFailedText(const conversation::VerifyFailed& failed);
// A verification broken off: "verify failed: the target fell silent for 2 s while proving the
// Flash", or "verify failed: the target sent 0x55 instead of the next step of proving the
// Flash".
std::string VerifyAbortedText(const conversation::VerifyAborted& aborted);

// A span of time as the operator reads it: "2 s", "1.5 s", at most one decimal.
std::string SecondsText(std::chrono::steady_clock::duration duration);

// Why a conversation that no longer moves on is given up, within limit: "the target was
// silent for 2 s", or "the target sent 41,230 bytes in 2 s without asking for the next
// record (a line held low, or a board at another speed?)" (without a request, when no
// transfer is under way).
std::string StallText(const ProgressWatch::Stall& stall, std::chrono::steady_clock::duration limit, bool inTransfer);

class ConversationView final : public ConversationListener {
public:
    explicit ConversationView(OperatorDisplay& display) : display_(display) {}

    void Notify(const ConversationEvent& event) override;

private:
    void show(const conversation::PingEchoed&);
    void show(const conversation::TargetInfo& info);
    void show(const conversation::TransferStarted& started);
    void show(const conversation::RecordSent& sent);
    void show(const conversation::TransferEnded& ended);
    void show(const conversation::NotProgrammed& notProgrammed);
    // A memory that does not hold what was sent: shown as a failed transfer.
    void failed(const std::string& text);
    void show(const conversation::VerifyFailed& failed);
    void show(const conversation::VerifyAborted& aborted);
    void show(const conversation::ApplicationRunning&);
    void show(const conversation::TargetReset&);
    void show(const conversation::HexFileChecked& checked);
    void show(const conversation::HexFileRead& read);
    template <class Event>
    void show(const Event&) {}

    OperatorDisplay& display_;
    // The status of a memory not programmed, or not holding what was sent, in this
    // conversation: a later transfer that ends well shows it again instead of a success.
    std::string failedStatus_;
};

}  // namespace corvexia
