// The simulated boot loader: the target's side of the conversation, as a state machine fed
// with the host's bytes and the passing of time. It never reads a clock and never touches a
// terminal; the pty front end (or a test) supplies both through TargetPort and the times it
// passes in.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device_table.h"
#include "protocol/commands.h"
#include "target_memory.h"

namespace corvexia::target {

using Nanos = std::chrono::nanoseconds;

// One byte from the host: the moment its start bit began and the moment its stop bit ended.
// Without a timing model the two are the moment it was read.
struct ReceivedByte {
    std::uint8_t value;
    Nanos start;
    Nanos arrival;
};

// The line settings the host has put on its end of the line.
struct LineSettings {
    std::uint32_t baud = 0;
    unsigned dataBits = 8;
    char parity = 'N';
    unsigned stopBits = 1;

    bool isEightNoneOne() const { return dataBits == 8 && parity == 'N' && stopBits == 1; }
    std::string text() const;  // "115200 8N1"
};

// The boot loader's view of its serial line.
class TargetPort {
public:
    virtual ~TargetPort() = default;
    // Queues bytes behind those still going out, the first no earlier than `at`; returns the
    // moment the last bit of the last one has left.
    virtual Nanos send(std::span<const std::uint8_t> bytes, Nanos at) = 0;
    // Throws away what the host has not read yet (a line nobody listens to keeps nothing);
    // returns how many bytes that was.
    virtual std::size_t discardUnread() = 0;
    // A reset stops the transmitter: bytes not yet on the line are lost.
    virtual void abortOutput() = 0;
    // The cable is pulled.
    virtual void drop() = 0;
    virtual std::optional<LineSettings> hostLine() = 0;
    // When the byte due to have left at `due` actually reached the host's side: later than
    // `due` when the program was late to write it (waiting for a core on a busy machine).
    virtual Nanos handedOverAt(Nanos due) const { return due; }
};

enum class Memory { Flash, Eeprom };

// Fault injection: the record with this index within its transfer (the count of records
// acknowledged before it) is answered with the repeat code `times` times before it is taken.
struct RepeatFault {
    std::optional<Memory> memory;  // empty: both transfers
    std::uint32_t recordIndex = 0;
    std::uint32_t times = 1;
};

struct BootLoaderConfig {
    const DeviceSpec* device = nullptr;
    std::uint32_t bootWords = 0;
    bool requestFlash = false;
    bool requestEeprom = false;
    bool requestLockBits = false;
    bool sendQuery = false;
    bool sendJunk = false;
    // While pinging, a ping goes out as the first byte of a reset text arrives, as one
    // already on its way would: the host must not take its echo for the answer to the
    // pings that follow the reset.
    bool pingDuringResetText = false;
    Nanos pingInterval = std::chrono::milliseconds(30);
    Nanos pingTimeout = std::chrono::milliseconds(3000);
    std::string resetText = DefaultResetString;
    std::uint32_t baud = 0;   // 0: no timing model
    Nanos flashPageWrite{0};  // per SPM page
    Nanos eepromByteWrite{0};
    std::vector<RepeatFault> repeatFaults;
    std::uint8_t repeatCode = toByte(TargetCommand::Repeat);
    std::optional<std::uint32_t> dropAfterRecords;
    // After each transfer's end marker, offer to prove the memory by a CRC of what it holds
    // (0xD6 0xC3), as Corvexia's boot loader does; a loader of the design does not.
    bool offerProof = false;
    // Faults: the byte at this Flash or EEPROM address changes (its lowest bit) once it is
    // written, so that what the part holds is not what it was sent.
    std::optional<std::uint32_t> corruptFlash;
    std::optional<std::uint32_t> corruptEeprom;
};

// Bytes without an action of their own that the loader sends between commands when asked
// to; the host echoes each. 0x6A is one of the gaps in the Flash-size codes.
constexpr std::array<std::uint8_t, 4> JunkBytes{0x00, 0x6A, 0x75, 0xA5};

enum class ConversationEnd { Complete, Reset, Drop, Interrupted };
std::string_view endName(ConversationEnd end);

// How a transfer the loader asked for went: the host refused it (its first record was the
// end marker), closed it with the end marker, or it was still open when the conversation
// ended.
enum class TransferOutcome { NotRequested, Refused, Closed, Open };
std::string_view outcomeName(TransferOutcome outcome);

// The lock pair: refused (FF FF), written, rejected (the complement did not match), or
// still awaited when the conversation ended.
enum class LockOutcome { NotRequested, Refused, Written, Rejected, Open };
std::string_view outcomeName(LockOutcome outcome);

// What came of the offer to prove a memory after its transfer: none made, the host's echo
// (a host that does not verify), or the CRC given.
enum class ProofOutcome { NotOffered, Declined, Given };
std::string_view outcomeName(ProofOutcome outcome);

struct TransferSummary {
    bool requested = false;
    TransferOutcome outcome = TransferOutcome::NotRequested;
    ProofOutcome proof = ProofOutcome::NotOffered;
    std::uint16_t crc = 0;       // Given: the CRC sent
    std::uint32_t records = 0;   // complete records received, repeated ones included
    std::uint32_t accepted = 0;  // records acknowledged
    std::uint32_t repeatsAsked = 0;
    std::uint32_t checksumFailures = 0;
    std::uint32_t beyondMemory = 0;
    std::uint32_t bootSection = 0;  // Flash records aimed at the loader's own section
    std::uint32_t written = 0;      // SPM pages (Flash) or bytes (EEPROM) written
};

struct ConversationSummary {
    unsigned number = 0;
    ConversationEnd end = ConversationEnd::Complete;
    std::string state;  // where the conversation stood when it ended
    std::string device;
    TransferSummary flash;
    TransferSummary eeprom;
    LockOutcome lockOutcome = LockOutcome::NotRequested;
    std::optional<std::array<std::uint8_t, 2>> lockReceived;
    std::uint8_t lockByte = ErasedByte;
    std::uint32_t unexpectedBytes = 0;
    std::uint32_t latePingEchoes = 0;
    std::uint32_t lineErrors = 0;  // host line not 8N1, or not at the modelled speed
    std::optional<LineSettings> hostLine;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    std::uint32_t wireBaud = 0;  // speed the wire time is reckoned at; 0 when unknown
    Nanos totalTime{0};
    std::vector<Nanos> turnarounds;

    std::uint32_t recordsReceived() const { return flash.records + eeprom.records; }
    std::uint32_t repeatsAsked() const { return flash.repeatsAsked + eeprom.repeatsAsked; }
    std::uint32_t refusals() const;
    std::uint32_t errors() const;
    Nanos wireTime() const;
};

class SimulatedBootLoader {
public:
    using Log = std::function<void(Nanos, std::string_view)>;

    SimulatedBootLoader(BootLoaderConfig config, TargetPort& port, Log log = {});

    void powerOn(Nanos now);
    // Another board, blank, takes this one's place and starts from its reset (a production
    // line putting the next board on the programmer).
    void replaceBoard(Nanos now);
    void receive(const ReceivedByte& byte);
    // Runs what is due at `now`: pings, the ping time-out, the end of a write.
    void tick(Nanos now);
    std::optional<Nanos> deadline() const;
    // When the host's answer to the last command may begin (its last bit), while the target
    // awaits one.
    std::optional<Nanos> answerDueFrom() const { return awaitingAnswerSince_; }
    // Ends an open conversation from outside (the simulator is being stopped).
    void interrupt(Nanos now);

    bool dropped() const { return phase_ == Phase::Dropped; }
    bool conversationOpen() const { return conversation_.has_value(); }
    std::vector<ConversationSummary> takeEndedConversations();
    const TargetMemory& memory() const { return memory_; }
    const BootLoaderConfig& config() const { return config_; }
    std::string stateText() const;

private:
    enum class Phase {
        Off,
        Pinging,
        Application,
        AwaitQueryReply,
        AwaitEcho,
        AwaitRecord,
        Writing,
        AwaitLockBits,
        WritingLockBits,
        AwaitProofAnswers,  // the host's two answers to the offer
        AwaitPageName,      // the next page to prove, or FF FF
        Dropped
    };
    enum class Step { Query, Junk, Flash, Eeprom, LockBits, Finish };

    bool atBoundary() const;
    bool isAwaitedSingleByte(std::uint8_t value) const;
    void continueResetMatch(const ReceivedByte& byte);
    void resetByText();
    void process(const ReceivedByte& byte);
    bool swallowLatePingEcho(const ReceivedByte& byte);
    void countUnexpected(const ReceivedByte& byte);

    void startPinging(Nanos at);
    void sendPing(Nanos at);
    void openConversation(const ReceivedByte& echo);
    void advance(Nanos at);
    void sendJunkByte(Nanos at);
    void startTransfer(Memory memory, Nanos at);
    void takeRecordByte(const ReceivedByte& byte);
    void completeRecord(Nanos at);
    bool takeInjectedRepeat();
    Nanos storeRecord(std::span<const std::uint8_t> record, Nanos at);
    void acknowledge(Nanos at);
    void takeLockByte(const ReceivedByte& byte);
    // The end marker is in: offer the proof, or go on.
    void transferClosed(Nanos at);
    void takeProofAnswer(const ReceivedByte& byte);
    void takePageName(const ReceivedByte& byte);
    void sendCrc(std::uint16_t crc, Nanos at);
    void dropLine(Nanos at);
    void closeConversation(ConversationEnd end, Nanos at);

    Nanos send(std::span<const std::uint8_t> bytes, Nanos at, bool expectsAnswer);
    Nanos send(std::initializer_list<std::uint8_t> bytes, Nanos at, bool expectsAnswer) {
        return send(std::span<const std::uint8_t>(bytes.begin(), bytes.size()), at, expectsAnswer);
    }
    TransferSummary& transferSummary();
    std::size_t recordSize() const;
    void log(Nanos at, std::string_view text) const;

    BootLoaderConfig config_;
    TargetPort& port_;
    Log log_;
    TargetMemory memory_;
    std::vector<std::uint8_t> infoCodes_;

    Phase phase_ = Phase::Off;
    std::deque<Step> plan_;
    std::optional<ConversationSummary> conversation_;
    std::vector<ConversationSummary> ended_;
    unsigned conversationCount_ = 0;
    Nanos conversationStart_{0};
    std::optional<Nanos> awaitingAnswerSince_;

    Nanos nextPingAt_{0};
    Nanos pingTimeoutAt_{0};
    std::uint32_t pingsInFlight_ = 0;  // pings the host has picked up and may still echo
    std::uint32_t latePingAllowance_ = 0;
    std::uint32_t idleUnexpected_ = 0;  // counted before a conversation opens
    std::uint32_t idleLatePingEchoes_ = 0;

    std::vector<ReceivedByte> heldForReset_;
    std::uint8_t expectedEcho_ = 0;
    std::size_t junkIndex_ = 0;

    Memory transfer_ = Memory::Flash;
    std::vector<std::uint8_t> record_;
    std::uint32_t recordIndex_ = 0;
    std::uint32_t injectedAtIndex_ = 0;
    std::uint32_t recordsThisConversation_ = 0;
    std::vector<std::uint8_t> lockPair_;
    Nanos writeDoneAt_{0};
    std::vector<std::uint8_t> proofBytes_;  // the answers, or a page name, so far
    // The CRC of the EEPROM bytes taken in this transfer (each read back once written), or of
    // the Flash pages named so far.
    std::uint16_t crc_ = 0;
};

}  // namespace corvexia::target
