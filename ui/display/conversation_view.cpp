/*
 * Turns the events of a conversation into the operator's texts and the calls that show them.
 * Notify visits each event twice: a show overload updates the status, gauge and target fields,
 * then MessageLine picks a lineFor overload whose text, if there is one, goes to the message list.
 * Both overload sets end in a template that takes the remaining event types. The text functions
 * keep no state; the view remembers only failedStatus_, which a failure sets and an echoed ping or
 * a reset clears, so that a later good transfer does not hide the failure.
 */
#include "ui/display/conversation_view.h"

#include <cstdio>
#include <type_traits>

#include "protocol/verification.h"

namespace corvexia {

namespace {

// "0x" and the value in as many upper-case hexadecimal digits.
std::string hexText(unsigned value, int digits) {
    // The digits are a minimum: hexText(0x55, 4) gives "0x0055", while a longer value is written
    // whole. Sixteen characters hold the prefix, the widths used here and the terminating null.
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string beyondText(ConversationMemory memory, const conversation::BeyondTarget& beyond) {
    const std::string size = beyond.size ? beyond.size->text : "";
    if (memory == ConversationMemory::Flash) {
        const std::uint32_t page = beyond.address / FlashPageSize;
        const std::string where = "the image has page " + std::to_string(page) + " (from " + hexText(beyond.address, 5);
        // Only this case names beyond.limit, as the address where the boot section begins; the
        // other texts give the target's size instead.
        if (beyond.size && beyond.size->field == TargetField::BootSize)
            return where + ") in the target's boot section of " + size + ", which begins at " +
                   hexText(beyond.limit, 5);
        return where + "), beyond the target's " + size + " of Flash";
    }
    return "the file has a byte at " + hexText(beyond.address, 4) + ", beyond the target's " + size + " of EEPROM";
}

const char* memoryText(ConversationMemory memory) {
    return memory == ConversationMemory::Eeprom ? "EEPROM" : "Flash";
}

// Why a Flash file with data from address on cannot be sent.
std::string pastPageLimitText(std::uint64_t address) {
    // The address has 64 bits and hexText takes an unsigned, so it is formatted here; "0x",
    // sixteen digits and the null still fit.
    char text[32];
    std::snprintf(text, sizeof text, "0x%05llX", static_cast<unsigned long long>(address));
    // Page numbers start at 0, so this is the first address that cannot be sent, and the last page
    // that can be is FlashPageLimit - 1. Widening before the multiplication keeps the product in
    // 64 bits.
    constexpr std::uint64_t pageLimitAddress = std::uint64_t{FlashPageLimit} * FlashPageSize;
    const std::string lead = std::string("data at ") + text + ", past page " + std::to_string(FlashPageLimit - 1) +
                             ", the last this protocol can send";
    // Up to the ATmega128's smallest boot section, 1 KB at its top.
    if (address < pageLimitAddress + 1024)
        return lead + ": the last 1 KB below the ATmega128's 1 KB boot loader (" + hexText(pageLimitAddress, 5) +
               " to " + hexText(pageLimitAddress + 1023, 5) + ") cannot be written through this protocol";
    // From 1024 bytes past the limit on, the boot loader explanation no longer fits, so only the
    // general reason is given.
    return lead;
}

// The line for an event that has one; every other event adds none.
std::optional<std::string> lineFor(const conversation::PingEchoed&) {
    return "Auto BaudRate PING!!!";
}
std::optional<std::string> lineFor(const conversation::RecordSent& sent) {
    // Flash is counted in pages by index, EEPROM is named by the byte's address.
    if (sent.memory == ConversationMemory::Flash) return "Sending Page #" + std::to_string(sent.index);
    return "Sending Byte #" + std::to_string(sent.address);
}
std::optional<std::string> lineFor(const conversation::TransferEnded& ended) {
    const char* done = ended.memory == ConversationMemory::Flash ? "All Done in : " : "EEPROM Program Done in : ";
    return done + std::to_string(ended.elapsedMs) + "ms";
}
std::optional<std::string> lineFor(const conversation::LockBitsSent& sent) {
    return "Sending LockBits......" + hexText(sent.lockByte, 2);
}
std::optional<std::string> lineFor(const conversation::VerifyPassed& passed) {
    return std::string(memoryText(passed.memory)) + " verified, CRC " + hexText(passed.crc, 4);
}
std::optional<std::string> lineFor(const conversation::VerifyFailed& failed) {
    return VerifyFailedText(failed);
}
std::optional<std::string> lineFor(const conversation::VerifyAborted& aborted) {
    return VerifyAbortedText(aborted);
}
std::optional<std::string> lineFor(const conversation::ApplicationRunning&) {
    return "Application Code Runing!!!";
}
std::optional<std::string> lineFor(const conversation::HexFileChecked& checked) {
    // The line goes by the enable flags, Flash first, not by the reader that asks.
    if (!checked.found) return std::nullopt;
    // With both memories enabled, a check of the EEPROM file gives the Flash text as well; with
    // neither enabled, a file that was found adds no line.
    if (checked.flashEnabled) return checked.justChosen ? "Flash File Selected" : "Open Flash Hex File";
    if (checked.eepromEnabled) return checked.justChosen ? "EEPROM File Selected" : "Open EEPROM Hex File";
    return std::nullopt;
}
std::optional<std::string> lineFor(const conversation::HexFileRead& read) {
    const HexFileOutcome& outcome = read.outcome;
    const bool flash = outcome.kind == HexFileKind::Flash;
    switch (outcome.status) {
        case HexFileStatus::Read:
            // A Flash count is in pages, so 3 pages of 256 bytes are reported as 768 Bytes; an
            // EEPROM count is in bytes already.
            return flash ? "Flash Hex File OK " + std::to_string(outcome.count * FlashPageSize) + " Bytes"
                         : "EEPROM Hex File OK " + std::to_string(outcome.count) + " Bytes";
        case HexFileStatus::BadLine:
        case HexFileStatus::PastPageLimit:
            return HexFileFailureText(outcome);
        // These add no line to the list: show reports a file that cannot be opened or read in a
        // message box instead.
        case HexFileStatus::NoFile:
        case HexFileStatus::CannotOpen:
        case HexFileStatus::CannotRead:
            break;
    }
    return std::nullopt;
}
// Overload resolution prefers an exact non-template match, so this takes only the events without a
// lineFor of their own. A new event type therefore compiles and stays silent until it gets one,
// which must stand above MessageLine to be found there.
template <class Event>
std::optional<std::string> lineFor(const Event&) {
    return std::nullopt;
}

}  // namespace

std::optional<std::string> MessageLine(const ConversationEvent& event) {
    return std::visit([](const auto& step) { return lineFor(step); }, event);
}

std::string HexFileFailureText(const HexFileOutcome& outcome) {
    switch (outcome.status) {
        case HexFileStatus::NoFile:
            return NoFileText;
        case HexFileStatus::CannotOpen:
        case HexFileStatus::CannotRead:
            return "Cannot read " + outcome.path + ": " + outcome.systemReason;
        case HexFileStatus::BadLine:
            return (outcome.kind == HexFileKind::Flash ? "Error in HEX File Line #"
                                                       : "Error in EEPROM HEX File Line #") +
                   std::to_string(outcome.line);
        // Worded for the Flash whatever the outcome's kind, unlike BadLine above.
        case HexFileStatus::PastPageLimit:
            return "Error in HEX File Line #" + std::to_string(outcome.line) + ": " +
                   pastPageLimitText(outcome.address);
        case HexFileStatus::Read:
            // Read whole, but with nothing in it to send.
            if (outcome.count == 0) return outcome.kind == HexFileKind::Flash ? "no data for the Flash" : "no data";
            break;
    }
    // An empty text means there is no failure to tell: the file was read and has something to
    // send.
    return {};
}

std::string NotProgrammedReason(const conversation::NotProgrammed& notProgrammed) {
    // The lambda names its return type because std::visit needs the same one for every
    // alternative, and the first branch alone would give a const char*. The last branch takes
    // whatever is left, so a new reason that beyondText does not accept stops the build here.
    return std::visit(
        [&](const auto& why) -> std::string {
            using Why = std::decay_t<decltype(why)>;
            if constexpr (std::is_same_v<Why, conversation::NoFlashFileRead>)
                return "no Flash file read";
            else if constexpr (std::is_same_v<Why, HexFileOutcome>)
                return HexFileFailureText(why);
            else
                return beyondText(notProgrammed.memory, why);
        },
        notProgrammed.why);
}

std::string VerifyFailedText(const conversation::VerifyFailed& failed) {
    return std::string("verify failed: ") + memoryText(failed.memory) + " CRC " + hexText(failed.got, 4) +
           " expected " + hexText(failed.expected, 4);
}

std::string VerifyAbortedText(const conversation::VerifyAborted& aborted) {
    const std::string proving = std::string(" proving the ") + memoryText(aborted.memory);
    // The test is for a byte's presence, not its value: a 0x00 from the target counts as a wrong
    // byte, not as silence.
    if (!aborted.byte)
        return "verify failed: the target fell silent for " +
               SecondsText(std::chrono::milliseconds(Verification::AnswerLimitMs)) + " while" + proving;
    return "verify failed: the target sent " + hexText(*aborted.byte, 2) + " instead of the next step of" + proving;
}

std::string SecondsText(std::chrono::steady_clock::duration duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    // std::to_string writes six decimals, and the text is cut after the first, not rounded: 1.96 s
    // becomes "1.9 s", 2 s goes from "2.000000" through "2.0" to "2 s", and anything under 0.1 s
    // reads "0 s".
    std::string text = std::to_string(seconds);
    const auto point = text.find('.');
    if (point != std::string::npos) text.resize(point + 2);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text + " s";
}

std::string StallText(const ProgressWatch::Stall& stall, std::chrono::steady_clock::duration limit, bool inTransfer) {
    if (stall.bytes == 0) return "the target was silent for " + SecondsText(limit);
    // Thousands set off, so that a flood reads as one.
    const std::string digits = std::to_string(stall.bytes);
    std::string count;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, this one included, are a multiple of
        // three: in 41230 that is at i = 2, giving "41,230". The test for i > 0 keeps 123456 from
        // starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) count += ',';
        count += digits[i];
    }
    return "the target sent " + count + " bytes in " + SecondsText(limit) + " without " +
           (inTransfer ? "asking for the next record" : "a request") +
           " (a line held low, or a board at another speed?)";
}

std::string NotProgrammedStatus(const conversation::NotProgrammed& notProgrammed) {
    const bool flash = notProgrammed.memory == ConversationMemory::Flash;
    // Every reason but BeyondTarget means there was no image to send; the EEPROM lead does not
    // make this distinction.
    const bool noImage = !std::holds_alternative<conversation::BeyondTarget>(notProgrammed.why);
    const char* lead = !flash    ? "EEPROM not programmed: "
                       : noImage ? "Flash not programmed, no image: "
                                 : "Flash not programmed: ";
    return lead + NotProgrammedReason(notProgrammed);
}

void ConversationView::Notify(const ConversationEvent& event) {
    // An event may use either half alone: LockBitsSent and VerifyPassed fall to the empty show and
    // only add a line, while TransferStarted changes the display and adds none.
    std::visit([this](const auto& step) { show(step); }, event);
    if (const auto line = MessageLine(event)) display_.AddMessage(*line);
}

void ConversationView::show(const conversation::PingEchoed&) {
    // Only the memory of the failure goes; its text stays on the status line until another event
    // replaces it.
    failedStatus_.clear();
}

void ConversationView::show(const conversation::TargetInfo& info) {
    // The code must be present: it is used without a check.
    display_.SetTargetInfo(info.code->field, info.code->text);
}

void ConversationView::show(const conversation::TransferStarted& started) {
    // The gauge's maximum is the last file read's, and that may be the other memory's:
    // the EEPROM file is read afresh for every EEPROM transfer.
    display_.SetGaugeMaxValue(static_cast<int>(started.records));
    display_.SetGaugeShowText(true);
    // This covers a failure's text only for the time of the transfer, since failedStatus_ is left
    // as it is.
    display_.SetStatus(ProgrammingText, StatusColor::Default);
}

void ConversationView::show(const conversation::RecordSent& sent) {
    // A repeated record is counted once.
    display_.SetGaugeProgress(static_cast<int>(sent.index + 1));
}

void ConversationView::show(const conversation::TransferEnded&) {
    // When the Flash was refused and the EEPROM then went well, the operator still ends up with
    // the Flash failure, in the error colour.
    if (failedStatus_.empty())
        display_.SetStatus(FinishedText, StatusColor::Default);
    else
        display_.SetStatus(failedStatus_, StatusColor::Error);
}

void ConversationView::show(const conversation::NotProgrammed& notProgrammed) {
    failed(NotProgrammedStatus(notProgrammed));
}

void ConversationView::show(const conversation::VerifyFailed& failed) {
    // The parameter hides the method of the same name, hence this->.
    this->failed(VerifyFailedText(failed));
}

void ConversationView::show(const conversation::VerifyAborted& aborted) {
    failed(VerifyAbortedText(aborted));
}

void ConversationView::failed(const std::string& text) {
    // Kept for TransferEnded to show again; a second failure in the same conversation replaces the
    // first.
    failedStatus_ = text;
    display_.SetStatus(failedStatus_, StatusColor::Error);
}

void ConversationView::show(const conversation::ApplicationRunning&) {
    // The gauge is emptied, but the status line stays, so the transfer's result can still be read.
    display_.SetGaugeShowText(false);
    display_.SetGaugeProgress(0);
}

void ConversationView::show(const conversation::TargetReset&) {
    // A reset begins a new conversation, as an echoed ping does.
    failedStatus_.clear();
    display_.SetGaugeShowText(false);
    display_.SetGaugeProgress(0);
    display_.ClearMessages();
    display_.SetStatus(ReadyText, StatusColor::Default);
}

void ConversationView::show(const conversation::HexFileChecked& checked) {
    // A missing file is shown in the default colour, not as an error.
    display_.SetStatus(checked.found ? ReadyText : NoFileText, StatusColor::Default);
}

void ConversationView::show(const conversation::HexFileRead& read) {
    // The three steps below are independent: a Flash file that cannot be opened gives both a
    // message box and a status. That status is not kept in failedStatus_, so a transfer that ends
    // well replaces it. An empty EEPROM file passes a maximum of 0, which the gauge ignores.
    const HexFileOutcome& outcome = read.outcome;
    if (outcome.status == HexFileStatus::CannotOpen || outcome.status == HexFileStatus::CannotRead)
        display_.ReportError(HexFileFailureText(outcome));
    // A Flash file that gives nothing to send leaves no image: the next target gets none.
    if (outcome.kind == HexFileKind::Flash && (!outcome.ok() || outcome.count == 0))
        display_.SetStatus(NoFlashImageText + HexFileFailureText(outcome), StatusColor::Error);
    // The gauge belongs to a transfer under way, which set its own maximum at its start.
    if (outcome.ok() && !read.transferActive) display_.SetGaugeMaxValue(static_cast<int>(outcome.count));
}

}  // namespace corvexia
