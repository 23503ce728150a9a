// The transmitter's way out: the open serial port, or a recorder in tests.
#pragma once

#include <cstdint>
#include <span>

namespace corvexia {

class ByteLink {
public:
    virtual ~ByteLink() = default;
    // Hands the whole run to the line in order. A link with no open port drops it; a
    // link may report a port that has gone away to the operator, but never to the caller.
    virtual void WriteBytes(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace corvexia
