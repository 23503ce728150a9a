// The transmitter: every byte the host sends to the target goes out here.
#pragma once

#include <cstdint>
#include <span>

#include "protocol/byte_link.h"

namespace corvexia {

class Transmitter {
public:
    explicit Transmitter(ByteLink& link) : link_(&link) {}

    void SetLink(ByteLink& link) { link_ = &link; }

    // Hands the run to the line in one write, in order; returns its length whatever
    // happened on the line. An empty run writes nothing.
    std::uint32_t SendBytes(std::span<const std::uint8_t> bytes) {
        if (!bytes.empty()) link_->WriteBytes(bytes);
        return static_cast<std::uint32_t>(bytes.size());
    }

private:
    ByteLink* link_;
};

}  // namespace corvexia
