// A protocol core wired to recorders: what went out on the line, what the operator was
// shown, a clock the test sets, and a lock-bits choice the test makes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/gauge.h"
#include "protocol/programmer.h"

namespace corvexia::testing {

class RecordingDisplay final : public OperatorDisplay {
public:
    void AddMessage(const std::string& text) override { messages.push_back(text); }
    void ClearMessages() override { messages.clear(); }
    void SetStatusText(const std::string& text) override { status = text; }
    void SetStatusColor(StatusColor color) override {
        statusColor = color;
        ++statusColorSets;
    }
    void SetGaugeShowText(bool show) override { gauge.SetShowText(show); }
    void SetGaugeProgress(int position) override { gauge.SetProgress(position); }
    void SetGaugeMaxValue(int maximum) override { gauge.SetMaxValue(maximum); }
    void SetTargetInfo(TargetField field, const std::string& text) override { targetInfo[field] = text; }
    std::string FileBoxText(FileBox box) const override { return box == FileBox::Flash ? flashBox : eepromBox; }
    void ReportError(const std::string& text) override { errors.push_back(text); }
    void ConversationChanged(const ConversationNote& note) override { notes.push_back(note); }

    std::vector<std::string> messages;
    std::string status;
    std::optional<StatusColor> statusColor;
    int statusColorSets = 0;
    GaugeModel gauge;
    std::map<TargetField, std::string> targetInfo;
    std::string flashBox;
    std::string eepromBox;
    std::vector<std::string> errors;
    std::vector<ConversationNote> notes;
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

struct RecordingCore {
    RecordingDisplay display;
    RecordingLink link;
    ManualClock clock;
    FixedLockBits lockBits;
    Programmer core{display, link, clock, lockBits};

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

}  // namespace corvexia::testing
