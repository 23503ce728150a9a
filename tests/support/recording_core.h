// A protocol core wired to recorders: the events it told, what went out on the line, a
// clock the test sets, and a lock-bits choice the test makes.
#pragma once

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/programmer.h"

namespace corvexia {

// How an event reads in a failed check.
inline void PrintTo(const ConversationEvent& event, std::ostream* out) {
    static const char* names[] = {
        "TargetByte",    "PingEchoed",       "TargetInfo",   "TransferStarted", "RecordSent",     "TransferEnded",
        "MemoryRefused", "NotProgrammed",    "LockBitsSent", "LockBitsRefused", "QueryAnswered",  "ApplicationRunning",
        "TargetReset",   "HexFileChecked",   "HexFileRead",  "VerifyAccepted",  "VerifyPageRead", "VerifyPassed",
        "VerifyFailed",  "VerifyNotOffered", "VerifyAborted"};
    static_assert(std::size(names) == std::variant_size_v<ConversationEvent>);
    *out << names[event.index()];
    if (const auto* byte = std::get_if<conversation::TargetByte>(&event)) *out << " 0x" << std::hex << int{byte->byte};
    if (const auto* sent = std::get_if<conversation::RecordSent>(&event))
        *out << " #" << sent->index << " of " << sent->records << (sent->repeat ? " again" : "");
}

namespace testing {

class RecordingListener final : public ConversationListener {
public:
    void Notify(const ConversationEvent& event) override { events.push_back(event); }

    template <class Event>
    std::vector<Event> all() const {
        std::vector<Event> found;
        for (const ConversationEvent& event : events)
            if (const auto* match = std::get_if<Event>(&event)) found.push_back(*match);
        return found;
    }
    template <class Event>
    std::size_t count() const {
        return all<Event>().size();
    }
    template <class Event>
    std::optional<Event> last() const {
        const std::vector<Event> found = all<Event>();
        if (found.empty()) return std::nullopt;
        return found.back();
    }
    // Every event but the target's bytes: the conversation's steps.
    std::vector<ConversationEvent> steps() const {
        std::vector<ConversationEvent> found;
        std::copy_if(events.begin(), events.end(), std::back_inserter(found), [](const ConversationEvent& event) {
            return !std::holds_alternative<conversation::TargetByte>(event);
        });
        return found;
    }

    std::vector<ConversationEvent> events;
};

class RecordingLink final : public ByteLink {
public:
    void WriteBytes(std::span<const std::uint8_t> bytes) override {
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        ++writes;
    }
    // Everything sent since the last call.
    std::vector<std::uint8_t> take() {
        std::vector<std::uint8_t> out;
        out.swap(sent);
        return out;
    }

    std::vector<std::uint8_t> sent;
    int writes = 0;
};

class ManualClock final : public TickClock {
public:
    std::uint32_t GetTickCount() override { return now; }
    std::uint32_t now = 0;
};

class FixedLockBits final : public LockBitsSelection {
public:
    int ApplicationItem() const override { return application; }
    int BootLoaderItem() const override { return bootLoader; }
    int application = 0;
    int bootLoader = 0;
};

// The core as a front end holds it, with recorders all round. The listener is a
// parameter so that a test can put the window's view of the conversation in its place.
template <class Listener>
struct CoreRig {
    Listener listener;
    RecordingLink link;
    ManualClock clock;
    FixedLockBits lockBits;
    Programmer core{listener, link, clock, lockBits};

    // Queues the bytes as one burst of the receive thread.
    void receive(std::initializer_list<std::uint8_t> bytes) { receive(std::vector<std::uint8_t>(bytes)); }
    void receive(const std::vector<std::uint8_t>& bytes) {
        StagingArea staging;
        staging.ReadCount = static_cast<std::uint32_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), staging.ReadBuffer.begin());
        core.StoreReceivedBytes(staging);
    }
    // Feeds the bytes and runs the dispatcher until the queue is drained, as the receive
    // thread does: one call per byte plus the one that finds the queue empty.
    void feed(std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t byte : bytes) {
            receive({byte});
            core.ProcessTargetByte();
            core.ProcessTargetByte();
        }
    }
};

using RecordingCore = CoreRig<RecordingListener>;

}  // namespace testing
}  // namespace corvexia
