// Handing a whole run of bytes to a driver whose write call may take part of it, fail, or
// report success with nothing taken. Without write time-outs the call waits until the
// driver has taken bytes, so a call that takes none, like a failed one, is a stall: the
// run goes on only while such calls are isolated, and is given up when they come in a
// row. Knows nothing of any system; the Win32 back end supplies the calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvexia {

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
