// The command line's board tracker driven by the real core, which answers arbitrary target
// bytes, with time passing and the silence checks at arbitrary moments. The oracle, kept
// apart from the tracker, holds every board reported programmed to its own span of the
// conversation: in it, every memory given has a transfer that started and ended (the last
// one begun, complete), the lock bits went out when they were given, and no memory's proof
// came out otherwise than what was sent.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/board_tracker.h"
#include "protocol/programmer.h"
#include "protocol/stand_ins.h"
#include "tests/fuzz/fuzz_check.h"

using namespace corvexia;
using namespace corvexia::cli;

namespace {

std::string writeTemp(const std::string& name, const std::string& text) {
    const std::string file = "/tmp/corvexia-tracker-fuzz-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// Removes the process's files when it ends.
struct TempFiles {
    std::vector<std::string> files;
    ~TempFiles() {
        for (const std::string& file : files) ::unlink(file.c_str());
    }
};

struct Told {
    Clock::time_point at;
    ConversationEvent event;
};

// Forwards the core's events to the tracker at the run's own time, and keeps them.
class Feed final : public ConversationListener {
public:
    void Notify(const ConversationEvent& event) override {
        now += std::chrono::microseconds(1);
        told.push_back({now, event});
        if (auto board = tracker->Note(event, now)) boards.push_back(*board);
    }
    BoardTracker* tracker = nullptr;
    Clock::time_point now{};
    std::vector<Told> told;
    std::vector<BoardReport> boards;
};

class FixedClock final : public TickClock {
public:
    std::uint32_t GetTickCount() override { return 0; }
};

// The oracle: what a programmed board must hold within its span.
void checkProgrammed(const BoardReport& board, const BoardPlan& plan, const std::vector<Told>& told) {
    struct Memory {
        bool started = false, complete = false;
    };
    Memory flash, eeprom;
    bool lockBits = false;
    for (const Told& step : told) {
        if (step.at < board.started || step.at > board.ended) continue;
        if (const auto* started = std::get_if<conversation::TransferStarted>(&step.event))
            (started->memory == ConversationMemory::Flash ? flash : eeprom) = {true, false};
        if (const auto* ended = std::get_if<conversation::TransferEnded>(&step.event)) {
            Memory& memory = ended->memory == ConversationMemory::Flash ? flash : eeprom;
            if (memory.started) memory.complete = true;
        }
        if (std::holds_alternative<conversation::LockBitsSent>(step.event)) lockBits = true;
        FUZZ_CHECK(!std::holds_alternative<conversation::VerifyFailed>(step.event));
    }
    if (plan.flash) FUZZ_CHECK(flash.complete);
    if (plan.eeprom) FUZZ_CHECK(eeprom.complete);
    if (plan.lockBits) FUZZ_CHECK(lockBits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TempFiles temp;
    static const std::string flashFile = [] {
        const std::string file = writeTemp("flash.hex",
                                           ":10000000000102030405060708090A0B0C0D0E0F78\n"
                                           ":10010000101112131415161718191A1B1C1D1E1F68\n"
                                           ":00000001FF\n");
        temp.files.push_back(file);
        return file;
    }();
    static const std::string eepromFile = [] {
        const std::string file = writeTemp("eeprom.hex", ":0300000001020300F7\n:00000001FF\n");
        temp.files.push_back(file);
        return file;
    }();
    static SilentLink link;
    static FixedClock clock;
    static DefaultLockBits lockBits;

    FuzzedDataProvider input(data, size);
    const auto boxes = input.ConsumeIntegral<std::uint8_t>();
    const BoardPlan plan{(boxes & 1) != 0, (boxes & 2) != 0, (boxes & 4) != 0};
    BoardTracker tracker(plan, {std::chrono::seconds(30), std::chrono::seconds(2)});
    Feed feed;
    feed.tracker = &tracker;
    Programmer core(feed, link, clock, lockBits);
    core.SetFlashEnabled(plan.flash);
    core.SetEepromEnabled(plan.eeprom);
    core.SetLockBitsEnabled(plan.lockBits);
    core.SetEepromFilePath(eepromFile);
    if (plan.flash) core.LoadFlashHex(flashFile, false);
    tracker.Start(feed.now);

    while (input.remaining_bytes() > 0) {
        // Now and then the line falls quiet for a while, and the silence is looked at.
        if (input.ConsumeIntegralInRange(0, 15) == 0) {
            feed.now += std::chrono::milliseconds(input.ConsumeIntegralInRange(0, 5000));
            if (auto board = tracker.CheckSilence(feed.now)) feed.boards.push_back(*board);
        }
        StagingArea staging;
        staging.ReadCount = input.ConsumeIntegralInRange<std::uint32_t>(1, 5);
        for (std::uint32_t i = 0; i < staging.ReadCount; ++i)
            staging.ReadBuffer[i] = input.ConsumeIntegral<std::uint8_t>();
        core.StoreReceivedBytes(staging);
        do core.ProcessTargetByte();
        while (!core.ReadEnabled());
    }
    core.Detach();

    unsigned last = 0;
    for (const BoardReport& board : feed.boards) {
        FUZZ_CHECK(board.number == last + 1);
        last = board.number;
        FUZZ_CHECK(board.started <= board.ended);
        if (board.result == BoardResult::Programmed) {
            FUZZ_CHECK(board.reason.empty());
            checkProgrammed(board, plan, feed.told);
        } else {
            FUZZ_CHECK(!board.reason.empty());
        }
    }
    return 0;
}
