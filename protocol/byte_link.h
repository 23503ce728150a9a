// The transmitter's way out: the open serial port, or a recorder in tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvexia {

class ByteLink {
public:
    virtual ~ByteLink() = default;
    // Hands the whole run to the line in order. A link with no open port drops it; a
    // link may report a port that has gone away to the operator, but never to the caller.
    virtual void WriteBytes(const std::uint8_t* data, std::size_t count) = 0;
};

}  // namespace corvexia
