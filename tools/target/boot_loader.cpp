/*
 * Plays the boot loader's side of a programming conversation, driven from outside by received
 * bytes and by the clock. A phase says what the loader is waiting for; bytes come in through
 * receive(), which looks for the reset text, and go on to process(), which acts on the phase,
 * while tick() ends writes and sends or gives up on pings. The echo of a ping opens a conversation
 * and lays out its steps in a queue, and advance() takes the next one whenever a step is done. A
 * summary fills up along the way and, at any end, moves to a list that the caller collects. An
 * owner has to call powerOn() before bytes mean anything, then call tick() whenever deadline() has
 * passed.
 */
#include "boot_loader.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "protocol/crc.h"

namespace corvexia::target {

namespace {

constexpr std::uint8_t PingByte = toByte(TargetCommand::AutoBaudPing);
constexpr unsigned BitsPerByte = 10;  // start bit, 8 data bits, stop bit

// The text is cut at 159 characters. The values go through C varargs, so a std::string has to be
// passed as c_str(); a temporary made in the call lives long enough for that.
std::string format(const char* pattern, auto... values) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// Adds in unsigned and keeps the low eight bits, so the sum wraps at 256: FF + 02 gives 01.
std::uint8_t sum(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

const char* memoryName(Memory memory) {
    return memory == Memory::Flash ? "flash" : "eeprom";
}

}  // namespace

// Parity is a character, so 115200 baud with 8 data bits, 'N' and 1 stop bit reads "115200 8N1".
std::string LineSettings::text() const {
    return format("%u %u%c%u", baud, dataBits, parity, stopBits);
}

std::string_view outcomeName(TransferOutcome outcome) {
    switch (outcome) {
        case TransferOutcome::NotRequested:
            return "not requested";
        case TransferOutcome::Refused:
            return "refused";
        case TransferOutcome::Closed:
            return "closed";
        case TransferOutcome::Open:
            return "open";
    }
    // Reached only by a value that is none of the enumerators. With no default in the switch, a
    // compiler can still warn when a new enumerator has no name here; the other name functions
    // work the same way.
    return "?";
}

std::string_view outcomeName(ProofOutcome outcome) {
    switch (outcome) {
        case ProofOutcome::NotOffered:
            return "not offered";
        case ProofOutcome::Declined:
            return "declined";
        case ProofOutcome::Given:
            return "given";
    }
    return "?";
}

std::string_view outcomeName(LockOutcome outcome) {
    switch (outcome) {
        case LockOutcome::NotRequested:
            return "not requested";
        case LockOutcome::Refused:
            return "refused";
        case LockOutcome::Written:
            return "written";
        case LockOutcome::Rejected:
            return "rejected";
        case LockOutcome::Open:
            return "open";
    }
    return "?";
}

std::string_view endName(ConversationEnd end) {
    switch (end) {
        case ConversationEnd::Complete:
            return "complete";
        case ConversationEnd::Reset:
            return "reset";
        case ConversationEnd::Drop:
            return "drop";
        case ConversationEnd::Interrupted:
            return "interrupted";
    }
    return "?";
}

// Each comparison adds 0 or 1, so the result runs from 0 to 3.
std::uint32_t ConversationSummary::refusals() const {
    return (flash.outcome == TransferOutcome::Refused) + (eeprom.outcome == TransferOutcome::Refused) +
           (lockOutcome == LockOutcome::Refused);
}

// Checksum failures and unexpected bytes are not in this total; they have counters of their own.
// The boot section counts for Flash alone, because storeRecord() has no such case for the EEPROM.
std::uint32_t ConversationSummary::errors() const {
    return flash.beyondMemory + flash.bootSection + eeprom.beyondMemory + (lockOutcome == LockOutcome::Rejected) +
           lineErrors;
}

// Time the bytes alone would take, both directions added up as if they never overlapped. 1152
// bytes at 115200 baud are 11520 bits, or 100,000,000 ns. A baud rate of 0 stands for an unknown
// one and gives zero rather than a division by zero.
Nanos ConversationSummary::wireTime() const {
    if (wireBaud == 0) return Nanos{0};
    const auto bits = (bytesSent + bytesReceived) * BitsPerByte;
    return Nanos{static_cast<Nanos::rep>(bits * 1'000'000'000ull / wireBaud)};
}

// The later initialisers read config_, not the parameter, which has been moved from by then;
// config_ must therefore stay declared ahead of memory_ and infoCodes_. The device pointer is
// dereferenced here and later on, so it must be set and must outlive this object.
SimulatedBootLoader::SimulatedBootLoader(BootLoaderConfig config, TargetPort& port, Log log)
    : config_(std::move(config)),
      port_(port),
      log_(std::move(log)),
      memory_(config_.device->flashBytes, config_.device->eepromBytes),
      infoCodes_(targetInfoCodes(*config_.device, config_.bootWords)) {
    // The host sends no more of its reset text than this.
    if (config_.resetText.size() > ResetTextLimit) config_.resetText.resize(ResetTextLimit);
}

void SimulatedBootLoader::powerOn(Nanos now) {
    startPinging(now);
}

// The open conversation is closed first because its summary records the lock byte of the old
// memory. Half-matched reset text belonged to the old board and is dropped. The conversation count
// runs on, so numbers stay unique across boards.
void SimulatedBootLoader::replaceBoard(Nanos now) {
    if (conversation_) closeConversation(ConversationEnd::Interrupted, now);
    memory_ = TargetMemory(config_.device->flashBytes, config_.device->eepromBytes);
    heldForReset_.clear();
    powerOn(now);
}

// The list is left empty, so each summary is handed out once.
std::vector<ConversationSummary> SimulatedBootLoader::takeEndedConversations() {
    return std::exchange(ended_, {});
}

void SimulatedBootLoader::log(Nanos at, std::string_view text) const {
    if (log_) log_(at, text);
}

// Bytes count only while a conversation is open, which is why openConversation() enters the
// answered ping by hand. Passing false for expectsAnswer leaves an earlier waiting time as it is.
// The result is the port's time for the end of the output, which the Finish step uses as the end
// of the conversation.
Nanos SimulatedBootLoader::send(std::span<const std::uint8_t> bytes, Nanos at, bool expectsAnswer) {
    const Nanos end = port_.send(bytes, at);
    if (conversation_) conversation_->bytesSent += bytes.size();
    // The host's turnaround runs from the moment the command's last bit has left (or, when
    // this program was late to write it, from when it reached the host's side).
    if (expectsAnswer) awaitingAnswerSince_ = end;
    return end;
}

// ---- reset text ----------------------------------------------------------------------------

// The reset text is looked for only where the host may start something new, never inside a
// record: page data may well spell it.
bool SimulatedBootLoader::atBoundary() const {
    switch (phase_) {
        case Phase::Pinging:
        case Phase::Application:
        case Phase::AwaitQueryReply:
        case Phase::AwaitEcho:
        case Phase::Writing:
        case Phase::WritingLockBits:
            return true;
        // Once a record has its first byte, the rest is data until the record is complete.
        case Phase::AwaitRecord:
            return record_.empty();
        case Phase::AwaitLockBits:
            return lockPair_.empty();
        case Phase::AwaitProofAnswers:
        case Phase::AwaitPageName:
            return proofBytes_.empty();
        case Phase::Off:
        case Phase::Dropped:
            return false;
    }
    return false;
}

// A one-byte answer the loader is waiting for is taken as such even where the reset text
// could begin with it, so that holding it back can never stall the conversation.
bool SimulatedBootLoader::isAwaitedSingleByte(std::uint8_t value) const {
    // The echo of an earlier ping may still turn up in any phase, so it must reach process() at
    // once even if the reset text begins with the same value.
    if (value == PingByte && latePingAllowance_ > 0) return true;
    switch (phase_) {
        case Phase::Pinging:
            return value == PingByte;
        case Phase::AwaitEcho:
            return value == expectedEcho_;
        case Phase::AwaitQueryReply:
            return value == QueryReply;
        // Whatever its value, a byte here is an answer to the offer: takeProofAnswer() reads
        // anything but the acceptance as a no.
        case Phase::AwaitProofAnswers:
            return true;
        default:
            return false;
    }
}

void SimulatedBootLoader::receive(const ReceivedByte& byte) {
    if (phase_ == Phase::Off || phase_ == Phase::Dropped) return;
    // A match that has begun takes precedence over the phase; the boundary is checked for its
    // first byte only.
    if (!heldForReset_.empty()) {
        continueResetMatch(byte);
        return;
    }
    const auto& text = config_.resetText;
    if (!text.empty() && byte.value == static_cast<std::uint8_t>(text[0]) && atBoundary() &&
        !isAwaitedSingleByte(byte.value)) {
        // With this option a ping crosses the reset text on the line, sent at the moment the
        // text's first byte begins.
        if (config_.pingDuringResetText && phase_ == Phase::Pinging) sendPing(byte.start);
        heldForReset_.push_back(byte);
        // Needed for a reset text of one character, which is complete here and never reaches
        // continueResetMatch().
        if (heldForReset_.size() == text.size()) resetByText();
        return;
    }
    process(byte);
}

// The number of bytes held is also the index of the character expected next.
void SimulatedBootLoader::continueResetMatch(const ReceivedByte& byte) {
    if (byte.value != static_cast<std::uint8_t>(config_.resetText[heldForReset_.size()])) {
        // Not the reset text after all: the held bytes are ordinary traffic.
        auto held = std::exchange(heldForReset_, {});
        // The held list is already empty here, or receive() would lead straight back into this
        // match. The first byte goes to process(), so every round uses up at least one; the others
        // go through receive(), since the real text may begin among them. With the text AAB and
        // the bytes AAAB, the third A breaks the match, the first A becomes traffic, and the other
        // two stay held until B completes the text.
        held.push_back(byte);
        process(held.front());
        for (std::size_t i = 1; i < held.size(); ++i) receive(held[i]);
        return;
    }
    heldForReset_.push_back(byte);
    if (heldForReset_.size() == config_.resetText.size()) resetByText();
}

void SimulatedBootLoader::resetByText() {
    // Read before the list is cleared: the reset counts from the arrival of its last character.
    const Nanos at = heldForReset_.back().arrival;
    heldForReset_.clear();
    log(at, "reset text received");
    // Closing comes before startPinging(), which changes the phase and empties the buffers that
    // the summary's state text is made from.
    if (conversation_) closeConversation(ConversationEnd::Reset, at);
    startPinging(at);
}

// ---- received bytes ------------------------------------------------------------------------

void SimulatedBootLoader::countUnexpected(const ReceivedByte& byte) {
    log(byte.arrival, format("unexpected byte 0x%02X while %s", byte.value, stateText().c_str()));
    // Between conversations the count is kept aside, and openConversation() puts it in the next
    // summary.
    if (conversation_) {
        ++conversation_->unexpectedBytes;
    } else {
        ++idleUnexpected_;
    }
}

// Each ping is sent after throwing away the ones the host never picked up, so only pings that
// reached the host can still come back after the one that opened the conversation.
bool SimulatedBootLoader::swallowLatePingEcho(const ReceivedByte& byte) {
    // While pinging, the same byte is the echo that opens a conversation, so it must not be
    // swallowed.
    if (byte.value != PingByte || latePingAllowance_ == 0 || phase_ == Phase::Pinging) return false;
    // Inside a record or a pair of lock bits the value is data, even if it equals the ping.
    if (!record_.empty() || !lockPair_.empty()) return false;
    --latePingAllowance_;
    log(byte.arrival, "late echo of an earlier ping");
    if (conversation_) {
        ++conversation_->latePingEchoes;
    } else {
        ++idleLatePingEchoes_;
    }
    return true;
}

void SimulatedBootLoader::process(const ReceivedByte& byte) {
    // The echo that opens a conversation is not counted here, as there is no summary yet;
    // openConversation() enters it as 1.
    if (conversation_) ++conversation_->bytesReceived;
    // Has to come before the turnaround is taken: a late echo is no answer to the last command and
    // must not end the wait for one.
    if (swallowLatePingEcho(byte)) return;
    // Any other byte shows that the host has moved on past the pings.
    if (phase_ != Phase::Pinging) latePingAllowance_ = 0;
    // Measures from the command's handover to the start of the answer's first byte. The waiting
    // time is cleared right after, so the later bytes of a record add no turnarounds.
    if (awaitingAnswerSince_ && conversation_) {
        conversation_->turnarounds.push_back(byte.start - port_.handedOverAt(*awaitingAnswerSince_));
    }
    awaitingAnswerSince_.reset();

    switch (phase_) {
        case Phase::Pinging:
            if (byte.value == PingByte) {
                openConversation(byte);
            } else {
                countUnexpected(byte);
            }
            return;
        case Phase::AwaitQueryReply:
            if (byte.value == QueryReply) {
                advance(byte.arrival);
            } else {
                countUnexpected(byte);
            }
            return;
        case Phase::AwaitEcho:
            // A wrong echo leaves junkIndex_ alone: the loader goes on waiting for the same value
            // and does not send it again.
            if (byte.value != expectedEcho_) {
                countUnexpected(byte);
            } else if (++junkIndex_ < JunkBytes.size()) {
                sendJunkByte(byte.arrival);
            } else {
                advance(byte.arrival);
            }
            return;
        case Phase::AwaitRecord:
            takeRecordByte(byte);
            return;
        case Phase::AwaitLockBits:
            takeLockByte(byte);
            return;
        case Phase::AwaitProofAnswers:
            takeProofAnswer(byte);
            return;
        case Phase::AwaitPageName:
            takePageName(byte);
            return;
        // Nothing is asked of the host in these phases, so a byte is counted and otherwise
        // ignored; it is not kept for the record that follows a write.
        case Phase::Application:
        case Phase::Writing:
        case Phase::WritingLockBits:
            countUnexpected(byte);
            return;
        case Phase::Off:
        case Phase::Dropped:
            return;
    }
}

// ---- pings and the start of a conversation -------------------------------------------------

void SimulatedBootLoader::startPinging(Nanos at) {
    // Old output is cut off first so that the new ping is not queued behind it. This method
    // neither closes a conversation nor clears held reset text; callers that may have either must
    // do so before.
    port_.abortOutput();
    phase_ = Phase::Pinging;
    plan_.clear();
    record_.clear();
    lockPair_.clear();
    proofBytes_.clear();
    pingsInFlight_ = 0;
    latePingAllowance_ = 0;
    pingTimeoutAt_ = at + config_.pingTimeout;
    sendPing(at);
}

void SimulatedBootLoader::sendPing(Nanos at) {
    const std::size_t discarded = port_.discardUnread();
    // The port may discard more than pings, so the subtraction is capped: with 3 in flight and 5
    // bytes discarded the count becomes 0, where a plain unsigned subtraction would wrap to a huge
    // number.
    pingsInFlight_ -= static_cast<std::uint32_t>(std::min<std::size_t>(discarded, pingsInFlight_));
    send({PingByte}, at, false);
    ++pingsInFlight_;
    // Counted from this ping and not from the planned time, so a late tick() shifts the schedule
    // and does not cause a burst.
    nextPingAt_ = at + config_.pingInterval;
}

void SimulatedBootLoader::openConversation(const ReceivedByte& echo) {
    conversation_.emplace();
    auto& summary = *conversation_;
    summary.number = ++conversationCount_;
    summary.device = std::string(config_.device->name);
    // What came in since the last conversation is credited to this one, and the idle counters
    // start again at 0.
    summary.unexpectedBytes = std::exchange(idleUnexpected_, 0);
    summary.latePingEchoes = std::exchange(idleLatePingEchoes_, 0);
    summary.bytesSent = 1;  // the ping that was answered
    summary.bytesReceived = 1;
    conversationStart_ = echo.arrival;
    // One ping has just been answered; the others in flight may still be echoed. With 4 in flight,
    // 3 late echoes are allowed for.
    latePingAllowance_ = pingsInFlight_ > 0 ? pingsInFlight_ - 1 : 0;
    recordsThisConversation_ = 0;

    summary.hostLine = port_.hostLine();
    if (summary.hostLine) {
        // Format and baud rate are checked apart, so one conversation can have two line errors. A
        // configured baud rate of 0 means that any rate will do.
        if (!summary.hostLine->isEightNoneOne()) ++summary.lineErrors;
        if (config_.baud != 0 && summary.hostLine->baud != config_.baud) ++summary.lineErrors;
    }
    // The configured rate wins, then the host's; if neither is known it stays 0 and wireTime()
    // reports zero.
    summary.wireBaud = config_.baud != 0 ? config_.baud : summary.hostLine ? summary.hostLine->baud : 0;
    log(echo.arrival, format("ping echoed: conversation %u%s", summary.number,
                             summary.lineErrors ? " (host line settings differ)" : ""));

    // With everything but the lock bits switched on, the plan is Query, Junk, Flash, Junk, Eeprom,
    // Junk, Finish. Finish is always last, whatever is switched off.
    if (config_.sendQuery) plan_.push_back(Step::Query);
    if (config_.sendJunk) plan_.push_back(Step::Junk);
    const std::pair<bool, Step> requests[]{{config_.requestFlash, Step::Flash},
                                           {config_.requestEeprom, Step::Eeprom},
                                           {config_.requestLockBits, Step::LockBits}};
    for (const auto& [wanted, step] : requests) {
        if (!wanted) continue;
        plan_.push_back(step);
        if (config_.sendJunk) plan_.push_back(Step::Junk);
    }
    plan_.push_back(Step::Finish);

    send(infoCodes_, echo.arrival, false);
    advance(echo.arrival);
}

// ---- the loader's script -------------------------------------------------------------------

void SimulatedBootLoader::advance(Nanos at) {
    // The plan must not be empty here. That holds because Finish is the last step and leaves the
    // loader in the Application phase, from which nothing calls advance().
    const Step step = plan_.front();
    plan_.pop_front();
    switch (step) {
        case Step::Query:
            phase_ = Phase::AwaitQueryReply;
            send({toByte(TargetCommand::Query)}, at, true);
            return;
        case Step::Junk:
            junkIndex_ = 0;
            sendJunkByte(at);
            return;
        case Step::Flash:
            startTransfer(Memory::Flash, at);
            return;
        case Step::Eeprom:
            startTransfer(Memory::Eeprom, at);
            return;
        case Step::LockBits:
            phase_ = Phase::AwaitLockBits;
            lockPair_.clear();
            // Stays Open in the summary if the conversation ends before the pair has arrived.
            conversation_->lockOutcome = LockOutcome::Open;
            send({toByte(TargetCommand::LockBitsRequest)}, at, true);
            return;
        case Step::Finish: {
            phase_ = Phase::Application;
            // Sent while the conversation is still open, so that the byte is counted and the total
            // time runs to the end of its sending.
            const Nanos end = send({toByte(TargetCommand::ApplicationRunning)}, at, false);
            log(end, "application running");
            closeConversation(ConversationEnd::Complete, end);
            return;
        }
    }
}

void SimulatedBootLoader::sendJunkByte(Nanos at) {
    phase_ = Phase::AwaitEcho;
    expectedEcho_ = JunkBytes[junkIndex_];
    send({expectedEcho_}, at, true);
}

void SimulatedBootLoader::startTransfer(Memory memory, Nanos at) {
    // Must be set before transferSummary() is called, which uses it to choose between the two
    // memories' summaries.
    transfer_ = memory;
    phase_ = Phase::AwaitRecord;
    record_.clear();
    recordIndex_ = 0;
    injectedAtIndex_ = 0;
    // For the EEPROM the CRC grows from here as records are stored; for Flash it is started again
    // when the proof is accepted.
    crc_ = VerifyCrcInitial;
    auto& summary = transferSummary();
    summary.requested = true;
    summary.outcome = TransferOutcome::Open;
    const auto select = memory == Memory::Flash ? TargetCommand::FlashSelect : TargetCommand::EepromSelect;
    send({toByte(select), toByte(TargetCommand::ProgrammingRequest)}, at, true);
}

// Valid only while a conversation is open.
TransferSummary& SimulatedBootLoader::transferSummary() {
    return transfer_ == Memory::Flash ? conversation_->flash : conversation_->eeprom;
}

std::size_t SimulatedBootLoader::recordSize() const {
    return transfer_ == Memory::Flash ? PageRecordSize : ByteRecordSize;
}

// ---- records -------------------------------------------------------------------------------

void SimulatedBootLoader::takeRecordByte(const ReceivedByte& byte) {
    record_.push_back(byte.value);
    // No record begins with FF FF: pages stop at 503 and EEPROM addresses at 4095.
    if (record_.size() == EndMarker.size() && std::ranges::equal(record_, EndMarker)) {
        auto& summary = transferSummary();
        // Records with a bad checksum are counted too, so a transfer is Refused only if the marker
        // came before any complete record.
        summary.outcome = summary.records == 0 ? TransferOutcome::Refused : TransferOutcome::Closed;
        log(byte.arrival,
            format("%s transfer %s", memoryName(transfer_), std::string(outcomeName(summary.outcome)).c_str()));
        record_.clear();
        transferClosed(byte.arrival);
        return;
    }
    if (record_.size() == recordSize()) completeRecord(byte.arrival);
}

void SimulatedBootLoader::completeRecord(Nanos at) {
    auto& summary = transferSummary();
    // Leaves the buffer empty for the next record, or for the same one sent again.
    const auto record = std::exchange(record_, {});
    ++summary.records;
    ++recordsThisConversation_;
    // Counts complete records over both transfers, repeated ones included: with 3, the line drops
    // on the third record to arrive, good or bad.
    const bool dropNow = config_.dropAfterRecords && recordsThisConversation_ == *config_.dropAfterRecords;

    const bool isFlash = transfer_ == Memory::Flash;
    // The Flash sum covers the page data and leaves out the two address bytes; the EEPROM sum
    // takes in the address. An EEPROM record 01 02 10 must therefore end in 13.
    const auto checked = isFlash ? std::span(record).subspan(2, PageDataSize) : std::span(record).first(3);
    const bool intact = sum(checked) == record.back();
    std::optional<std::uint8_t> repeat;
    if (!intact) {
        ++summary.checksumFailures;
        // Two kinds of failure, two repeat codes: a bad page and a bad EEPROM byte.
        repeat = toByte(isFlash ? TargetCommand::Repeat : TargetCommand::RepeatAlternate);
    } else if (takeInjectedRepeat()) {
        repeat = config_.repeatCode;
    }
    log(at,
        format("%s record %u (address bytes %02X %02X)%s", memoryName(transfer_), recordIndex_, record[0], record[1],
               !intact  ? ": checksum wrong"
               : repeat ? ": repeat injected"
                        : ""));

    if (repeat) {
        // A repeat stores nothing and leaves recordIndex_ and the phase as they are, so the next
        // record is taken as the same one again. On a drop the request is neither sent nor
        // counted.
        if (dropNow) return dropLine(at);
        ++summary.repeatsAsked;
        send({*repeat}, at, true);
        return;
    }
    // Storing comes before the drop: an intact record that triggers it may already be in memory
    // although the host never gets its acknowledgement.
    const Nanos writeTime = storeRecord(record, at);
    if (dropNow) return dropLine(at);
    // Zero comes from a configured write time of zero or from a record outside the writable
    // memory; both are acknowledged at once.
    if (writeTime > Nanos{0}) {
        // The part writes before it acknowledges; the host must wait for the acknowledgement.
        phase_ = Phase::Writing;
        writeDoneAt_ = at + writeTime;
        return;
    }
    acknowledge(at);
}

// Where several faults name the same record, the largest count applies, not the sum: 2 and 3 give
// three repeats. A fault without a memory matches both transfers. Only intact records use up a
// repeat, and acknowledge() clears the count for the next index.
bool SimulatedBootLoader::takeInjectedRepeat() {
    std::uint32_t times = 0;
    for (const auto& fault : config_.repeatFaults) {
        if (fault.recordIndex == recordIndex_ && (!fault.memory || *fault.memory == transfer_)) {
            times = std::max(times, fault.times);
        }
    }
    if (injectedAtIndex_ >= times) return false;
    ++injectedAtIndex_;
    return true;
}

// Returns how long the part is busy writing; records it cannot write are counted and skipped.
Nanos SimulatedBootLoader::storeRecord(std::span<const std::uint8_t> record, Nanos at) {
    auto& summary = transferSummary();
    // High byte first: 01 02 is 258. For Flash the number is a page, for the EEPROM a byte.
    const std::uint32_t address = record[0] * 256u + record[1];
    const DeviceSpec& device = *config_.device;
    if (transfer_ == Memory::Eeprom) {
        if (address >= device.eepromBytes) {
            ++summary.beyondMemory;
            log(at, format("eeprom address %u beyond the eeprom", address));
            return Nanos{0};
        }
        memory_.eeprom[address] = record[2];
        // The bit is flipped before the read-back below, so the proof's CRC shows the fault.
        if (config_.corruptEeprom == address) memory_.eeprom[address] ^= 0x01;
        ++summary.written;
        // Read back once written, as the proof has it.
        const std::array<std::uint8_t, 3> taken{record[0], record[1], memory_.eeprom[address]};
        crc_ = crc16Ccitt(taken, crc_);
        return config_.eepromByteWrite;
    }
    const std::uint64_t start = std::uint64_t{address} * PageDataSize;
    // The boot section is given in 16-bit words and lies at the top of the Flash: with 32768 bytes
    // and 2048 words it starts at 28672.
    const std::uint64_t bootStart = device.flashBytes - config_.bootWords * 2u;
    if (start + PageDataSize > device.flashBytes) {
        ++summary.beyondMemory;
        log(at, format("flash page %u beyond the flash", address));
        return Nanos{0};
    }
    // Comparing the page's end also catches a page that only partly reaches into the boot section.
    // Pages past the Flash have returned above, so none is counted twice.
    if (start + PageDataSize > bootStart) {
        ++summary.bootSection;
        log(at, format("flash page %u inside the boot section", address));
        return Nanos{0};
    }
    std::ranges::copy(record.subspan(2, PageDataSize), memory_.flash.begin() + static_cast<std::ptrdiff_t>(start));
    if (config_.corruptFlash && *config_.corruptFlash >= start && *config_.corruptFlash < start + PageDataSize)
        memory_.flash[*config_.corruptFlash] ^= 0x01;
    // One record may fill several of the part's own pages, each written separately: 256 bytes of
    // data on a part with 128-byte pages would count as 2 and take twice the page time. For the
    // EEPROM, written counts bytes.
    const std::uint32_t spmPages = PageDataSize / device.pageBytes;
    summary.written += spmPages;
    return config_.flashPageWrite * spmPages;
}

// Comes straight from completeRecord() or, after a write, from tick(), so the phase has to be set
// back. Records that storeRecord() skipped count as accepted too.
void SimulatedBootLoader::acknowledge(Nanos at) {
    phase_ = Phase::AwaitRecord;
    ++transferSummary().accepted;
    ++recordIndex_;
    injectedAtIndex_ = 0;
    send({toByte(TargetCommand::Acknowledge)}, at, true);
}

void SimulatedBootLoader::takeLockByte(const ReceivedByte& byte) {
    lockPair_.push_back(byte.value);
    if (lockPair_.size() < LockBitsPairSize) return;
    const std::uint8_t lock = lockPair_[0];
    const std::uint8_t complement = lockPair_[1];
    lockPair_.clear();
    auto& summary = *conversation_;
    summary.lockReceived = {{lock, complement}};
    // Tested first, because the refusal is not a value with its complement and would otherwise be
    // taken for a rejected pair.
    if (lock == EndMarkerByte && complement == EndMarkerByte) {
        summary.lockOutcome = LockOutcome::Refused;
    } else if (complement != static_cast<std::uint8_t>(~lock)) {
        summary.lockOutcome = LockOutcome::Rejected;
    } else {
        summary.lockOutcome = LockOutcome::Written;
        // Lock bits can only be programmed (1 to 0); only a chip erase clears them again.
        memory_.lockByte &= lock;
    }
    log(byte.arrival,
        format("lock bits %02X %02X %s", lock, complement, std::string(outcomeName(summary.lockOutcome)).c_str()));
    // Only a pair that was written keeps the part busy, for as long as one Flash page; after a
    // refused or rejected pair the script goes straight on.
    if (summary.lockOutcome == LockOutcome::Written && config_.flashPageWrite > Nanos{0}) {
        phase_ = Phase::WritingLockBits;
        writeDoneAt_ = byte.arrival + config_.flashPageWrite;
        return;
    }
    advance(byte.arrival);
}

// ---- the proof after a transfer -------------------------------------------------------------

void SimulatedBootLoader::transferClosed(Nanos at) {
    // A refusal reads as the end of an empty transfer: the offer goes out after both.
    if (!config_.offerProof) return advance(at);
    phase_ = Phase::AwaitProofAnswers;
    proofBytes_.clear();
    send({VerifyOffer, VerifyRequest}, at, true);
}

void SimulatedBootLoader::takeProofAnswer(const ReceivedByte& byte) {
    proofBytes_.push_back(byte.value);
    if (proofBytes_.size() < 2) return;
    // The offer is two bytes and draws two answers; the second alone decides, and the first is not
    // examined.
    const bool accepted = proofBytes_[1] == VerifyAcceptance;
    proofBytes_.clear();
    auto& summary = transferSummary();
    if (!accepted) {
        summary.proof = ProofOutcome::Declined;
        log(byte.arrival, format("%s proof declined", memoryName(transfer_)));
        return advance(byte.arrival);
    }
    // The EEPROM's CRC was built up while its records were stored and can go out at once. For
    // Flash nothing is sent yet: the host now names the pages to be read.
    if (transfer_ == Memory::Eeprom) return sendCrc(crc_, byte.arrival);
    crc_ = VerifyCrcInitial;
    phase_ = Phase::AwaitPageName;
}

void SimulatedBootLoader::takePageName(const ReceivedByte& byte) {
    proofBytes_.push_back(byte.value);
    if (proofBytes_.size() < 2) return;
    const std::array<std::uint8_t, 2> name{proofBytes_[0], proofBytes_[1]};
    proofBytes_.clear();
    // The host ends its list with the marker; if it named no page, the CRC sent is the initial
    // value.
    if (std::ranges::equal(name, EndMarker)) return sendCrc(crc_, byte.arrival);
    // What the part holds there: a page past the Flash reads as the page it wraps to.
    const std::size_t start = (name[0] * 256u + name[1]) * PageDataSize % memory_.flash.size();
    // The name goes in as received, ahead of the data and not wrapped, so the order of the pages
    // and any page named twice change the result.
    crc_ = crc16Ccitt(name, crc_);
    crc_ = crc16Ccitt(std::span(memory_.flash).subspan(start, PageDataSize), crc_);
    send({toByte(TargetCommand::Acknowledge)}, byte.arrival, true);
}

void SimulatedBootLoader::sendCrc(std::uint16_t crc, Nanos at) {
    auto& summary = transferSummary();
    summary.proof = ProofOutcome::Given;
    summary.crc = crc;
    log(at, format("%s proof: CRC 0x%04X", memoryName(transfer_), crc));
    // High byte first: 1D0F goes out as 1D, 0F. No answer is awaited, so the next step follows at
    // once.
    send({static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)}, at, false);
    advance(at);
}

// ---- time ----------------------------------------------------------------------------------

std::optional<Nanos> SimulatedBootLoader::deadline() const {
    // Only pings and writes move on by themselves; in the other phases there is no deadline, and
    // the loader waits for the host without limit.
    switch (phase_) {
        case Phase::Pinging:
            return std::min(nextPingAt_, pingTimeoutAt_);
        case Phase::Writing:
        case Phase::WritingLockBits:
            return writeDoneAt_;
        default:
            return std::nullopt;
    }
}

void SimulatedBootLoader::tick(Nanos now) {
    switch (phase_) {
        case Phase::Pinging:
            // Tested before the next ping, so that a tick late enough for both gives up and does
            // not ping once more.
            if (now >= pingTimeoutAt_) {
                // Unanswered: the loader gives up and starts the application.
                const std::size_t discarded = port_.discardUnread();
                pingsInFlight_ -= static_cast<std::uint32_t>(std::min<std::size_t>(discarded, pingsInFlight_));
                // No ping was answered, so all those still in flight may come back;
                // openConversation() allows for one fewer.
                latePingAllowance_ = pingsInFlight_;
                phase_ = Phase::Application;
                send({toByte(TargetCommand::ApplicationRunning)}, pingTimeoutAt_, false);
                log(pingTimeoutAt_, "no echo: application running");
            } else if (now >= nextPingAt_) {
                sendPing(now);
            }
            return;
        case Phase::Writing:
            // The planned time is passed on, not the current one, so a late tick() does not
            // lengthen the write.
            if (now >= writeDoneAt_) acknowledge(writeDoneAt_);
            return;
        case Phase::WritingLockBits:
            if (now >= writeDoneAt_) advance(writeDoneAt_);
            return;
        default:
            return;
    }
}

// ---- ends ----------------------------------------------------------------------------------

void SimulatedBootLoader::dropLine(Nanos at) {
    log(at, "line dropped");
    port_.drop();
    // Closed before the phase changes, so that the summary tells what the loader was waiting for
    // when the line dropped.
    closeConversation(ConversationEnd::Drop, at);
    phase_ = Phase::Dropped;
}

// The phase is left alone; only the summary is closed, and without an open conversation nothing
// happens.
void SimulatedBootLoader::interrupt(Nanos now) {
    if (conversation_) closeConversation(ConversationEnd::Interrupted, now);
}

// Needs an open conversation, which callers check or know from the phase. The phase and the
// buffers must still be as they were at the end, since stateText() reads them for any end but a
// complete one.
void SimulatedBootLoader::closeConversation(ConversationEnd end, Nanos at) {
    auto& summary = *conversation_;
    summary.end = end;
    summary.state = end == ConversationEnd::Complete ? "complete" : stateText();
    summary.lockByte = memory_.lockByte;
    summary.totalTime = at - conversationStart_;
    ended_.push_back(std::move(summary));
    conversation_.reset();
    // A wait left over from this conversation must not be measured as a turnaround in the next.
    awaitingAnswerSince_.reset();
}

std::string SimulatedBootLoader::stateText() const {
    switch (phase_) {
        case Phase::Off:
            return "off";
        case Phase::Pinging:
            return "pinging";
        case Phase::Application:
            return "application running";
        case Phase::AwaitQueryReply:
            return "awaiting the query reply";
        case Phase::AwaitEcho:
            return format("awaiting the echo of 0x%02X", expectedEcho_);
        case Phase::AwaitRecord:
            // Records are numbered from 0 by those acknowledged, so a record being repeated keeps
            // its number.
            return format("awaiting %s record %u (%zu of %zu bytes)", memoryName(transfer_), recordIndex_,
                          record_.size(), recordSize());
        case Phase::Writing:
            return format("writing %s record %u", memoryName(transfer_), recordIndex_);
        case Phase::AwaitLockBits:
            return format("awaiting the lock bits (%zu of 2 bytes)", lockPair_.size());
        case Phase::WritingLockBits:
            return "writing the lock bits";
        case Phase::AwaitProofAnswers:
            return format("awaiting the answers to the %s proof offer (%zu of 2)", memoryName(transfer_),
                          proofBytes_.size());
        case Phase::AwaitPageName:
            return format("awaiting the next page to prove (%zu of 2 bytes)", proofBytes_.size());
        case Phase::Dropped:
            return "line dropped";
    }
    return "?";
}

}  // namespace corvexia::target
