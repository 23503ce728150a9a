// Handing a whole run of bytes to a driver whose write call may take part of it, fail, or
// report success with nothing taken. Without write time-outs the call waits until the
// driver has taken bytes, so a call that takes none, like a failed one, is a stall: the
// run goes on only while such calls are isolated, and is given up when they come in a
// row. Knows nothing of any system; the Win32 back end supplies the calls. Also the bound
// of a whole write that both back ends keep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serial/serial_port.h"

namespace corvexia {

// A write gives the driver this long beyond its bytes' time on the line.
constexpr std::uint32_t WriteSlackMs = 1000;

// The line time of one frame in bits: start bit, data bits, parity bit, stop bits.
constexpr unsigned FrameBits(const LineSettings& settings) {
    return 1u + settings.ByteSize + (settings.Parity == LineParity::None ? 0u : 1u) +
           (settings.StopBits == LineStopBits::Two ? 2u : 1u);
}

// How long a run of count bytes may take to go out before the port counts as lost: one
// second plus twice the run's time on the line, in whole milliseconds rounded up.
constexpr std::uint64_t WriteBoundMs(std::size_t count, std::int32_t bitsPerSecond, unsigned frameBits) {
    const auto bits = static_cast<std::uint64_t>(count) * frameBits;
    const auto speed = static_cast<std::uint64_t>(bitsPerSecond > 0 ? bitsPerSecond : 1);
    return WriteSlackMs + (2 * bits * 1000 + speed - 1) / speed;
}

// Calls in a row that take no byte (failed, or successful with nothing taken) after
// which a run is given up.
constexpr int MaxUnproductiveWriteCalls = 3;

// What one write call of the driver did.
struct WriteCall {
    bool succeeded = false;
    std::size_t put = 0;      // bytes taken; only when succeeded
    std::uint32_t error = 0;  // the system's error code; only when it failed
};

enum class WriteRunEnd {
    Done,     // every byte was taken
    Gone,     // a call failed with an error that says the device has gone
    Failing,  // calls in a row took nothing, the last one failed; error is its code
    Stalled,  // calls in a row took nothing, the last one reported success
    Stopped,  // the driver said stop (port closed or lost) before the run was through
};

struct WriteRunResult {
    std::size_t count = 0;
    WriteRunEnd end = WriteRunEnd::Done;
    std::uint32_t error = 0;
};

// driver provides:
//   bool stopped();                                   looked at before every call
//   WriteCall write(const std::uint8_t*, std::size_t);
//   bool gone(std::uint32_t error);                   the device has gone away
//   void clearErrors();                               after a failed call
template <class Driver>
WriteRunResult writeRun(Driver& driver, const std::uint8_t* data, std::size_t count) {
    WriteRunResult result;
    int unproductiveInRow = 0;
    while (result.count < count) {
        if (driver.stopped()) {
            result.end = WriteRunEnd::Stopped;
            return result;
        }
        const std::size_t left = count - result.count;
        const WriteCall call = driver.write(data + result.count, left);
        if (call.succeeded && call.put > 0) {
            result.count += call.put < left ? call.put : left;
            unproductiveInRow = 0;
            continue;
        }
        if (!call.succeeded) {
            if (driver.gone(call.error)) {
                result.end = WriteRunEnd::Gone;
                result.error = call.error;
                return result;
            }
            // A line error stops the driver until it is cleared; then the rest goes out.
            driver.clearErrors();
        }
        if (++unproductiveInRow == MaxUnproductiveWriteCalls) {
            result.end = call.succeeded ? WriteRunEnd::Stalled : WriteRunEnd::Failing;
            result.error = call.error;
            return result;
        }
    }
    return result;
}

}  // namespace corvexia
