// Follows one port's conversation board by board: when a board begins, how far its
// transfers have come, and whether it ended programmed. Fed with the core's events and the
// time; it does no input or output of its own, so tests drive it by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "protocol/conversation_events.h"
#include "protocol/progress_watch.h"

namespace corvexia::cli {

using Clock = std::chrono::steady_clock;

// The memories the operator gave: the target must ask for each of them.
struct BoardPlan {
    bool flash = false;
    bool eeprom = false;
    bool lockBits = false;
    // A memory the boot loader cannot verify fails the board.
    bool requireVerify = false;
};

// How long a board may take: to begin its conversation (zero: no limit), and, once it has
// begun, from one step of it to the next (see ProgressWatch): bytes that advance nothing
// do not keep a board alive.
struct SilenceLimits {
    Clock::duration beforeConversation = std::chrono::seconds(30);
    Clock::duration inConversation = std::chrono::seconds(2);
};

enum class BoardResult { Programmed, Failed, Interrupted };
const char* resultName(BoardResult result);

// Why a board did not end programmed; its reason text says it in words, with the details.
enum class BoardFailure {
    None,
    TargetRestarted,         // a ping inside the conversation: the target started again
    RecordRepeatedTooOften,  // the same record asked for SameRecordLimit times in a row
    ApplicationInTransfer,   // the application started in the middle of a transfer
    MemoryNotAskedFor,       // the application started without asking for a memory given
    NotProgrammed,           // a memory or file problem (nothing good to send, a file that did not read)
    VerifyFailed,            // a memory does not hold what was sent, or its proof broke off
    NotVerified,             // the boot loader cannot verify, and the plan requires it
    Silent,                  // no step of its conversation for too long, silent or not
    EchoNotReachingTarget,   // only pings, for longer than the wait before a conversation
    NoTarget,                // no target answered within the wait
    LineLost,                // the line went away
    PassFailed,              // answering the target failed (memory running out, say)
    RecordNotWritten,        // its row in the board database could not be written
    Interrupted,             // the operator broke the run off
};
const char* memoryName(ConversationMemory memory);  // "Flash", "EEPROM"

// What the boot loader's proof of a memory came to: none (no transfer, or one that sent
// nothing), the CRC of what was sent, another CRC, or no offer to prove it.
enum class VerifyOutcome { None, Passed, Failed, NotOffered };

struct MemoryTally {
    bool started = false;
    bool ended = false;
    std::uint32_t total = 0;    // records the transfer sends
    std::uint32_t current = 0;  // the record last sent, from 0
    std::uint32_t repeats = 0;  // records sent again at the target's request
    std::uint32_t elapsedMs = 0;
    // What actually went out: records (each counted once) and bytes (repeats and the end
    // marker included).
    std::uint32_t recordsSent = 0;
    std::uint64_t bytesSent = 0;
    VerifyOutcome verify = VerifyOutcome::None;
    std::uint16_t crc = 0;          // Passed, Failed: the boot loader's CRC
    std::uint16_t expectedCrc = 0;  // Failed: the CRC of what was sent
};

struct BoardReport {
    unsigned number = 0;  // from 1, per port
    std::map<TargetField, std::string> info;
    BoardResult result = BoardResult::Failed;
    BoardFailure failure = BoardFailure::None;
    std::string reason;  // empty when programmed
    Clock::time_point started{};
    Clock::time_point ended{};
    std::chrono::system_clock::time_point startedWallClock{};
    std::chrono::system_clock::time_point endedWallClock{};
    // The target made a request (its conversation really began); a board that never did
    // (none came, or only its pings) has no seconds of its own.
    bool conversationBegun = false;
    // The board never came: its times are those of the wait, and it has no seconds of its
    // own.
    bool awaited = false;
    // Given when the board's conversation began, where the run gives serial numbers.
    std::optional<std::uint64_t> serialNumber;
    // Its row in the board database has been completed.
    bool recorded = false;
    MemoryTally flash;
    MemoryTally eeprom;
    std::optional<std::uint8_t> lockByte;

    std::string device() const;
    double seconds() const { return std::chrono::duration<double>(ended - started).count(); }
    // Whether the memories the board was sent were proved: nothing when there was nothing
    // to prove; false when one was not offered or did not hold.
    std::optional<bool> verified() const;
};

// How many boards ended which way: all a run keeps of its boards, so that an endless one
// grows no list.
struct BoardCounts {
    unsigned programmed = 0, failed = 0, interrupted = 0;

    unsigned total() const { return programmed + failed + interrupted; }
    void count(BoardResult result) {
        ++(result == BoardResult::Programmed ? programmed : result == BoardResult::Failed ? failed : interrupted);
    }
    BoardCounts& operator+=(const BoardCounts& other) {
        programmed += other.programmed;
        failed += other.failed;
        interrupted += other.interrupted;
        return *this;
    }
};

class BoardTracker {
public:
    // A record the target asks for again this many times in a row will not get through: the
    // line corrupts it every time, or the two ends have lost step (a stray byte), and the
    // target would go on asking for ever.
    static constexpr std::uint32_t SameRecordLimit = 10;
    // The most of an application's chatter a message shows.
    static constexpr std::size_t ChatterShown = 64;

    BoardTracker(BoardPlan plan, SilenceLimits limits) : plan_(plan), limits_(limits) {}

    // The port is open and the target may begin at any moment.
    void Start(Clock::time_point now);

    // Each returns the board that has just ended, if one has.
    std::optional<BoardReport> Note(const ConversationEvent& event, Clock::time_point now);
    // Something went wrong for the board under way (a file that could not be read): it
    // fails when it ends, with the first such reason.
    void Problem(const std::string& text);
    // The board under way fails now, with this reason; none when no board is under way.
    std::optional<BoardReport> Fail(BoardFailure failure, const std::string& reason, Clock::time_point now);
    std::optional<BoardReport> CheckSilence(Clock::time_point now);
    // The line has gone: the board under way, or the one that was awaited, has failed.
    BoardReport LineLost(const std::string& reason, Clock::time_point now);
    std::optional<BoardReport> Interrupt(Clock::time_point now);

    bool InConversation() const { return board_.has_value(); }
    // The board under way, or the last one that ended.
    const BoardReport& Current() const { return board_ ? *board_ : last_; }
    // The memory whose transfer is under way, if any.
    ConversationMemory ActiveMemory() const { return active_; }
    // True once, when the target has told what it is and gone on to its requests.
    bool TakeIdentified();
    // True once, when the board under way has made its first request: from then on it is
    // a board. Before that its bytes may be an application's chatter.
    bool TakeConversationBegun();
    // Bytes that began no conversation (an application printing "USART ready" between
    // boards: its U reads as a ping, its A as a device code), once they are given up: the
    // printable ones, for a message. They count as no board. Such bytes hold one that no
    // boot loader sends before its first request, and end with the line falling quiet, the
    // application's start code or a fresh ping.
    std::optional<std::string> TakeChatter();
    // The board under way counts as none: its line went away before it made a request.
    void DropUnbegun();
    // The serial number the board under way was given.
    void SetSerialNumber(std::optional<std::uint64_t> number) {
        if (board_) board_->serialNumber = number;
    }
    unsigned BoardsEnded() const { return ended_; }

private:
    std::optional<BoardReport> targetByte(std::uint8_t byte, Clock::time_point now);
    // The board ends as restarted, and the next one begins with the ping at pingAt.
    BoardReport restart(Clock::time_point pingAt, Clock::time_point now);
    std::optional<BoardReport> recordSent(const conversation::RecordSent& sent, Clock::time_point now);
    std::optional<BoardReport> verification(const ConversationEvent& event, Clock::time_point now);
    // The board fails with this when it ends, unless it has a problem already.
    void problem(BoardFailure failure, const std::string& text);
    void begin(Clock::time_point now);
    // The board that was awaited since waitingSince_ and never came.
    void beginAwaited(Clock::time_point now);
    BoardReport finish(BoardResult result, BoardFailure failure, std::string reason, Clock::time_point now);
    std::optional<BoardReport> finishApplicationRunning(Clock::time_point now);
    // Where the conversation stands, for a failure's reason.
    std::string whereText() const;
    std::string missingText() const;
    MemoryTally& tally(ConversationMemory memory);
    // A board that never made a request is the application's chatter: gone, and counted
    // as none.
    std::optional<BoardReport> dropChatter();
    // Bytes since the ping that no boot loader sends, and no request yet: an application
    // talking, not a board.
    bool chatter() const { return board_ && !board_->conversationBegun && foreign_ && !binary_; }

    BoardPlan plan_;
    SilenceLimits limits_;
    std::optional<BoardReport> board_;
    BoardReport last_;
    std::string problem_;
    BoardFailure problemFailure_ = BoardFailure::NotProgrammed;
    ConversationMemory active_ = ConversationMemory::None;
    // The memory whose proof the boot loader is giving, if any.
    ConversationMemory verifying_ = ConversationMemory::None;
    bool pastPing_ = false;  // the board has sent something other than pings
    // A ping inside a transfer: a stray byte if the transfer's acknowledgements go on, else
    // the target started again at that moment.
    std::optional<Clock::time_point> pingInTransfer_;
    ProgressWatch progress_;
    bool identified_ = false;
    bool identifiedTaken_ = false;
    bool begunTaken_ = false;
    // Since the ping, a byte that no boot loader sends before a request: printable text, or
    // anything else (a line held low, noise).
    bool foreign_ = false;
    bool binary_ = false;
    Clock::time_point lastByte_{};
    std::string bytes_;  // the printable bytes of the board under way, for chatter
    std::optional<std::string> chatter_;
    std::uint32_t sameRecordAgain_ = 0;  // times in a row the record under way was sent again
    Clock::time_point waitingSince_{};
    bool started_ = false;  // Start has been called
    unsigned ended_ = 0;
};

}  // namespace corvexia::cli
