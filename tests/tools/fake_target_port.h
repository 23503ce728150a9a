// A line for the simulated boot loader that records what it sends, on a clock the test runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "boot_loader.h"

namespace corvexia::target::testing {

class FakeTargetPort final : public TargetPort {
public:
    Nanos send(std::span<const std::uint8_t> bytes, Nanos at) override {
        Nanos end = at;
        for (std::uint8_t value : bytes) {
            end = std::max(end, lineFree_) + byteTime;
            lineFree_ = end;
            sent.push_back(value);
            sentEnds.push_back(end);
        }
        return end;
    }
    std::size_t discardUnread() override {
        ++discards;
        return std::exchange(unread, 0);
    }
    void abortOutput() override { ++aborts; }
    void drop() override { dropped = true; }
    std::optional<LineSettings> hostLine() override { return line; }
    Nanos handedOverAt(Nanos due) const override { return due + lateness; }

    std::vector<std::uint8_t> take() {
        sentEnds.clear();
        return std::exchange(sent, {});
    }

    Nanos byteTime{0};
    Nanos lateness{0};       // how late every byte reaches the host's side
    std::size_t unread = 0;  // what the next discard finds
    std::optional<LineSettings> line = LineSettings{115200};
    std::vector<std::uint8_t> sent;
    std::vector<Nanos> sentEnds;
    int discards = 0;
    int aborts = 0;
    bool dropped = false;

private:
    Nanos lineFree_{0};
};

}  // namespace corvexia::target::testing
