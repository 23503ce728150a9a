// The board tracker decides a board's result from the core's events alone: these
// conversations are typed in as the target would lead them.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/cli/board_tracker.h"

namespace corvexia::cli {
namespace {

using namespace std::chrono_literals;
namespace c = conversation;
using M = ConversationMemory;
using Events = std::vector<ConversationEvent>;

ConversationEvent byte(std::uint8_t value) {
    return c::TargetByte{value};
}
const TargetInfoCode* codeOf(std::uint8_t value) {
    return &*std::find_if(TargetInfoCodes.begin(), TargetInfoCodes.end(),
                          [value](const TargetInfoCode& code) { return code.code == value; });
}
// An information code: its byte, then what it says.
Events info(std::uint8_t value) {
    return {byte(value), c::TargetInfo{codeOf(value)}};
}
ConversationEvent started(M memory, std::uint32_t count) {
    return c::TransferStarted{memory, count};
}
ConversationEvent sent(M memory, std::uint32_t index, std::uint32_t count, bool repeat = false) {
    return c::RecordSent{memory, index, count, 0, repeat};
}
ConversationEvent ended(M memory, std::uint32_t count) {
    return c::TransferEnded{memory, count, 0, 12};
}

Events join(std::initializer_list<Events> parts) {
    Events all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Ping, the ATmega32's codes, then the requests the test adds.
Events opening() {
    return join({{byte(0x55)}, info(0x45), info(0x53), info(0x65), info(0x6E), info(0x32)});
}
Events flashTransfer(bool withRepeat = false) {
    Events events{byte(0x28), byte(0x3F), started(M::Flash, 2), sent(M::Flash, 0, 2)};
    if (withRepeat) events.insert(events.end(), {byte(0x2D), sent(M::Flash, 0, 2, true)});
    events.insert(events.end(), {byte(0x7E), sent(M::Flash, 1, 2), byte(0x7E), ended(M::Flash, 2)});
    return events;
}
Events eepromTransfer() {
    return {byte(0x29), byte(0x3F), started(M::Eeprom, 1), sent(M::Eeprom, 0, 1), byte(0x7E), ended(M::Eeprom, 1)};
}
Events refusedEeprom() {
    return {byte(0x29), byte(0x3F), c::MemoryRefused{M::Eeprom}};
}
Events lockBits() {
    return {byte(0x26), c::LockBitsSent{0xFB}};
}
// A byte the core took as a step of the boot loader's proof.
ConversationEvent proof(std::uint8_t value) {
    return c::TargetByte{value, true};
}
// The boot loader's proof of the two-page Flash, ending with its CRC.
Events flashProof(ConversationEvent outcome, std::uint16_t crc = 0x3C8E) {
    return {byte(0xD6),
            proof(0xC3),
            c::VerifyAccepted{M::Flash, 2},
            proof(0x7E),
            c::VerifyPageRead{0, 2},
            proof(0x7E),
            c::VerifyPageRead{1, 2},
            proof(static_cast<std::uint8_t>(crc >> 8)),
            proof(static_cast<std::uint8_t>(crc)),
            outcome};
}
Events flashProved() {
    return flashProof(c::VerifyPassed{M::Flash, 0x3C8E});
}
Events eepromProved() {
    return {byte(0xD6),  proof(0xC3), c::VerifyAccepted{M::Eeprom, 0},
            proof(0xCB), proof(0x6E), c::VerifyPassed{M::Eeprom, 0xCB6E}};
}
Events application() {
    return {byte(0x40), c::ApplicationRunning{}};
}

struct Fed {
    std::vector<BoardReport> boards;
    BoardTracker tracker;
    Clock::time_point now{};
};

void feed(Fed& fed, const Events& events) {
    // Time passes only with the target's bytes: the last byte came at fed.now.
    for (const ConversationEvent& event : events) {
        if (std::holds_alternative<c::TargetByte>(event)) fed.now += 1ms;
        if (auto board = fed.tracker.Note(event, fed.now)) fed.boards.push_back(*board);
    }
}

struct ResultCase {
    const char* name;
    BoardPlan plan;
    Events events;
    BoardResult result;
    BoardFailure failure;
    const char* reason;
};

class Results : public ::testing::TestWithParam<ResultCase> {};

TEST_P(Results, FollowWhatTheTargetAskedFor) {
    const ResultCase& c = GetParam();
    Fed fed{{}, BoardTracker(c.plan, {}), {}};
    fed.tracker.Start(fed.now);
    feed(fed, c.events);
    ASSERT_EQ(fed.boards.size(), 1u);
    const BoardReport& board = fed.boards[0];
    EXPECT_EQ(board.result, c.result);
    EXPECT_EQ(board.failure, c.failure);
    EXPECT_EQ(board.reason, c.reason);
    EXPECT_EQ(board.number, 1u);
    const bool told = std::any_of(c.events.begin(), c.events.end(),
                                  [](const auto& event) { return std::holds_alternative<c::TargetInfo>(event); });
    EXPECT_EQ(board.device(), told ? "ATmega32" : "");
    EXPECT_FALSE(fed.tracker.InConversation());
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Results,
    ::testing::Values(
        ResultCase{"FlashOnly",
                   {true, false, false},
                   join({opening(), flashTransfer(), application()}),
                   BoardResult::Programmed,
                   BoardFailure::None,
                   ""},
        ResultCase{"AnUnaskedMemoryRefusedIsNoFailure",
                   {true, false, false},
                   join({opening(), flashTransfer(), refusedEeprom(), lockBits(), application()}),
                   BoardResult::Programmed,
                   BoardFailure::None,
                   ""},
        ResultCase{"EveryMemory",
                   {true, true, true},
                   join({opening(), flashTransfer(true), eepromTransfer(), lockBits(), application()}),
                   BoardResult::Programmed,
                   BoardFailure::None,
                   ""},
        ResultCase{"GivenEepromNeverAskedFor",
                   {true, true, false},
                   join({opening(), flashTransfer(), application()}),
                   BoardResult::Failed,
                   BoardFailure::MemoryNotAskedFor,
                   "the target started its application without asking for the EEPROM"},
        ResultCase{"NothingAskedFor",
                   {true, true, true},
                   join({opening(), application()}),
                   BoardResult::Failed,
                   BoardFailure::MemoryNotAskedFor,
                   "the target started its application without asking for the Flash, the EEPROM and the lock bits"},
        ResultCase{"NoEchoTimeOutStartsTheApplication",
                   {true, false, false},
                   join({{byte(0x55)}, application()}),
                   BoardResult::Failed,
                   BoardFailure::MemoryNotAskedFor,
                   "the target started its application without asking for the Flash"},
        ResultCase{"NothingGoodToSendFailsTheBoard",
                   {true, true, false},
                   join({opening(),
                         {byte(0x28), byte(0x3F), c::NotProgrammed{M::Flash, c::BeyondTarget{0x2000, codeOf(0x6C)}}},
                         eepromTransfer(),
                         application()}),
                   BoardResult::Failed,
                   BoardFailure::NotProgrammed,
                   "Flash not programmed: the image has page 32 (from 0x02000), beyond the target's 8k Bytes of Flash"},
        ResultCase{"EveryMemoryProved",
                   {true, true, false, true},
                   join({opening(), flashTransfer(), flashProved(), eepromTransfer(), eepromProved(), application()}),
                   BoardResult::Programmed,
                   BoardFailure::None,
                   ""},
        // The conversation goes on to its end; the board fails then, with the first problem.
        ResultCase{"AFlashThatDoesNotHoldWhatWasSent",
                   {true, true, false},
                   join({opening(), flashTransfer(), flashProof(c::VerifyFailed{M::Flash, 0x3C8F, 0x3C8E}),
                         eepromTransfer(), eepromProved(), application()}),
                   BoardResult::Failed,
                   BoardFailure::VerifyFailed,
                   "verify failed: Flash CRC 0x3C8F expected 0x3C8E"},
        // The CRC is data: its 0x55 is no restart, its 0x26 no lock-bits request.
        ResultCase{
            "ACrcThatReadsAsCommands",
            {true, false, false},
            join({opening(), flashTransfer(), flashProof(c::VerifyPassed{M::Flash, 0x5526}, 0x5526), application()}),
            BoardResult::Programmed,
            BoardFailure::None,
            ""},
        ResultCase{"ALoaderThatCannotVerify",
                   {true, true, false},
                   join({opening(),
                         flashTransfer(),
                         {byte(0x29), c::VerifyNotOffered{M::Flash}, byte(0x3F)},
                         {started(M::Eeprom, 1), sent(M::Eeprom, 0, 1), byte(0x7E), ended(M::Eeprom, 1)},
                         {byte(0x40), c::VerifyNotOffered{M::Eeprom}, c::ApplicationRunning{}}}),
                   BoardResult::Programmed,
                   BoardFailure::None,
                   ""},
        ResultCase{
            "ALoaderThatCannotVerifyWhereVerifyingIsRequired",
            {true, false, false, true},
            join({opening(), flashTransfer(), {byte(0x40), c::VerifyNotOffered{M::Flash}, c::ApplicationRunning{}}}),
            BoardResult::Failed,
            BoardFailure::NotVerified,
            "not verified: the boot loader cannot verify, and --require-verify asks for it"},
        // A transfer that sent nothing has nothing to prove.
        ResultCase{"NothingSentNothingRequired",
                   {false, true, false, true},
                   join({opening(),
                         {byte(0x29), byte(0x3F), started(M::Eeprom, 0), ended(M::Eeprom, 0)},
                         {byte(0xD6), byte(0xC3)},
                         application()}),
                   BoardResult::Programmed,
                   BoardFailure::None,
                   ""},
        ResultCase{"AProofBrokenOff",
                   {true, false, false},
                   join({opening(),
                         flashTransfer(),
                         {byte(0xD6), proof(0xC3), c::VerifyAccepted{M::Flash, 2}, c::VerifyAborted{M::Flash, {}}}}),
                   BoardResult::Failed,
                   BoardFailure::VerifyFailed,
                   "verify failed: the target fell silent for 2 s while proving the Flash"},
        ResultCase{
            "ApplicationInsideATransfer",
            {true, false, false},
            join({opening(), {byte(0x28), byte(0x3F), started(M::Flash, 2), sent(M::Flash, 0, 2)}, application()}),
            BoardResult::Failed,
            BoardFailure::ApplicationInTransfer,
            "the target started its application in the Flash transfer at record 1 of 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardTracker, TheBoardTellsWhatTheProofCameTo) {
    Fed proved{{}, BoardTracker({true, true, false}, {}), {}};
    feed(proved, join({opening(), flashTransfer(), flashProved(), eepromTransfer(), eepromProved(), application()}));
    ASSERT_EQ(proved.boards.size(), 1u);
    EXPECT_EQ(proved.boards[0].verified(), true);
    EXPECT_EQ(proved.boards[0].flash.verify, VerifyOutcome::Passed);
    EXPECT_EQ(proved.boards[0].flash.crc, 0x3C8E);
    EXPECT_EQ(proved.boards[0].eeprom.crc, 0xCB6E);

    Fed design{{}, BoardTracker({true, false, false}, {}), {}};
    feed(design,
         join({opening(), flashTransfer(), {byte(0x40), c::VerifyNotOffered{M::Flash}, c::ApplicationRunning{}}}));
    ASSERT_EQ(design.boards.size(), 1u);
    EXPECT_EQ(design.boards[0].verified(), false);
    EXPECT_EQ(design.boards[0].flash.verify, VerifyOutcome::NotOffered);

    Fed nothing{{}, BoardTracker({false, false, true}, {}), {}};
    feed(nothing, join({opening(), lockBits(), application()}));
    ASSERT_EQ(nothing.boards.size(), 1u);
    EXPECT_EQ(nothing.boards[0].verified(), std::nullopt) << "nothing sent, nothing to prove";
}

// A loader that restarts in the middle of its proof ends that board at its ping; the proof
// it broke off is none of the next board's.
TEST(BoardTracker, ARestartWhileProvingEndsThatBoardOnly) {
    Fed fed{{}, BoardTracker({true, false, false}, {}), {}};
    feed(fed, join({opening(), flashTransfer(), {byte(0xD6), proof(0xC3), c::VerifyAccepted{M::Flash, 2}}}));
    feed(fed, {byte(0x55), c::VerifyAborted{M::Flash, 0x55}, c::PingEchoed{}});
    ASSERT_EQ(fed.boards.size(), 1u);
    EXPECT_EQ(fed.boards[0].failure, BoardFailure::TargetRestarted);
    EXPECT_EQ(fed.boards[0].reason, "the target restarted while proving the Flash");
    EXPECT_TRUE(fed.tracker.InConversation());
    feed(fed, join({info(0x45), flashTransfer(), flashProved(), application()}));
    ASSERT_EQ(fed.boards.size(), 2u);
    EXPECT_EQ(fed.boards[1].result, BoardResult::Programmed);
}

TEST(BoardTracker, ProblemDuringTheBoardFailsItWithTheFirstReason) {
    Fed fed{{}, BoardTracker({false, true, false}, {}), {}};
    feed(fed, opening());
    fed.tracker.Problem("Cannot read e.hex: Permission denied");
    fed.tracker.Problem("a later one");
    feed(fed, join({eepromTransfer(), application()}));
    ASSERT_EQ(fed.boards.size(), 1u);
    EXPECT_EQ(fed.boards[0].result, BoardResult::Failed);
    EXPECT_EQ(fed.boards[0].reason, "Cannot read e.hex: Permission denied");
}

TEST(BoardTracker, ApplicationTalkBetweenBoardsIsNoBoardAndTheNextPingIs) {
    Fed fed{{}, BoardTracker({true, false, false}, {}), {}};
    feed(fed, join({opening(), flashTransfer(true), application(), {byte('h'), byte('i')}}));
    EXPECT_FALSE(fed.tracker.InConversation()) << "the application's own output begins no board";
    feed(fed, join({opening(), flashTransfer(), application()}));
    ASSERT_EQ(fed.boards.size(), 2u);
    EXPECT_EQ(fed.boards[1].number, 2u);
    EXPECT_EQ(fed.boards[1].result, BoardResult::Programmed);
    EXPECT_EQ(fed.boards[0].flash.repeats, 1u);
    EXPECT_EQ(fed.boards[1].flash.repeats, 0u) << "each board counts its own repeats";
    EXPECT_EQ(fed.tracker.BoardsEnded(), 2u);
}

TEST(BoardTracker, PingInsideAConversationIsARestartThatFailsTheBoard) {
    Fed fed{{}, BoardTracker({true, false, false}, {}), {}};
    feed(fed, join({opening(), flashTransfer()}));
    feed(fed, {byte(0x55)});
    ASSERT_EQ(fed.boards.size(), 1u) << "outside a transfer a ping is a restart at once";
    EXPECT_EQ(fed.boards[0].failure, BoardFailure::TargetRestarted);
    EXPECT_EQ(fed.boards[0].reason, "the target restarted after the Flash transfer");
    EXPECT_TRUE(fed.tracker.InConversation()) << "the restart begins the next board";
    feed(fed, join({info(0x45), flashTransfer(), application()}));
    ASSERT_EQ(fed.boards.size(), 2u);
    EXPECT_EQ(fed.boards[1].result, BoardResult::Programmed);
}

// Inside a transfer a ping is a restart only if the target goes on as a new board would:
// the board that ends there began at the ping.
TEST(BoardTracker, APingInsideATransferFollowedByANewOpeningIsARestart) {
    Fed fed{{}, BoardTracker({true, false, false}, {}), {}};
    feed(fed, join({opening(), {byte(0x28), byte(0x3F), started(M::Flash, 2), sent(M::Flash, 0, 2)}}));
    feed(fed, {byte(0x55)});
    const Clock::time_point pingAt = fed.now;
    EXPECT_TRUE(fed.boards.empty()) << "not yet known: a stray byte, or a restart";
    feed(fed, join({info(0x45), flashTransfer(), application()}));
    ASSERT_EQ(fed.boards.size(), 2u);
    EXPECT_EQ(fed.boards[0].reason, "the target restarted in the Flash transfer at record 1 of 2");
    EXPECT_EQ(fed.boards[1].started, pingAt);
    EXPECT_EQ(fed.boards[1].result, BoardResult::Programmed);
}

// A stray 0x55 on the line inside a transfer whose records go on being acknowledged is one
// physical board, not a failed one and a programmed one with no device.
TEST(BoardTracker, AStrayPingInsideATransferIsTheSameBoard) {
    Fed fed{{}, BoardTracker({true, false, false}, {}), {}};
    feed(fed, join({opening(), {byte(0x28), byte(0x3F), started(M::Flash, 2), sent(M::Flash, 0, 2)}}));
    feed(fed, {byte(0x55)});
    feed(fed, {byte(0x7E), sent(M::Flash, 1, 2), byte(0x7E), ended(M::Flash, 2)});
    feed(fed, application());
    ASSERT_EQ(fed.boards.size(), 1u);
    EXPECT_EQ(fed.boards[0].result, BoardResult::Programmed);
    EXPECT_EQ(fed.boards[0].device(), "ATmega32");
}

// A transfer that began before the board's ping is none of the board's: its end does not
// make the board programmed.
TEST(BoardTracker, ATransferBegunBeforeThePingCountsForNoBoard) {
    Fed fed{{}, BoardTracker({true, false, false}, {}), {}};
    fed.tracker.Start(fed.now);
    feed(fed, {byte(0x28), byte(0x3F), started(M::Flash, 1), sent(M::Flash, 0, 1)});
    feed(fed, join({opening(), {byte(0x7E), ended(M::Flash, 1)}, application()}));
    ASSERT_EQ(fed.boards.size(), 1u);
    EXPECT_EQ(fed.boards[0].result, BoardResult::Failed);
    EXPECT_EQ(fed.boards[0].reason, "the target started its application without asking for the Flash");
    EXPECT_FALSE(fed.boards[0].flash.started);
}

// A record refused over and over would keep the board going for ever.
TEST(BoardTracker, TheSameRecordAskedForAgainAndAgainFailsTheBoard) {
    Fed fed{{}, BoardTracker({true, false, false}, {}), {}};
    feed(fed, join({opening(), {byte(0x28), byte(0x3F), started(M::Flash, 3), sent(M::Flash, 0, 3)}}));
    // A noisy line: record 1 gets through after nine refusals, and the count starts again.
    for (std::uint32_t i = 1; i < BoardTracker::SameRecordLimit; ++i)
        feed(fed, {byte(0x2D), sent(M::Flash, 0, 3, true)});
    feed(fed, {byte(0x7E), sent(M::Flash, 1, 3)});
    for (std::uint32_t i = 1; i < BoardTracker::SameRecordLimit; ++i)
        feed(fed, {byte(0x2D), sent(M::Flash, 1, 3, true)});
    EXPECT_TRUE(fed.boards.empty()) << "nine refusals in a row are a noisy line, not yet a failure";
    feed(fed, {byte(0x2D), sent(M::Flash, 1, 3, true)});
    ASSERT_EQ(fed.boards.size(), 1u);
    EXPECT_EQ(fed.boards[0].result, BoardResult::Failed);
    EXPECT_EQ(fed.boards[0].reason,
              "the target asked 10 times in a row for the same record in the Flash transfer at record 2 of 3 (a noisy "
              "line, or the two ends out of step)");
    EXPECT_EQ(fed.boards[0].flash.repeats, 2 * BoardTracker::SameRecordLimit - 1);
    EXPECT_FALSE(fed.tracker.InConversation());
}

TEST(BoardTracker, RepeatedPingsBeforeTheCodesAreOneBoard) {
    Fed fed{{}, BoardTracker({true, false, false}, {}), {}};
    feed(fed, join({{byte(0x55), byte(0x55)}, opening(), flashTransfer(), application()}));
    ASSERT_EQ(fed.boards.size(), 1u);
    EXPECT_EQ(fed.boards[0].result, BoardResult::Programmed);
}

TEST(BoardTracker, SilenceLimitsBeforeAndInsideTheConversation) {
    const SilenceLimits limits{10s, 2s};
    Fed fed{{}, BoardTracker({true, false, false}, limits), {}};
    fed.tracker.Start(fed.now);
    EXPECT_FALSE(fed.tracker.CheckSilence(fed.now + 10s));
    const auto none = fed.tracker.CheckSilence(fed.now + 10s + 1ms);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->reason, "no target answered within 10 s");
    EXPECT_EQ(none->number, 1u);
    // The log's time of the board is when its wait began.
    const double sinceWallClock =
        std::chrono::duration<double>(std::chrono::system_clock::now() - none->startedWallClock).count();
    EXPECT_NEAR(sinceWallClock, 10.0, 1.0);

    fed.now += 11s;
    feed(fed, join({opening(), {byte(0x28), byte(0x3F), started(M::Flash, 2), sent(M::Flash, 0, 2)}}));
    EXPECT_FALSE(fed.tracker.CheckSilence(fed.now + 2s));
    const auto silent = fed.tracker.CheckSilence(fed.now + 2s + 1ms);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->result, BoardResult::Failed);
    EXPECT_EQ(silent->number, 2u);
    EXPECT_EQ(silent->reason, "the target was silent for 2 s in the Flash transfer at record 1 of 2");
}

// Bytes that advance nothing keep no board alive: a line held low reads as an endless run
// of 0x00, a board at another speed as noise, and the board fails after the transfer
// time-out with what the target sent meanwhile.
TEST(BoardTracker, AFloodThatAdvancesNothingFailsTheBoardAfterTheTransferTimeout) {
    const struct Case {
        const char* name;
        Events before;  // after the opening
        std::uint8_t flood;
        const char* reason;
    } cases[] = {
        {"0x00 before the first request",
         {},
         0x00,
         " bytes in 2 s without a request (a line held low, or a board at another speed?)"},
        {"0xFF in a transfer",
         {byte(0x28), byte(0x3F), started(M::Flash, 2), sent(M::Flash, 0, 2)},
         0xFF,
         " bytes in 2 s without asking for the next record (a line held low, or a board at another speed?)"},
        {"an information code again and again",
         {},
         0x45,
         " bytes in 2 s without a request (a line held low, or a board at another speed?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fed fed{{}, BoardTracker({true, false, false}, {30s, 2s}), {}};
        fed.tracker.Start(fed.now);
        feed(fed, join({opening(), c.before}));
        const Clock::time_point lastStep = fed.now;
        for (int i = 0; i < 1000; ++i) {
            fed.now += 3ms;
            const Events flood = c.flood == 0x45 ? info(0x45) : Events{byte(c.flood)};
            for (const auto& event : flood)
                if (auto board = fed.tracker.Note(event, fed.now)) fed.boards.push_back(*board);
            if (auto stalled = fed.tracker.CheckSilence(fed.now)) fed.boards.push_back(*stalled);
            if (!fed.boards.empty()) break;
        }
        ASSERT_EQ(fed.boards.size(), 1u);
        EXPECT_EQ(fed.boards[0].failure, BoardFailure::Silent);
        EXPECT_EQ(fed.boards[0].reason.rfind("the target sent ", 0), 0u) << fed.boards[0].reason;
        EXPECT_TRUE(fed.boards[0].reason.ends_with(c.reason)) << fed.boards[0].reason;
        EXPECT_GT(fed.boards[0].ended - lastStep, 2s);
        EXPECT_LT(fed.boards[0].ended - lastStep, 2s + 10ms) << "as soon as the time-out has passed";
    }
    // The count in the reason is what came since the last step.
    Fed fed{{}, BoardTracker({true, false, false}, {30s, 2s}), {}};
    fed.tracker.Start(fed.now);
    feed(fed, opening());
    for (int i = 0; i < 1000; ++i) feed(fed, {byte(0x00)});
    const auto stalled = fed.tracker.CheckSilence(fed.now + 2s + 1ms);
    ASSERT_TRUE(stalled);
    EXPECT_EQ(stalled->reason, std::string("the target sent 1,000") + cases[0].reason);
}

// Each step of the conversation renews the time-out, however slowly the steps come.
TEST(BoardTracker, EveryStepOfTheConversationRenewsTheTransferTimeout) {
    Fed fed{{}, BoardTracker({true, false, false}, {30s, 2s}), {}};
    fed.tracker.Start(fed.now);
    feed(fed, join({opening(), {byte(0x28), byte(0x3F), started(M::Flash, 3), sent(M::Flash, 0, 3)}}));
    for (std::uint32_t record = 1; record < 3; ++record) {
        fed.now += 1900ms;
        EXPECT_FALSE(fed.tracker.CheckSilence(fed.now));
        feed(fed, {byte(0x7E), sent(M::Flash, record, 3)});
    }
    // A record asked for again is no step: the same record, no nearer the end.
    fed.now += 1500ms;
    feed(fed, {byte(0x2D), sent(M::Flash, 2, 3, true)});
    EXPECT_TRUE(fed.tracker.CheckSilence(fed.now + 600ms));
}

// The target's pings arrive, but the echo never reaches it: it pings on and on, and its
// board has not begun its conversation.
TEST(BoardTracker, PingsWithoutEndFailTheBoardAtTheWaitLimit) {
    Fed fed{{}, BoardTracker({true, false, false}, {10s, 2s}), {}};
    fed.tracker.Start(fed.now);
    for (int i = 0; i < 400; ++i) {
        fed.now += 30ms;
        feed(fed, {byte(0x55)});
        if (auto silent = fed.tracker.CheckSilence(fed.now)) fed.boards.push_back(*silent);
    }
    ASSERT_EQ(fed.boards.size(), 1u);
    EXPECT_EQ(fed.boards[0].result, BoardResult::Failed);
    EXPECT_EQ(fed.boards[0].reason, "no target went past its ping within 10 s: the echo does not reach it");
    EXPECT_EQ(fed.tracker.Current().number, 2u) << "the pings after it are the next board's";

    // A conversation that has begun is held to its own limit only.
    Fed talking{{}, BoardTracker({true, false, false}, {10s, 2s}), {}};
    talking.tracker.Start(talking.now);
    talking.now += 9s;
    feed(talking, join({opening(), {byte(0x28), byte(0x3F), started(M::Flash, 2), sent(M::Flash, 0, 2)}}));
    EXPECT_FALSE(talking.tracker.CheckSilence(talking.now + 1500ms));
}

TEST(BoardTracker, NoLimitBeforeTheConversationWaitsForEver) {
    BoardTracker tracker({true, false, false}, {Clock::duration::zero(), 2s});
    tracker.Start({});
    EXPECT_FALSE(tracker.CheckSilence(Clock::time_point{} + 24h));
}

TEST(BoardTracker, ALineLostBeforeTheRunBeganTookNoTime) {
    BoardTracker tracker({true, false, false}, {});
    const Clock::time_point now = Clock::now();
    const BoardReport lost = tracker.LineLost("gone", now);
    EXPECT_EQ(lost.reason, "the line was lost while waiting for a target: gone");
    EXPECT_EQ(lost.seconds(), 0.0) << "not the time since the clock's epoch";
    EXPECT_LT(std::chrono::system_clock::now() - lost.startedWallClock, std::chrono::minutes(1));
}

TEST(BoardTracker, LostLineAndInterruptEndTheBoardUnderWay) {
    Fed fed{{}, BoardTracker({true, false, false}, {}), {}};
    feed(fed, join({opening(), {byte(0x28), byte(0x3F), started(M::Flash, 2), sent(M::Flash, 0, 2)}}));
    const BoardReport lost = fed.tracker.LineLost("Input/output error", fed.now);
    EXPECT_EQ(lost.reason, "the line was lost in the Flash transfer at record 1 of 2: Input/output error");
    const BoardReport waiting = fed.tracker.LineLost("gone", fed.now);
    EXPECT_EQ(waiting.reason, "the line was lost while waiting for a target: gone");

    EXPECT_FALSE(fed.tracker.Interrupt(fed.now)) << "no board under way, none interrupted";
    feed(fed, opening());
    const auto interrupted = fed.tracker.Interrupt(fed.now);
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(interrupted->result, BoardResult::Interrupted);
}

// An application that prints between boards is no board: its U reads as a ping and its A
// as a device code, but it makes no request. Its text is told, and the next real board is
// board 1. A board that ends as the target's own does (its boot loader starts the
// application without a request) is still a board.
TEST(BoardTracker, AnApplicationsChatterIsNoBoard) {
    Events chatter;
    for (const char c : std::string("USART ready\r\n")) chatter.push_back(byte(static_cast<std::uint8_t>(c)));
    const struct Case {
        const char* name;
        Events after;  // what ends the chatter
        Clock::duration quiet;
    } cases[] = {{"the line falls quiet", {}, 3s},
                 {"the application's start code", application(), 0s},
                 {"a fresh ping", {byte(0x55)}, 0s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fed fed{{}, BoardTracker({true, false, false}, {30s, 2s}), {}};
        fed.tracker.Start(fed.now);
        feed(fed, join({chatter, c.after}));
        fed.now += c.quiet;
        if (auto board = fed.tracker.CheckSilence(fed.now)) fed.boards.push_back(*board);
        EXPECT_TRUE(fed.boards.empty());
        EXPECT_EQ(fed.tracker.TakeChatter(), "USART ready");
        EXPECT_EQ(fed.tracker.TakeChatter(), std::nullopt);
        feed(fed, join({opening(), flashTransfer(), application()}));
        ASSERT_EQ(fed.boards.size(), 1u);
        EXPECT_EQ(fed.boards[0].number, 1u);
        EXPECT_EQ(fed.boards[0].result, BoardResult::Programmed);
        EXPECT_TRUE(fed.boards[0].conversationBegun);
    }
    Fed fed{{}, BoardTracker({true, false, false}, {30s, 2s}), {}};
    feed(fed, join({opening(), application()}));
    ASSERT_EQ(fed.boards.size(), 1u);
    EXPECT_EQ(fed.boards[0].reason, "the target started its application without asking for the Flash");
    EXPECT_FALSE(fed.boards[0].conversationBegun);
}

// What a board reports sent is what went out, not the image's totals.
TEST(BoardTracker, AnUnfinishedTransferCountsWhatWentOut) {
    Fed fed{{}, BoardTracker({true, false, false}, {30s, 2s}), {}};
    feed(fed, join({opening(),
                    {byte(0x28), byte(0x3F), started(M::Flash, 289), sent(M::Flash, 0, 289), byte(0x2D),
                     sent(M::Flash, 0, 289, true), byte(0x7E), sent(M::Flash, 1, 289)}}));
    EXPECT_TRUE(fed.tracker.TakeConversationBegun());
    EXPECT_FALSE(fed.tracker.TakeConversationBegun()) << "told once";
    const BoardReport lost = fed.tracker.LineLost("Input/output error", fed.now);
    EXPECT_EQ(lost.flash.total, 289u);
    EXPECT_EQ(lost.flash.recordsSent, 2u);
    EXPECT_EQ(lost.flash.bytesSent, 3u * PageRecordSize);
    EXPECT_TRUE(lost.conversationBegun);
}

}  // namespace
}  // namespace corvexia::cli
